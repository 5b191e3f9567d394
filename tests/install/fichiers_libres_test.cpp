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

// Korvane as a real process that runs its executable (a copy of sleep) for a while, on the drive
// of a loaded main window.
struct KorvaneQuiTourne {
    FenetreFixture f;
    NoticeRobot robot;
    fVerifMaj& vue = f.charger(QStringLiteral("CléUSB=Non\n"));
    QProcess korvane;
    bool lance(const char* secondes) {
        const QString exe = f.lecteur.root() + QStringLiteral("/Korvane/orba.exe");
        QDir().mkpath(f.lecteur.root() + QStringLiteral("/Korvane"));
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe))
            return false;
        korvane.start(exe, {QString::fromLatin1(secondes)});
        return korvane.waitForStarted() &&
               waitUntil([&] { return !platform::processesRunning(exe).empty(); });
    }
    QString CheminKRV() const { return f.lecteur.windowsPath(QStringLiteral("Korvane\\orba.exe")); }
    ~KorvaneQuiTourne() {
        korvane.kill();
        korvane.waitForFinished();
    }
};

// It ends a moment after its window was asked to close: the wait returns once it has ended,
// with its journal line, and asks nothing.
TEST(AttendreFichiersLibres, ReturnsOnceKorvaneHasEnded) {
    KorvaneQuiTourne k;
    ASSERT_TRUE(k.lance("1.5"));
    GardeKorvane garde(QStringLiteral("Korvane introuvable"), k.CheminKRV());
    EXPECT_TRUE(garde.enVie());
    QElapsedTimer duree;
    duree.start();
    EXPECT_TRUE(AttendreFichiersLibres(k.vue, &garde, {}, {}));
    EXPECT_GE(duree.elapsed(), 1000) << "it did not wait for Korvane";
    EXPECT_FALSE(garde.enVie());
    EXPECT_EQ(k.vue.journal().lignes().count(kLigneFermetureKorvane), 1);
    EXPECT_EQ(k.robot.count(), 0) << "a question within the bound";
    garde.desarmer();
}

// Past the bound the user is asked; "Annuler" gives up, with nothing moved.
TEST(AttendreFichiersLibres, PastTheBoundAsksAndAnnulerGivesUp) {
    KorvaneQuiTourne k;
    ASSERT_TRUE(k.lance("30"));
    qputenv("MAJKRV_ATTENTE", "0");
    GardeKorvane garde(QStringLiteral("Korvane introuvable"), k.CheminKRV());
    k.robot.click(1);
    EXPECT_FALSE(AttendreFichiersLibres(k.vue, &garde, {}, {}));
    qunsetenv("MAJKRV_ATTENTE");
    ASSERT_EQ(k.robot.count(), 1);
    EXPECT_EQ(k.robot.last().title, kTitreFichierTenu);
    EXPECT_EQ(k.robot.last().buttons,
              (QStringList{QStringLiteral("Réessayer"), QStringLiteral("Annuler")}));
    EXPECT_TRUE(k.robot.last().text.contains(k.CheminKRV()));
}

} // namespace
