// The key file's owner and permission bits on Linux (on Windows the key is kept by the system,
// windows/mot_de_passe_windows_test.cpp).
#include "../dossier_config.h"
#include "mot_de_passe.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The key file of the user alone, or no key: a file others could have read (or written, or
// that another user owns, or that leads elsewhere) leaves the password empty, and the next save
// writes a new key, the user's alone, in a folder that is the user's alone.
TEST(MotDePasseLinux, AKeyFileOthersCouldReachIsNoKey) {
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
        EXPECT_EQ(permissionsOf(cle), c.lue ? c.modeCle : 0600);
        EXPECT_EQ(permissionsOf(dossier), 0700) << "the folder's mode is corrected";
        struct stat etat {};
        ASSERT_EQ(::stat(QFile::encodeName(cle).constData(), &etat), 0);
        EXPECT_EQ(etat.st_uid, ::geteuid());
        if (c.lien) {
            EXPECT_EQ(QFileInfo(dossier + QStringLiteral("/ailleurs")).size(), 32)
                << "nothing is written through the link";
        }
    }
}

} // namespace
