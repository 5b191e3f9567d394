// What the journal line and the bar say while the update downloads and extracts.
#include "progression.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 Mo = 1024 * 1024;

TEST(Progression, DownloadLineInFrenchFormats) {
    const struct {
        qint64 recus, total;
        double debit;
        const char* texte;
    } cas[] = {
        {qint64(12.3 * Mo), 27 * Mo, 4.1 * Mo, "12,3 Mo sur 27,0 Mo – 4,1 Mo/s – encore 4 s"},
        {0, 27 * Mo, 0, "0 Ko sur 27,0 Mo"},
        {1, 27 * Mo, 0, "1 Ko sur 27,0 Mo"}, // rounded up: something has come
        {512 * 1024, 3 * Mo, 100 * 1024, "512 Ko sur 3,0 Mo – 100 Ko/s – encore 26 s"},
        {10 * Mo, 610 * Mo, 1 * Mo, "10,0 Mo sur 610,0 Mo – 1,0 Mo/s – encore 10 min 00 s"},
        {10 * Mo, 610 * Mo, 0.9 * Mo, "10,0 Mo sur 610,0 Mo – 922 Ko/s – encore 11 min 07 s"},
        {0, 4000 * Mo, 0.5 * Mo, "0 Ko sur 4000,0 Mo – 512 Ko/s – encore 2 h 13 min"},
        {27 * Mo, 27 * Mo, 4 * Mo, "27,0 Mo sur 27,0 Mo – 4,0 Mo/s"}, // done: no time left
        {5 * Mo, -1, 2 * Mo, "5,0 Mo – 2,0 Mo/s"},                     // size not announced
        {5 * Mo, -1, 0, "5,0 Mo"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(TexteTelechargement(c.recus, c.total, c.debit), QString::fromUtf8(c.texte))
            << c.texte;
}

TEST(Progression, ExtractionLineGroupsThousands) {
    EXPECT_EQ(TexteDecompression(1234, 20000),
              QString::fromUtf8("Décompression : 1\u00a0234 fichiers sur 20\u00a0000"));
    EXPECT_EQ(TexteDecompression(0, 7), QStringLiteral("Décompression : 0 fichiers sur 7"));
    EXPECT_EQ(TexteDecompression(1000000, 1000000),
              QString::fromUtf8("Décompression : 1\u00a0000\u00a0000 fichiers sur 1\u00a0000\u00a0000"));
}

TEST(Progression, BarFromConnectedToLoadedThenToDone) {
    EXPECT_EQ(ValeurTelechargement(0, 100), 59);
    EXPECT_EQ(ValeurTelechargement(50, 100), 75);
    EXPECT_EQ(ValeurTelechargement(100, 100), 91);
    EXPECT_EQ(ValeurTelechargement(150, 100), 91); // never past its step
    EXPECT_EQ(ValeurTelechargement(5000, -1), 59);  // size unknown: the bar waits at "Connecté"
    EXPECT_EQ(ValeurDecompression(0, 20000), 91);
    EXPECT_EQ(ValeurDecompression(10000, 20000), 95);
    EXPECT_EQ(ValeurDecompression(20000, 20000), 100);
    EXPECT_EQ(ValeurDecompression(0, 0), 91);
}

TEST(Progression, SpeedOverTheLastSeconds) {
    Debit d;
    EXPECT_EQ(d.octetsParSeconde(), 0);
    d.noter(0, 0);
    EXPECT_EQ(d.octetsParSeconde(), 0);
    for (int t = 200; t <= 2000; t += 200)
        d.noter(t, qint64(t) * 1000); // 1,000,000 bytes a second
    EXPECT_NEAR(d.octetsParSeconde(), 1e6, 1);
    // Then the line slows to a tenth: after a few seconds only the slow samples count.
    qint64 octets = 2000 * 1000;
    for (int t = 2200; t <= 8000; t += 200)
        d.noter(t, octets += 20000);
    EXPECT_NEAR(d.octetsParSeconde(), 1e5, 1);
}

} // namespace
