// What the journal line and the bar say while the update downloads and extracts.
#include "progression.h"

#include "fichiers_libres.h"
#include "fverifmaj.h"
#include "lignes_journal.h"
#include "recuperation.h"
#include "staging.h"
#include "valeurs_run.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr qint64 Mo = 1024 * 1024;

TEST(Progression, DownloadLineInFrenchFormats) {
    constexpr qint64 Ko = 1024;
    constexpr qint64 Go = 1024 * Mo;
    const struct {
        qint64 recus, total;
        double debit;
        const char* texte;
    } cas[] = {
        {qint64(12.3 * Mo), 27 * Mo, 4.1 * Mo, "12,3 / 27,0 Mo – 4,1 Mo/s – 4 s"},
        {0, 27 * Mo, 0, "0,0 / 27,0 Mo"},
        {qint64(2.4 * Mo), qint64(400.4 * Mo), 388 * Ko, "2,4 / 400,4 Mo – 388 Ko/s – 18 min"},
        {1, 800 * Ko, 0, "1 / 800 Ko"}, // rounded up: something has come
        {512 * Ko, 3 * Mo, 100 * Ko, "0,5 / 3,0 Mo – 100 Ko/s – 26 s"},
        {10 * Mo, 610 * Mo, 1 * Mo, "10,0 / 610,0 Mo – 1,0 Mo/s – 10 min"},
        {10 * Mo, 610 * Mo, 0.9 * Mo, "10,0 / 610,0 Mo – 922 Ko/s – 12 min"},
        {10 * Mo, 610 * Mo, 999 * Ko, "10,0 / 610,0 Mo – 999 Ko/s – 11 min"},
        {10 * Mo, 610 * Mo, 1000 * Ko, "10,0 / 610,0 Mo – 1,0 Mo/s – 11 min"},
        {0, 4000 * Mo, 0.5 * Mo, "0,0 / 3,9 Go – 512 Ko/s – 2 h 14 min"},
        {Go / 2, 2 * Go, 20 * Ko, "0,5 / 2,0 Go – 20 Ko/s – 22 h"}, // past ten hours: hours
        {999 * Mo, 1000 * Mo, 0, "1,0 / 1,0 Go"},
        {27 * Mo, 27 * Mo, 4 * Mo, "27,0 / 27,0 Mo – 4,0 Mo/s"}, // done: no time left
        {5 * Mo, -1, 2 * Mo, "5,0 Mo – 2,0 Mo/s"},               // size not announced
        {5 * Mo, -1, 0, "5,0 Mo"},
        {300 * Ko, -1, 0, "300 Ko"},
        {5 * Go, -1, 2000 * Mo, "5,0 Go – 2,0 Go/s"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(TexteTelechargement(c.recus, c.total, c.debit), QString::fromUtf8(c.texte))
            << c.texte;
}

TEST(Progression, PartialUpdateLineCountsFilesAndBytes) {
    constexpr qint64 Ko = 1024;
    const struct {
        qint64 fichiers, total, octets, archive;
        const char* premiere;
        const char* seconde;
    } cas[] = {
        {12, 300, qint64(3.1 * Mo), 290 * Mo, "Mise à jour partielle : 12 fichiers",
         "sur 300, soit 3,1 Mo sur 290,0 Mo"},
        {1, 1200, 300 * Ko, 1200 * Mo, "Mise à jour partielle : 1 fichier",
         "sur 1\u00a0200, soit 300 Ko sur 1,2 Go"},
        {0, 3, 2 * Ko, 900 * Ko, "Mise à jour partielle : 0 fichier",
         "sur 3, soit 2 Ko sur 900 Ko"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(LignesMajPartielle(c.fichiers, c.total, c.octets, c.archive),
                  (QStringList{QString::fromUtf8(c.premiere), QString::fromUtf8(c.seconde)}))
            << c.premiere;
}

TEST(Progression, ExtractionLineGroupsThousandsAndAgrees) {
    const struct {
        qint64 faits, total;
        const char* texte;
    } cas[] = {
        {1234, 20000, "Décompression : 1\u00a0234 fichiers sur 20\u00a0000"},
        {0, 7, "Décompression : 0 fichier sur 7"},
        {1, 1, "Décompression : 1 fichier sur 1"},
        {2, 2, "Décompression : 2 fichiers sur 2"},
        {1000000, 1000000, "Décompression : 1\u00a0000\u00a0000 fichiers sur 1\u00a0000\u00a0000"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(TexteDecompression(c.faits, c.total), QString::fromUtf8(c.texte)) << c.texte;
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

TEST(Progression, AverageSpeedOfTheWholeTransfer) {
    Debit d;
    d.noter(1000, 5000);
    EXPECT_EQ(d.moyenne(), 0) << "no start known";
    Debit e;
    e.commencer(0);
    EXPECT_EQ(e.moyenne(), 0) << "no sample yet";
    // Slow for nine seconds, then a burst in the last second.
    for (int t = 1000; t <= 9000; t += 1000)
        e.noter(t, qint64(t) * 100); // 100,000 bytes a second
    e.noter(10000, 900000 + 3100000);
    EXPECT_NEAR(e.moyenne(), 400000, 1);
    EXPECT_GT(e.octetsParSeconde(), 2 * e.moyenne()) << "the window sees the burst";
}

// The widest line the download and the extraction can write, over sizes from Ko to hundreds of
// Go (or unknown), any amount received and speeds from 1 Ko/s to hundreds of Mo/s.
QString ligneLaPlusLarge(const QFontMetrics& mesure) {
    QString large;
    auto essayer = [&](const QString& ligne) {
        if (mesure.horizontalAdvance(ligne) > mesure.horizontalAdvance(large))
            large = ligne;
    };
    const qint64 totaux[] = {-1, 999 * 1024, qint64(999.9 * Mo), qint64(99.9 * 1024 * Mo),
                             qint64(999.9 * 1024 * Mo)};
    for (const qint64 total : totaux) {
        const qint64 plein = total > 0 ? total : qint64(999.9 * Mo);
        for (const double part : {0.0, 0.5, 0.999})
            for (double debit = 1024; debit < 1000.0 * Mo; debit *= 1.07)
                essayer(TexteTelechargement(qint64(double(plein) * part), total, debit));
    }
    essayer(TexteDecompression(19999, 20000));
    return large;
}

// Every other line of the program's own, at its widest realistic value: counts of files up to
// 100,000, sizes up to hundreds of Go, Windows paths of a usual installation, download attempts
// up to the most a run makes.
QStringList lignesPropres() {
    QStringList lignes;
    for (const qint64 fichiers : {9, 99999})
        for (const qint64 octets : {qint64(999.9 * Mo), qint64(999.9 * 1024 * Mo)})
            lignes += LignesMajPartielle(fichiers, 100000, octets, octets);
    lignes += kLignesNonSignee;
    lignes += kLignesPartielleAbandonnee;
    lignes += kLignesSauvegardeConservee;
    lignes += kLignesRelanceAdministrateur;
    lignes += LignesReprise(10, 10);
    lignes += LignesDroitsInsuffisants(QStringLiteral("C:\\Program Files\\ORBA\\"));
    for (const auto issue :
         {archive::Recovery::Discarded, archive::Recovery::Completed, archive::Recovery::Cleaned,
          archive::Recovery::RolledBack, archive::Recovery::Failed})
        lignes += LignesRecuperation(issue);
    lignes << kLigneFermetureKorvane << kLigneFichierTenu
           << QStringLiteral("Korvane n'a pas été modifié.")
           << QStringLiteral("Vérification de l'authenticité")
           << QStringLiteral("Mise à jour authentique")
           << QStringLiteral("Mise à jour non authentique !")
           << QStringLiteral("Version plus ancienne refusée !")
           << QStringLiteral("La mise à jour n'a pas été faite.")
           << QStringLiteral("La relance a été refusée.");
    return lignes;
}

TEST(Progression, TheWidestLineFitsTheJournalWithoutHorizontalScrolling) {
    ValeursRun run;
    fVerifMaj fenetre(run);
    auto* liste = fenetre.findChild<QListWidget*>(QStringLiteral("List1"));
    ASSERT_NE(liste, nullptr);
    fenetre.show();
    // Enough lines for the vertical scroll bar, which takes its share of the width.
    for (int i = 0; i < 30; ++i)
        fenetre.ajouterLigne(QStringLiteral("Veuillez patienter..."));
    const QString large = ligneLaPlusLarge(QFontMetrics(liste->font()));
    fenetre.ligneDeProgression(large);
    liste->doItemsLayout();
    QApplication::processEvents();
    ASSERT_TRUE(liste->verticalScrollBar()->isVisible());
    EXPECT_FALSE(liste->horizontalScrollBar()->isVisible()) << large.toStdString();
    // With room to spare for the item's margins of another style.
    EXPECT_LE(QFontMetrics(liste->font()).horizontalAdvance(large) + 8, liste->viewport()->width())
        << large.toStdString();
    // And every other line of the program's own.
    for (const QString& ligne : lignesPropres())
        EXPECT_LE(QFontMetrics(liste->font()).horizontalAdvance(ligne) + 8,
                  liste->viewport()->width())
            << ligne.toStdString();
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
    TelechargerMAJ(*fenetre, run, inet, CheminKRV, QStringLiteral("2 du 01/02/2006"), nullptr);
    regard.stop();

    static const QRegularExpression forme(
        QStringLiteral("^[0-9]+(,[0-9])? / [0-9]+(,[0-9])? [KMG]o( – [0-9]+(,[0-9])? [KMG]o/s"
                       "( – [0-9]+ s)?)?$"));
    static const QRegularExpression resteAFaire(QStringLiteral(" – [0-9]+ s$"));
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
    EXPECT_TRUE(std::any_of(telechargement.begin(), telechargement.end(),
                            [](const Vu& v) { return resteAFaire.match(v.ligne).hasMatch(); }));

    // One line for the download, changed in place, then one for the extraction, and the
    // program's own lines around them, in their order.
    const QStringList journal = lignes();
    const qsizetype connecte = journal.indexOf(QStringLiteral("Connecté"));
    ASSERT_GT(connecte, journal.indexOf(QStringLiteral("Veuillez patienter...")));
    EXPECT_TRUE(forme.match(journal.value(connecte + 1)).hasMatch())
        << journal.join(u'|').toStdString();
    // Once everything has come, the speed of the whole download and no time left.
    EXPECT_TRUE(journal.value(connecte + 1).contains(QStringLiteral("/s")))
        << journal.value(connecte + 1).toStdString();
    EXPECT_FALSE(resteAFaire.match(journal.value(connecte + 1)).hasMatch());
    const qsizetype decompression = journal.indexOf(QStringLiteral("Décompression des données"));
    ASSERT_GT(decompression, connecte);
    EXPECT_EQ(journal.value(decompression + 1),
              QString::fromUtf8("Décompression : 301 fichiers sur 301"));
    EXPECT_EQ(journal.filter(forme).size(), 1);
    EXPECT_EQ(fenetre->progression(), 100);
    EXPECT_EQ(fixtures::readFile(krv()), "nouvel exe");
}

} // namespace
