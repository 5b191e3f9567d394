#include "dossier_config.h"
#include "mot_de_passe.h"
#include "runtime_error.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned mode(const QString& chemin) {
    struct stat etat {};
    if (::stat(QFile::encodeName(chemin).constData(), &etat) != 0)
        return 0;
    return etat.st_mode & 0777;
}

class BrouillerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BrouillerTest, KeepsTheLengthAndUndoesItself) {
    const QString clair = QString::fromUtf8(GetParam());
    const QString brouille = Brouiller(clair);
    EXPECT_EQ(brouille.size(), clair.size());
    if (!clair.isEmpty()) {
        EXPECT_NE(brouille, clair);
    }
    EXPECT_EQ(Brouiller(brouille), clair);
}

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
    EXPECT_EQ(mode(cle.filePath()), 0600);
    EXPECT_EQ(mode(cle.path()), 0700);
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
    court.write("trop court");
    court.close();
    EXPECT_EQ(LireMotDePasse(bon), QString());

    // The next save replaces the damaged key and works again.
    const QString nouveau = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    EXPECT_EQ(QFileInfo(cheminFichierCle()).size(), 32);
    EXPECT_EQ(LireMotDePasse(nouveau), QStringLiteral("motdepasse"));
}

// The key file of the user alone, or no key: a file others could have read (or written, or
// that another user owns, or that leads elsewhere) leaves the password empty, and the next save
// writes a new key, the user's alone, in a folder that is the user's alone.
TEST_F(MotDePasseTest, AKeyFileOthersCouldReachIsNoKey) {
    const struct {
        const char* cas;
        int modeCle;
        int modeDossier;
        bool autreProprietaire;
        bool lien;
        bool lue;
    } cas[] = {
        {"0600 in 0700", 0600, 0700, false, false, true},
        {"0400", 0400, 0700, false, false, true},
        {"0600 in a 0755 folder", 0600, 0755, false, false, true},
        {"0644", 0644, 0700, false, false, false},
        {"0666", 0666, 0700, false, false, false},
        {"0640", 0640, 0700, false, false, false},
        {"0604", 0604, 0700, false, false, false},
        {"0620", 0620, 0700, false, false, false},
        {"another user's, 0600", 0600, 0700, true, false, false},
        {"a link to a good key", 0600, 0700, false, true, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cas);
        if (c.autreProprietaire && ::geteuid() != 0)
            continue; // only root can give a file away
        DossierConfig config;
        const QString stocke = ProtegerMotDePasse(QStringLiteral("motdepasse"));
        const QString cle = cheminFichierCle();
        const QString dossier = QFileInfo(cle).path();
        if (c.lien) {
            ASSERT_TRUE(QFile::rename(cle, dossier + QStringLiteral("/ailleurs")));
            ASSERT_TRUE(QFile::link(dossier + QStringLiteral("/ailleurs"), cle));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(cle).constData(), mode_t(c.modeCle)), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dossier).constData(), mode_t(c.modeDossier)), 0);
        if (c.autreProprietaire) {
            ASSERT_EQ(::chown(QFile::encodeName(cle).constData(), 65534, 65534), 0);
        }

        EXPECT_EQ(LireMotDePasse(stocke), c.lue ? QStringLiteral("motdepasse") : QString());

        const QString nouveau = ProtegerMotDePasse(QStringLiteral("autre"));
        EXPECT_EQ(LireMotDePasse(nouveau), QStringLiteral("autre"));
        EXPECT_FALSE(QFileInfo(cle).isSymLink());
        EXPECT_EQ(mode(cle), c.lue ? unsigned(c.modeCle) : 0600u);
        EXPECT_EQ(mode(dossier), 0700u) << "the folder's mode is corrected";
        struct stat etat {};
        ASSERT_EQ(::stat(QFile::encodeName(cle).constData(), &etat), 0);
        EXPECT_EQ(etat.st_uid, ::geteuid());
        if (c.lien) {
            EXPECT_EQ(QFileInfo(dossier + QStringLiteral("/ailleurs")).size(), 32)
                << "nothing is written through the link";
        }
    }
}

TEST_F(MotDePasseTest, LongestPasswordFitsInOneIniValue) {
    // Three UTF-8 bytes per character is the worst case for the stored length.
    const QString plusLong(LongueurMaxMotDePasse, QChar(0x20AC));
    const QString stocke = ProtegerMotDePasse(plusLong);
    EXPECT_LE(stocke.size(), 254);
    EXPECT_EQ(LireMotDePasse(stocke), plusLong);
    EXPECT_THROW(ProtegerMotDePasse(plusLong + u'x'), platform::RuntimeError);
}

} // namespace
