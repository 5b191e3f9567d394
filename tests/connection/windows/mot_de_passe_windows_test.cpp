// The key of the stored proxy password, as the system protects it for the current user.
#include "../dossier_config.h"
#include "mot_de_passe.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QByteArray contenu(const QString& chemin) {
    QFile f(chemin);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ecrire(const QString& chemin, const QByteArray& octets) {
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(octets), octets.size());
}

class CleProtegee : public ::testing::Test {
protected:
    DossierConfig config;
};

} // namespace

TEST_F(CleProtegee, TheKeyFileHoldsWhatTheSystemMadeOfTheKey) {
    const QString stocke = ProtegerMotDePasse(QStringLiteral("Sécret-proxy_42"));
    EXPECT_TRUE(cheminFichierCle().startsWith(config.chemin()));
    const QByteArray fichier = contenu(cheminFichierCle());
    // Not the 32 bytes of a key: the system's protected form, larger.
    EXPECT_GT(fichier.size(), 32);
    EXPECT_EQ(LireMotDePasse(stocke), QStringLiteral("Sécret-proxy_42"));
}

TEST_F(CleProtegee, AKeyFileChangedOrInClearOpensNothing) {
    const QString stocke = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    const QByteArray bon = contenu(cheminFichierCle());
    // One bit of the signature that ends the protected form.
    QByteArray change = bon;
    change[change.size() - 1] = char(change[change.size() - 1] ^ 0x20);
    const QByteArray fichiers[] = {change, bon.left(bon.size() - 4), QByteArray(32, 'k'),
                                   QByteArray("trop court")};
    for (const QByteArray& f : fichiers) {
        ecrire(cheminFichierCle(), f);
        EXPECT_EQ(LireMotDePasse(stocke), QString()) << f.size();
    }
    // The next save replaces the unusable key and works again.
    const QString nouveau = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    EXPECT_GT(contenu(cheminFichierCle()).size(), 32);
    EXPECT_EQ(LireMotDePasse(nouveau), QStringLiteral("motdepasse"));
}

TEST_F(CleProtegee, ValuesThatCannotBeOpenedGiveAnEmptyPassword) {
    const QString bon = ProtegerMotDePasse(QStringLiteral("motdepasse"));
    QString altere = bon;
    altere[10] = altere[10] == u'A' ? u'B' : u'A';
    for (const QString& valeur :
         {altere, bon.left(bon.size() - 8), QStringLiteral("sb1:"), QStringLiteral("sb1:@@@@"),
          QStringLiteral("sb1:") + QString(60, u'A')})
        EXPECT_EQ(LireMotDePasse(valeur), QString()) << valeur.toStdString();
    ASSERT_TRUE(QFile::remove(cheminFichierCle()));
    EXPECT_EQ(LireMotDePasse(bon), QString()) << "without its key";
}
