/*
 * Checks the startup helpers against real temporary files. Paths written with a drive letter are
 * looked up in a WineDrive that the test fills first, while the program folder and the list of
 * closed windows go through platform hooks. A helper is judged by the value it returns, by the
 * runtime error number it ends with, or by the notices left in a recording view.
 */
#include "aides.h"
#include "runtime_error.h"
#include "test_env.h"
#include "test_hooks.h"
#include "vue_enregistreuse.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(Aides, CheminAppEndsWithOneSeparator) {
    TestProgramFolder programme;
    EXPECT_EQ(CheminApp(), programme.path() + u'/');
    // The root already ends with its separator, so adding one without looking would give two.
    platform::hooks().programFolder = [] { return QStringLiteral("/"); };
    EXPECT_EQ(CheminApp(), QStringLiteral("/"));
}

// True does not prove that a file is there: when the listing itself fails, the answer is still
// true, whereas a missing folder on a mapped drive gives false.
TEST(Aides, FichierExisteSeesOnlyOrdinaryFilesAndTrustsFailedListings) {
    WineDrive c;
    writeBytesFile(c.root() + QStringLiteral("/Prog/orba.exe"), "MZ");
    writeBytesFile(c.root() + QStringLiteral("/Prog/.cache"), "x");
    QDir(c.root()).mkpath(QStringLiteral("Prog/Dossier"));
    const struct {
        // May hold the wildcards * and ?, and matches without regard to case.
        QString chemin;
        bool existe;
    } cas[] = {
        {QStringLiteral("C:\\Prog\\orba.exe"), true},
        {QStringLiteral("c:\\prog\\ORBA.EXE"), true},
        {QStringLiteral("C:\\Prog\\*.exe"), true},
        {QStringLiteral("C:\\Prog\\orb?.exe"), true},
        {QStringLiteral("C:\\Prog\\absent.exe"), false},
        {QStringLiteral("C:\\Prog\\.cache"), false},  // hidden
        {QStringLiteral("C:\\Prog\\Dossier"), false}, // a folder
        {QStringLiteral("C:\\Absent\\orba.exe"), false},
        {QStringLiteral("http://maj.exemple/krv/maj.php?f=majkrv.zip"), true}, // listing fails
        {QStringLiteral("Q:\\orba.exe"), true},                                // drive not ready
    };
    for (const auto& k : cas)
        EXPECT_EQ(FichierExiste(k.chemin), k.existe) << k.chemin.toStdString();
}

TEST(Aides, CouperNul) {
    EXPECT_EQ(CouperNul(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")),
              QStringLiteral("ab"));
    // A NUL in first place leaves an empty string, not the text behind it.
    EXPECT_EQ(CouperNul(QString(QChar(0)) + QStringLiteral("cd")), QString());
    EXPECT_EQ(CouperNul(QStringLiteral("abc")), QStringLiteral("abc"));
}

TEST(Aides, CheminLongAndDossierTemp) {
    WineDrive c;
    writeBytesFile(c.root() + QStringLiteral("/Program Files/ORBA/orba.exe"), "MZ");
    // The result is the host's own path, spelled as on the disk, whatever case was asked for.
    EXPECT_EQ(
        CheminLong(QStringLiteral("C:\\PROGRAM FILES\\orba\\ORBA.EXE")),
        QFileInfo(c.root() + QStringLiteral("/Program Files/ORBA/orba.exe")).canonicalFilePath());
    EXPECT_EQ(runtimeErrorOf([] { CheminLong(QStringLiteral("C:\\absent\\x.exe")); }), 53);

    QTemporaryDir temp;
    {
        // The needless "/./" shows that the folder is made canonical before its one separator is
        // added.
        ScopedEnv tmpdir("TMPDIR", (temp.path() + QStringLiteral("/./")).toLocal8Bit());
        EXPECT_EQ(DossierTemp(), QFileInfo(temp.path()).canonicalFilePath() + u'/');
    }
    // This folder is never created, so the lookup ends in error 53 instead of falling back to
    // another folder.
    ScopedEnv absent("TMPDIR", (temp.path() + QStringLiteral("/absent")).toLocal8Bit());
    EXPECT_EQ(runtimeErrorOf([] { DossierTemp(); }), 53);
}

TEST(Aides, ApresDernierOnExistingFilesAndAddresses) {
    WineDrive c;
    writeBytesFile(c.root() + QStringLiteral("/Prog/orba.exe"), "MZ");
    VueEnregistreuse vue;
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("C:\\Prog\\orba.exe"), QStringLiteral("\\")),
              QStringLiteral("orba.exe"));
    // A separator that does not occur gives an empty string, not the whole path.
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("C:\\Prog\\orba.exe"), QStringLiteral("=")),
              QString());
    // "\P" does occur in this path, yet a separator of two characters finds nothing.
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("C:\\Prog\\orba.exe"), QStringLiteral("\\P")),
              QString());
    // The last "=" counts: the one after "a" is passed over.
    EXPECT_EQ(
        ApresDernier(vue, QStringLiteral("http://h/maj.php?a=1&f=majkrv.zip"), QStringLiteral("=")),
        QStringLiteral("majkrv.zip"));
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("http://h/krv/maj/fichiers/majkrv.zip"),
                           QStringLiteral("=")),
              QString());
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("http://h/x="), QStringLiteral("=")), QString());
    // The 12 characters before the value bring this address to 32779, which ends in error 6; the
    // next one, 32012 long, passes whole.
    EXPECT_EQ(runtimeErrorOf([&] {
                  ApresDernier(vue, QStringLiteral("http://h/?f=") + QString(32767, u'a'),
                               QStringLiteral("="));
              }),
              6);
    EXPECT_EQ(ApresDernier(vue, QStringLiteral("http://h/?f=") + QString(32000, u'a'),
                           QStringLiteral("="))
                  .size(),
              32000);
    // Files that exist and addresses: nothing to tell.
    EXPECT_TRUE(vue.avis.isEmpty());
}

TEST(Aides, FermerFenetreWithoutSuchWindowDoesNothing) {
    // The full list of closed windows is compared below, so what earlier tests recorded must go
    // first.
    resetRecorded();
    FermerFenetre(QStringLiteral("Aucune fenêtre ne porte ce titre"));
    EXPECT_EQ(recorded().closedWindows,
              QStringList{QStringLiteral("Aucune fenêtre ne porte ce titre")});
}

} // namespace
