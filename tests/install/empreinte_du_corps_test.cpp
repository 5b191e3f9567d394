// The download's hash taken on a thread of its own: every byte given since the last restart, in
// order, whatever the sizes of the pieces.
#include "editeur.h"
#include "empreinte_du_corps.h"
#include "test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The bytes are put in a file before they are told, as the transfer does.
void ecrire(QFile& fichier, QByteArrayView octets) {
    ASSERT_EQ(fichier.write(octets.data(), octets.size()), octets.size());
    ASSERT_TRUE(fichier.flush());
}

TEST(EmpreinteDuCorps, HashesEveryByteSinceTheLastRestartInOrder) {
    // Far beyond the bytes the worker may hold at once: without a file the writer waits for the
    // worker, with one the worker reads the rest back from it.
    const QByteArray corps = randomBytes(40 * 1024 * 1024 + 5);
    const struct {
        const char* cas;
        qsizetype morceau;
        qsizetype avantRecommencer; // bytes given and then forgotten by a restart (-1: none)
    } cas[] = {
        {"pieces as the transfer gives them", 16 * 1024, -1},
        {"odd pieces", 1'000'003, -1},
        {"one piece", corps.size(), -1},
        {"a restart after some bytes", 16 * 1024, 3 * 1024 * 1024 + 7},
        {"a restart after more bytes than are held", 64 * 1024, 30 * 1024 * 1024},
        {"a restart before any byte", 16 * 1024, 0},
    };
    for (const bool avecFichier : {false, true}) {
        for (const auto& c : cas) {
            const std::string nom = std::string(c.cas) + (avecFichier ? ", with the file" : "");
            QTemporaryDir dossier;
            QFile fichier(dossier.filePath(QStringLiteral("corps.part")));
            ASSERT_TRUE(fichier.open(QIODevice::ReadWrite));
            EmpreinteDuCorps empreinte;
            if (avecFichier)
                empreinte.opened(fichier.fileName());
            const auto donner = [&](QByteArrayView octets) {
                for (qsizetype i = 0; i < octets.size(); i += c.morceau) {
                    const QByteArrayView morceau =
                        octets.sliced(i, std::min(c.morceau, octets.size() - i));
                    ecrire(fichier, morceau);
                    empreinte.append(morceau);
                }
            };
            if (c.avantRecommencer >= 0) {
                donner(randomBytes(c.avantRecommencer));
                ASSERT_TRUE(fichier.resize(0) && fichier.seek(0));
                empreinte.restart();
            }
            donner(corps);
            const std::optional<EmpreinteTelechargee> lue = empreinte.resultat();
            ASSERT_TRUE(lue) << nom;
            EXPECT_EQ(lue->octets, uint64_t(corps.size())) << nom;
            EXPECT_EQ(lue->empreinte, Editeur::empreinte(corps)) << nom;
        }
    }
}

// Bytes left in the file that can no longer be read back give no hash, not a wrong one; the
// file renamed meanwhile is still read, as the download is once complete. Nothing is held in
// memory here, so that every byte is read back from the file whatever the threads' pace.
TEST(EmpreinteDuCorps, BytesLeftInTheFileAreReadBackWhateverThePath) {
    const QByteArray corps = randomBytes(12 * 1024 * 1024);
    for (const bool coupe : {false, true}) {
        QTemporaryDir dossier;
        const QString chemin = dossier.filePath(QStringLiteral("corps.part"));
        QFile fichier(chemin);
        ASSERT_TRUE(fichier.open(QIODevice::ReadWrite));
        ecrire(fichier, corps);
        fichier.close();
        EmpreinteDuCorps empreinte(0);
        empreinte.opened(chemin);
        if (coupe) {
            ASSERT_TRUE(QFile::resize(chemin, 1024));
        }
        for (qsizetype i = 0; i < corps.size(); i += 64 * 1024) {
            if (i == corps.size() / 2) {
                ASSERT_TRUE(QFile::rename(chemin, dossier.filePath(QStringLiteral("corps.zip"))));
            }
            empreinte.append(QByteArrayView(corps).sliced(i, 64 * 1024));
        }
        const std::optional<EmpreinteTelechargee> lue = empreinte.resultat();
        if (coupe) {
            EXPECT_FALSE(lue);
        } else {
            ASSERT_TRUE(lue);
            EXPECT_EQ(lue->octets, uint64_t(corps.size()));
            EXPECT_EQ(lue->empreinte, Editeur::empreinte(corps));
        }
    }
}

TEST(EmpreinteDuCorps, AResultTakenEarlyLetsMoreBytesCome) {
    const QByteArray debut = randomBytes(100 * 1024), suite = randomBytes(2 * 1024 * 1024);
    EmpreinteDuCorps empreinte;
    EXPECT_EQ(empreinte.resultat()->empreinte, Editeur::empreinte(QByteArray()));
    empreinte.append(debut);
    EXPECT_EQ(empreinte.resultat()->empreinte, Editeur::empreinte(debut));
    empreinte.append(suite);
    const EmpreinteTelechargee lue = *empreinte.resultat();
    EXPECT_EQ(lue.octets, uint64_t(debut.size() + suite.size()));
    EXPECT_EQ(lue.empreinte, Editeur::empreinte(debut + suite));
}

// Waited for with the window's events running: the same bytes and hash, at any point of the
// worker's work, and again after more bytes.
TEST(EmpreinteDuCorps, AResultAwaitedWithTheWindowAliveIsThatOfEveryByte) {
    const struct {
        const char* cas;
        qsizetype taille;
    } cas[] = {
        {"nothing", 0},
        {"less than one handing over", 100},
        {"a little more than one", 1024 * 1024 + 5},
        {"more than the worker holds", 20 * 1024 * 1024 + 3},
    };
    for (const auto& c : cas) {
        const QByteArray corps = randomBytes(c.taille), suite = randomBytes(3 * 1024 * 1024);
        EmpreinteDuCorps empreinte;
        for (qsizetype i = 0; i < corps.size(); i += 16 * 1024)
            empreinte.append(
                QByteArrayView(corps).sliced(i, std::min<qsizetype>(16 * 1024, corps.size() - i)));
        EmpreinteTelechargee lue = *empreinte.attendreResultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, Editeur::empreinte(corps)) << c.cas;
        empreinte.append(suite);
        lue = *empreinte.attendreResultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size() + suite.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, Editeur::empreinte(corps + suite)) << c.cas;
    }
}

} // namespace
