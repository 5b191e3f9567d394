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
        {5 * Mo, -1, 2 * Mo, "5,0 Mo – 2,0 Mo/s"},                    // size not announced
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
    EXPECT_EQ(
        TexteDecompression(1000000, 1000000),
        QString::fromUtf8("Décompression : 1\u00a0000\u00a0000 fichiers sur 1\u00a0000\u00a0000"));
}

TEST(Progression, BarFromConnectedToLoadedThenToDone) {
    EXPECT_EQ(ValeurTelechargement(0, 100), 59);
    EXPECT_EQ(ValeurTelechargement(50, 100), 75);
    EXPECT_EQ(ValeurTelechargement(100, 100), 91);
    EXPECT_EQ(ValeurTelechargement(150, 100), 91); // never past its step
    EXPECT_EQ(ValeurTelechargement(5000, -1), 59); // size unknown: the bar waits at "Connecté"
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

// The same, as a person watches the window during an update.
#include "installation_fixture.h"
#include "telecharger_maj.h"

#include <QRegularExpression>
#include <QTimer>

namespace {

using Avancement = Installation;

TEST_F(Avancement, TheBarAndTheLineMoveDuringTheDownloadThenTheExtraction) {
    installerKorvane();
    std::map<QString, QByteArray> fichiers{
        {QStringLiteral("Program Files/ORBA/orba.exe"), "nouvel exe"}};
    for (int i = 0; i < 300; ++i)
        fichiers[QStringLiteral("Program Files/ORBA/d%1/f%2.txt").arg(i % 10).arg(i)] =
            fixtures::randomBytes(3000);
    const QByteArray octets = fixtures::readFile(archive(fichiers, kMotNormal, dateNouvelle));
    // About a second and a half: a tenth of the archive every 150 ms.
    serveur.throttle(QStringLiteral("/maj.php"), octets, octets.size() / 10 + 1, 150);
    normal(adresse());

    struct Vu {
        QString ligne;
        int barre;
    };
    QList<Vu> vus;
    QTimer regard;
    QObject::connect(&regard, &QTimer::timeout, [&] {
        const QString ligne = lignes().last();
        if (vus.isEmpty() || vus.last().ligne != ligne ||
            vus.last().barre != fenetre->progression())
            vus.append({ligne, fenetre->progression()});
    });
    regard.start(20);
    TelechargerMAJ(*fenetre, CheminKRV, QStringLiteral("2 du 01/02/2006"));
    regard.stop();

    static const QRegularExpression forme(
        QStringLiteral("^[0-9]+(,[0-9])? [KM]o sur [0-9]+(,[0-9])? [KM]o( – [0-9]+(,[0-9])? [KM]o/s"
                       "( – encore [0-9]+ s)?)?$"));
    QList<Vu> telechargement;
    for (const Vu& v : vus)
        if (forme.match(v.ligne).hasMatch())
            telechargement.append(v);
    ASSERT_GE(telechargement.size(), 3) << "the line changes as the bytes come";
    for (qsizetype i = 1; i < telechargement.size(); ++i)
        EXPECT_GE(telechargement[i].barre, telechargement[i - 1].barre);
    EXPECT_GT(telechargement.last().barre, telechargement.first().barre) << "the bar climbs";
    EXPECT_GE(telechargement.first().barre, 59);
    EXPECT_LE(telechargement.last().barre, 91);
    EXPECT_TRUE(std::any_of(telechargement.begin(), telechargement.end(), [](const Vu& v) {
        return v.ligne.contains(QStringLiteral("encore"));
    }));

    // One line for the download, changed in place, then one for the extraction, and the
    // program's own lines around them, in their order.
    const QStringList journal = lignes();
    const qsizetype connecte = journal.indexOf(QStringLiteral("Connecté"));
    ASSERT_GT(connecte, journal.indexOf(QStringLiteral("Veuillez patienter...")));
    EXPECT_TRUE(forme.match(journal.value(connecte + 1)).hasMatch())
        << journal.join(u'|').toStdString();
    const qsizetype decompression = journal.indexOf(QStringLiteral("Décompression des données"));
    ASSERT_GT(decompression, connecte);
    EXPECT_EQ(journal.value(decompression + 1),
              QString::fromUtf8("Décompression : 301 fichiers sur 301"));
    EXPECT_EQ(journal.filter(forme).size(), 1);
    EXPECT_EQ(fenetre->progression(), 100);
    EXPECT_EQ(fixtures::readFile(krv()), "nouvel exe");
}

} // namespace
