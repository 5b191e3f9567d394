// The wait before the installation's moves: its decision by a table, the names it tells the
// user, and the wait itself for a real process that takes a moment to end.
#include "fenetre_fixture.h"
#include "fichiers_libres.h"
#include "korvane.h"
#include "notice_robot.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(ProchaineAttente, Table) {
    const struct {
        bool enVie, tenu;
        int64_t attendu;
        Attente attente;
    } cas[] = {
        {false, false, 0, Attente::Libre},       {false, false, 99999, Attente::Libre},
        {true, false, 0, Attente::Patienter},    {true, false, 29999, Attente::Patienter},
        {true, false, 30000, Attente::Demander}, {false, true, 100, Attente::Patienter},
        {false, true, 30000, Attente::Demander}, {true, true, 40000, Attente::Demander},
    };
    for (const auto& c : cas)
        EXPECT_EQ(ProchaineAttente(c.enVie, c.tenu, c.attendu, 30000), c.attente)
            << c.enVie << c.tenu << ' ' << c.attendu;
}

TEST(LimiteAttente, ThirtySecondsOrTheTestSwitch) {
    qunsetenv("MAJKRV_ATTENTE");
    EXPECT_EQ(LimiteAttenteMs(), 30000);
    qputenv("MAJKRV_ATTENTE", "2");
    EXPECT_EQ(LimiteAttenteMs(), 2000);
    qputenv("MAJKRV_ATTENTE", "abc");
    EXPECT_EQ(LimiteAttenteMs(), 30000);
    qunsetenv("MAJKRV_ATTENTE");
}

TEST(CheminAffiche, TheHeldFileAsTheUserKnowsIt) {
    const struct {
        const char* destination;
        const char* destinationHote;
        const char* hote;
        const char* affiche;
    } cas[] = {
        {"C:\\", "/w/drive_c/", "/w/drive_c/Program Files/ORBA/orba.exe",
         "C:\\Program Files\\ORBA\\orba.exe"},
        {"C:\\", "/w/drive_c", "/w/drive_c/Program Files/ORBA/aide.chm",
         "C:\\Program Files\\ORBA\\aide.chm"},
        {"E:\\", "/cle/", "/cle/ORBA/orba.exe", "E:\\ORBA\\orba.exe"},
        {"C:\\", "C:/", "C:/Program Files/ORBA/orba.exe", "C:\\Program Files\\ORBA\\orba.exe"},
        {"C:\\", "/w/drive_c/", "/ailleurs/x.dll", "/ailleurs/x.dll"},
        {"C:\\", "/w/drive_c/", "/w/drive_cx/x.dll", "/w/drive_cx/x.dll"},
    };
    for (const auto& c : cas)
        EXPECT_EQ(CheminAffiche(QString::fromUtf8(c.destination),
                                QString::fromUtf8(c.destinationHote), QString::fromUtf8(c.hote)),
                  QString::fromUtf8(c.affiche))
            << c.hote;
}

// Korvane is a real process that runs its executable and ends a moment after its window was
// asked to close: the wait returns once it has ended, with its journal line, and asks nothing.
TEST(AttendreFichiersLibres, ReturnsOnceKorvaneHasEnded) {
    FenetreFixture f;
    NoticeRobot robot;
    fVerifMaj& vue = f.charger(QStringLiteral("CléUSB=Non\n"));
    const QString exe = f.lecteur.root() + QStringLiteral("/Korvane/orba.exe");
    QDir().mkpath(f.lecteur.root() + QStringLiteral("/Korvane"));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe));
    QProcess korvane;
    korvane.start(exe, {QStringLiteral("1.5")});
    ASSERT_TRUE(korvane.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return !platform::processesRunning(exe).empty(); }));

    GardeKorvane garde(QStringLiteral("Korvane introuvable"),
                       f.lecteur.windowsPath(QStringLiteral("Korvane\\orba.exe")));
    EXPECT_TRUE(garde.enVie());
    QElapsedTimer duree;
    duree.start();
    EXPECT_TRUE(AttendreFichiersLibres(vue, &garde, {}, {}));
    EXPECT_GE(duree.elapsed(), 1000) << "it did not wait for Korvane";
    EXPECT_FALSE(garde.enVie());
    EXPECT_EQ(vue.journal().lignes().count(kLigneFermetureKorvane), 1);
    EXPECT_EQ(robot.count(), 0) << "a question within the bound";
    garde.desarmer();
    korvane.waitForFinished();
}

// Past the bound the user is asked; "Annuler" gives up, with nothing moved.
TEST(AttendreFichiersLibres, PastTheBoundAsksAndAnnulerGivesUp) {
    FenetreFixture f;
    NoticeRobot robot;
    fVerifMaj& vue = f.charger(QStringLiteral("CléUSB=Non\n"));
    const QString exe = f.lecteur.root() + QStringLiteral("/Korvane/orba.exe");
    QDir().mkpath(f.lecteur.root() + QStringLiteral("/Korvane"));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe));
    QProcess korvane;
    korvane.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(korvane.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return !platform::processesRunning(exe).empty(); }));
    qputenv("MAJKRV_ATTENTE", "0");
    GardeKorvane garde(QStringLiteral("Korvane introuvable"),
                       f.lecteur.windowsPath(QStringLiteral("Korvane\\orba.exe")));
    robot.click(1);
    EXPECT_FALSE(AttendreFichiersLibres(vue, &garde, {}, {}));
    qunsetenv("MAJKRV_ATTENTE");
    ASSERT_EQ(robot.count(), 1);
    EXPECT_EQ(robot.last().title, kTitreFichierTenu);
    EXPECT_EQ(robot.last().buttons,
              (QStringList{QStringLiteral("Réessayer"), QStringLiteral("Annuler")}));
    EXPECT_TRUE(
        robot.last().text.contains(f.lecteur.windowsPath(QStringLiteral("Korvane\\orba.exe"))));
    korvane.kill();
    korvane.waitForFinished();
}

} // namespace
