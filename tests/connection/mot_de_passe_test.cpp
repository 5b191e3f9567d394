/*
 * Checks the two stored forms of a password: the reversible scramble of Brouiller, and the "sb1:"
 * text that ProtegerMotDePasse makes and LireMotDePasse opens with a key file. The fixture's
 * private configuration folder holds that key, so a test can look at it, delete it or damage it.
 * The key file must exist before its size or permissions are checked, and protecting a non-empty
 * password is what creates it. Values that cannot be opened are expected to read as an empty
 * password, while a password that is too long throws.
 */
#include "dossier_config.h"
#include "mot_de_passe.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class BrouillerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BrouillerTest, KeepsTheLengthAndUndoesItself) {
    const QString clair = QString::fromUtf8(GetParam());
    const QString brouille = Brouiller(clair);
    EXPECT_EQ(brouille.size(), clair.size());
    // An empty text has nothing to change, so its scrambled form equals it.
    if (!clair.isEmpty()) {
        EXPECT_NE(brouille, clair);
    }
    EXPECT_EQ(Brouiller(brouille), clair);
}

// The samples include characters above ASCII, a trailing space and the punctuation that has a
// meaning in INI files.
INSTANTIATE_TEST_SUITE_P(Textes, BrouillerTest,
                         ::testing::Values("", "a", "motdepasse", "Été 2006 !", "<€ š ÿ ã>",
                                           "espace final ", "=;[]#"));

class MotDePasseTest : public ::testing::Test {
protected:
    DossierConfig config;
};

TEST_F(MotDePasseTest, ProtectedFormRoundTripsAndNeverShowsTheClearText) {
    const QString clair = QStringLiteral("Sécret-proxy_42");
    const QString stocke = ProtegerMotDePasse(clair);
    EXPECT_TRUE(stocke.startsWith(QStringLiteral("sb1:")));
    // "proxy" is a pure ASCII piece of the password, so it would show up whatever encoding had
    // been used.
    EXPECT_FALSE(stocke.contains(QStringLiteral("proxy")));
    EXPECT_EQ(LireMotDePasse(stocke), clair);
    // A fresh nonce each time: the same password never gives the same text twice.
    EXPECT_NE(ProtegerMotDePasse(clair), stocke);
}

TEST_F(MotDePasseTest, KeyFileIsPrivateToTheUser) {
    ProtegerMotDePasse(QStringLiteral("x"));
    const QFileInfo cle(cheminFichierCle());
    ASSERT_TRUE(cle.exists());
    EXPECT_EQ(cle.size(), 32);
    EXPECT_EQ(permissionsOf(cle.filePath()), 0600);
    EXPECT_EQ(permissionsOf(cle.path()), 0700);
    EXPECT_TRUE(cheminFichierCle().startsWith(config.chemin()));
}

TEST_F(MotDePasseTest, EmptyPasswordStaysEmptyAndMakesNoKey) {
    EXPECT_EQ(ProtegerMotDePasse({}), QString());
    EXPECT_EQ(LireMotDePasse({}), QString());
    EXPECT_FALSE(QFileInfo::exists(cheminFichierCle()));
}

TEST_F(MotDePasseTest, OldScrambledValueIsUnscrambled) {
    EXPECT_EQ(LireMotDePasse(Brouiller(QStringLiteral("ancien-mdp"))),
              QStringLiteral("ancien-mdp"));
}

TEST_F(MotDePasseTest, UnreadableProtectedValueGivesEmptyPassword) {
    const QString bon = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    QString altere = bon;
    // Index 10 is past the four characters of "sb1:", and choosing between A and B guarantees that
    // the character really changes.
    altere[10] = altere[10] == u'A' ? u'B' : u'A';
    for (const QString& valeur :
         {altere, bon.left(bon.size() - 8), QStringLiteral("sb1:"), QStringLiteral("sb1:@@@@"),
          QStringLiteral("sb1:") + QString(60, u'A')})
        EXPECT_EQ(LireMotDePasse(valeur), QString()) << valeur.toStdString();

    // Lost key file, then a damaged one.
    ASSERT_TRUE(QFile::remove(cheminFichierCle()));
    EXPECT_EQ(LireMotDePasse(bon), QString());
    QFile court(cheminFichierCle());
    ASSERT_TRUE(court.open(QIODevice::WriteOnly));
    // Ten bytes, where a key file has 32.
    court.write("trop court");
    // Closing flushes the buffered bytes, so the next read meets the damaged file.
    court.close();
    EXPECT_EQ(LireMotDePasse(bon), QString());

    // The next save replaces the damaged key and works again.
    const QString nouveau = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    EXPECT_EQ(QFileInfo(cheminFichierCle()).size(), 32);
    EXPECT_EQ(LireMotDePasse(nouveau), QStringLiteral("motdepasse"));
}

TEST_F(MotDePasseTest, LongestPasswordFitsInOneIniValue) {
    // Three UTF-8 bytes per character is the worst case for the stored length.
    const QString plusLong(LongueurMaxMotDePasse, QChar(0x20AC));
    const QString stocke = ProtegerMotDePasse(plusLong);
    EXPECT_LE(stocke.size(), 254);
    EXPECT_EQ(LireMotDePasse(stocke), plusLong);
    // One character over the limit is refused, not cut short.
    EXPECT_THROW(ProtegerMotDePasse(plusLong + u'x'), platform::RuntimeError);
}

} // namespace
