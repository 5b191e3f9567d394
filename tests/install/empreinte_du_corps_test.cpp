// The download's hash taken on a thread of its own: every byte given since the last restart, in
// order, whatever the sizes of the pieces.
#include "editeur.h"
#include "empreinte_du_corps.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(EmpreinteDuCorps, HashesEveryByteSinceTheLastRestartInOrder) {
    // Far beyond the bytes the worker may hold at once, so that the writer also waits for it.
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
        {"a restart before any byte", 16 * 1024, 0},
    };
    for (const auto& c : cas) {
        EmpreinteDuCorps empreinte;
        if (c.avantRecommencer >= 0) {
            empreinte.append(randomBytes(c.avantRecommencer));
            empreinte.restart();
        }
        for (qsizetype i = 0; i < corps.size(); i += c.morceau)
            empreinte.append(
                QByteArrayView(corps).sliced(i, std::min(c.morceau, corps.size() - i)));
        const EmpreinteTelechargee lue = empreinte.resultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, Editeur::empreinte(corps)) << c.cas;
    }
}

TEST(EmpreinteDuCorps, AResultTakenEarlyLetsMoreBytesCome) {
    const QByteArray debut = randomBytes(100 * 1024), suite = randomBytes(2 * 1024 * 1024);
    EmpreinteDuCorps empreinte;
    EXPECT_EQ(empreinte.resultat().empreinte, Editeur::empreinte(QByteArray()));
    empreinte.append(debut);
    EXPECT_EQ(empreinte.resultat().empreinte, Editeur::empreinte(debut));
    empreinte.append(suite);
    const EmpreinteTelechargee lue = empreinte.resultat();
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
        EmpreinteTelechargee lue = empreinte.attendreResultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, Editeur::empreinte(corps)) << c.cas;
        empreinte.append(suite);
        lue = empreinte.attendreResultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size() + suite.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, Editeur::empreinte(corps + suite)) << c.cas;
    }
}

} // namespace
