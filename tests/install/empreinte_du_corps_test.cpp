// The download's hash taken on a thread of its own: every byte given since the last restart, in
// order, whatever the sizes of the pieces.
#include "empreinte_du_corps.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace {

QByteArray blake2b(const QByteArray& octets) {
    QByteArray empreinte(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(empreinte.data()), size_t(empreinte.size()),
                       reinterpret_cast<const unsigned char*>(octets.constData()),
                       static_cast<unsigned long long>(octets.size()), nullptr, 0);
    return empreinte;
}

QByteArray aleatoires(qsizetype taille) {
    QByteArray octets(taille, Qt::Uninitialized);
    for (char& c : octets)
        c = char(QRandomGenerator::global()->bounded(256));
    return octets;
}

TEST(EmpreinteDuCorps, HashesEveryByteSinceTheLastRestartInOrder) {
    // Far beyond the bytes the worker may hold at once, so that the writer also waits for it.
    const QByteArray corps = aleatoires(40 * 1024 * 1024 + 5);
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
            empreinte.append(aleatoires(c.avantRecommencer));
            empreinte.restart();
        }
        for (qsizetype i = 0; i < corps.size(); i += c.morceau)
            empreinte.append(
                QByteArrayView(corps).sliced(i, std::min(c.morceau, corps.size() - i)));
        const EmpreinteTelechargee lue = empreinte.resultat();
        EXPECT_EQ(lue.octets, uint64_t(corps.size())) << c.cas;
        EXPECT_EQ(lue.empreinte, blake2b(corps)) << c.cas;
    }
}

TEST(EmpreinteDuCorps, AResultTakenEarlyLetsMoreBytesCome) {
    const QByteArray debut = aleatoires(100 * 1024), suite = aleatoires(2 * 1024 * 1024);
    EmpreinteDuCorps empreinte;
    EXPECT_EQ(empreinte.resultat().empreinte, blake2b(QByteArray()));
    empreinte.append(debut);
    EXPECT_EQ(empreinte.resultat().empreinte, blake2b(debut));
    empreinte.append(suite);
    const EmpreinteTelechargee lue = empreinte.resultat();
    EXPECT_EQ(lue.octets, uint64_t(debut.size() + suite.size()));
    EXPECT_EQ(lue.empreinte, blake2b(debut + suite));
}

} // namespace
