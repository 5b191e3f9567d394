// The installed MajKRV driven from outside as its users meet it: started by a launch settings
// file, its notices answered with keys, its buttons clicked, and what it leaves on disk read back.
#include "scene.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

using namespace e2e;

namespace {

constexpr auto kEnd = 20s; // from the last answer to the end of the program

QString drivePath(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

// What an update leaves in a Korvane folder: the archive's files, with the archive's dates.
void expectUpdated(const QString& folder, const QByteArray& newExe) {
    EXPECT_EQ(readFile(drivePath(folder, QStringLiteral("orba.exe"))), newExe)
        << "orba.exe was not replaced";
    EXPECT_EQ(readFile(drivePath(folder, QStringLiteral("version.txt"))), kPublished.toLatin1());
    for (const QString& name : {QStringLiteral("orba.exe"), QStringLiteral("version.txt")})
        EXPECT_EQ(QFileInfo(drivePath(folder, name)).lastModified(), kPublishedDate)
            << qPrintable(name);
}

QStringList archiveRequests(const Server& server) {
    return server.requests().filter(QStringLiteral("GET /krv/maj/fichiers/majkrv.zip"));
}

// The lines of an INI file as Korvane and MajKRV write them (Windows-1252, CRLF).
QStringList iniLines(const QString& path) {
    QStringList lines;
    for (const QByteArray& line : readFile(path).split('\n'))
        lines.append(QString::fromLatin1(line).trimmed());
    return lines;
}

} // namespace

class EndToEnd : public Scene {};

// Normal mode, outdated: the user checks, accepts, and watches Korvane close and come back new.
TEST_F(EndToEnd, NormalModeUpdateReplacesKorvaneAndStartsItAgain) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    startOldKorvane();
    const Tree before = treeOf(driveC);

    // The whole download, whose requests are counted.
    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PARTIELLE"), QStringLiteral("non")}});
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty()) << "no main window";
    click(window, kCheckButtonNormal);
    ASSERT_TRUE(answer(QStringLiteral("Lancer la mise à jour"), QStringLiteral("Return")));
    EXPECT_TRUE(waitOldKorvaneEnd(10s)) << "the running Korvane was not asked to close";
    EXPECT_TRUE(korvaneNotes().contains(QStringLiteral("closed %1").arg(oldKorvanePid())));
    // The success notice comes up above the new Korvane, with the focus: Enter answers it.
    const QString success =
        desktop::waitWindow(majkrvPid(), QStringLiteral("Mise à jour terminée"), 60s);
    ASSERT_FALSE(success.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] { return korvaneNotes().filter(QStringLiteral("started")).size() >= 2; }, 10s));
    QThread::msleep(500); // the new Korvane's window maps
    EXPECT_EQ(desktop::activeWindow(), success) << "the success notice does not have the focus";
    desktop::typeKey(QStringLiteral("Return"));
    ASSERT_TRUE(endedCleanly(kEnd));

    expectUpdated(korvaneDir, newKorvane());
    const QString backup = drivePath(korvaneDir, QStringLiteral("orba.bak"));
    EXPECT_EQ(readFile(backup),
              before.files.value(QStringLiteral("Program Files/ORBA/orba.exe")).bytes);
    EXPECT_EQ(QFileInfo(backup).lastModified(), kInstalledDate) << "the backup keeps the old date";
    EXPECT_EQ(treeOf(driveC).folders, before.folders) << "a working folder was left on the drive";
    EXPECT_EQ(entriesOf(tempDir), QStringList{}) << "the download was not cleaned up";
    EXPECT_TRUE(korvaneStartsOnce(kPublished)) << "the new Korvane was not started";

    EXPECT_EQ(noticeTitles(), (QStringList{QStringLiteral("Lancer la mise à jour"),
                                           QStringLiteral("Mise à jour terminée")}));
    EXPECT_EQ(server.requests().filter(QStringLiteral("GET /krv/maj/version.txt 200")).size(), 1);
    EXPECT_EQ(archiveRequests(server).size(), 1);
    ASSERT_FALSE(runLog().isEmpty());
    EXPECT_EQ(runLog().last().value(QStringLiteral("kind")).toString(), QStringLiteral("fin"));
}

// USB-key mode: the copy on the key is replaced and the key's version file records it.
TEST_F(EndToEnd, UsbKeyUpdateReplacesTheKeyCopyAndRecordsItsVersion) {
    withUsbKey();
    makeArchive(QStringLiteral("ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings({{QStringLiteral("CléUSB"), QStringLiteral("Oui")},
                         {QStringLiteral("ModeUtil"), QString()},
                         {QStringLiteral("CheminCléUSB"), QStringLiteral("E:\\")}});
    const Tree installed = treeOf(driveC);

    startMajKRV();
    const QString window = waitMainWindow(kUsbCaption);
    ASSERT_FALSE(window.isEmpty()) << "no main window";
    click(window, kCheckButtonUsb);
    ASSERT_TRUE(answer(QStringLiteral("Lancer la mise à jour"), QStringLiteral("Return")));
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    const QString keyFolder = keyRoot + QStringLiteral("/ORBA");
    expectUpdated(keyFolder, newKorvane());
    const QStringList keyVersion = iniLines(keyFolder + QStringLiteral("/VersionClé.txt"));
    EXPECT_TRUE(keyVersion.contains(QStringLiteral("CléUSB=") + kPublished))
        << qPrintable(keyVersion.join(u'|'));
    EXPECT_FALSE(QFileInfo::exists(keyFolder + QStringLiteral("/orba.bak")))
        << "no backup on a key";
    EXPECT_EQ(treeOf(driveC), installed) << "the installed Korvane was touched";
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
    EXPECT_TRUE(nothingStarted()) << "nothing is started in USB-key mode";
}

// Up to date: Korvane is started and the program ends, nothing downloaded.
TEST_F(EndToEnd, UpToDateStartsKorvaneAndEnds) {
    publish(kInstalled);
    startServer();
    writeLaunchSettings();
    const Tree before = treeOf(driveC);

    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty());
    click(window, kCheckButtonNormal);
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour inutile"), QStringLiteral("Return")));
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_TRUE(korvaneStartsOnce(kInstalled)) << "Korvane not started";
    EXPECT_EQ(treeOf(driveC), before);
    EXPECT_TRUE(archiveRequests(server).isEmpty());
}

// The installed version is newer than the published one: a notice, then the end.
TEST_F(EndToEnd, InstalledNewerEndsWithoutStartingAnything) {
    const QString installed = QStringLiteral("3 du 05/03/2025");
    publish(kPublished);
    startServer();
    writeLaunchSettings({{QStringLiteral("Version"), installed}});
    const Tree before = treeOf(driveC);

    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty());
    click(window, kCheckButtonNormal);
    // The notice's title is its whole text.
    const QString text =
        QStringLiteral(
            "Mise à jour inutile, puisque vous êtes mieux équipé que le site de mise à jour !!!\r\n"
            "Votre version est plus récente que celle du site internet.\r\n"
            "Votre version : %1\r\nVersion du site : %2")
            .arg(installed, kPublished);
    ASSERT_TRUE(answer(text, QStringLiteral("Return")));
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(noticeTitles(), QStringList{text});
    EXPECT_TRUE(nothingStarted()) << "nothing is started";
    EXPECT_EQ(treeOf(driveC), before);
    EXPECT_TRUE(archiveRequests(server).isEmpty());
}

// Both options ticked: the check starts by itself and the update needs no answer until its end.
TEST_F(EndToEnd, AutomaticStartAndDownloadAskNoQuestion) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mise à jour terminée")})
        << "a question was asked";
    expectUpdated(korvaneDir, newKorvane());
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
    EXPECT_TRUE(korvaneStartsOnce(kPublished));
}

// Automatic download while Korvane runs with its window: no question, yet the window is asked to
// close before the download, the update is installed, and one Korvane runs afterwards, the new.
TEST_F(EndToEnd, AutomaticDownloadClosesTheRunningKorvaneAndLeavesOneRunning) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    startOldKorvane();

    startMajKRV();
    EXPECT_TRUE(waitOldKorvaneEnd(30s)) << "the running Korvane was not asked to close";
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mise à jour terminée")});
    expectUpdated(korvaneDir, newKorvane());
    EXPECT_TRUE(korvaneNotes().contains(QStringLiteral("closed %1").arg(oldKorvanePid())));
    EXPECT_TRUE(korvaneStartsOnce(kPublished));
    EXPECT_EQ(runningKorvanes(), 1) << qPrintable(korvaneNotes().join(u'|'));
}

// The update installed, then its Korvane cannot be started (no program in its bytes): the user is
// told of both, and the run ends, its locks with it, so that the next start is not refused.
TEST_F(EndToEnd, AKorvaneThatCannotBeStartedAfterTheUpdateStillEndsTheRun) {
    const QByteArray broken("pas un programme\n");
    makeArchive(QStringLiteral("Program Files/ORBA"), std::nullopt, {}, broken);
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(answer(QStringLiteral("Attention ! Erreur innatendue"), QStringLiteral("Return")));
    ASSERT_TRUE(endedCleanly(kEnd)) << "the run stayed after its last notice";
    EXPECT_EQ(readFile(drivePath(korvaneDir, QStringLiteral("orba.exe"))), broken);

    writeOptions({QStringLiteral("[Paramétrage]"), QStringLiteral("MajAuto=0"),
                  QStringLiteral("TélécharAuto=0")});
    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty()) << "the next start was refused";
    EXPECT_FALSE(noticeTitles().contains(QStringLiteral("Attention !")));
    click(window, kCloseButton);
    ASSERT_TRUE(endedCleanly(kEnd));
}

// Through the user's proxy: a real tinyproxy relays both the version page and the archive.
TEST_F(EndToEnd, ProxyRelaysTheVersionPageAndTheArchive) {
    Proxy proxy;
    ASSERT_TRUE(proxy.start(root));
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    // Korvane's own addresses carry the file name after the last "=".
    const QString archive = archiveUrl() + QStringLiteral("?fichier=majkrv.zip");
    writeLaunchSettings({{QStringLiteral("FichierDeMiseAJour"), archive}});
    writeUnattendedOptions({QStringLiteral("[Proxy]"), QStringLiteral("chk=0"),
                            QStringLiteral("chkWE=0"), QStringLiteral("opt=1"),
                            QStringLiteral("txt-0=127.0.0.1"),
                            QStringLiteral("txt-1=%1").arg(proxy.port()), QStringLiteral("txt-4="),
                            QStringLiteral("txt-5=")});

    // The whole download, whose requests are counted.
    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PARTIELLE"), QStringLiteral("non")}});
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    expectUpdated(korvaneDir, newKorvane());
    const QString log = proxy.log();
    EXPECT_TRUE(log.contains(QStringLiteral("GET ") + versionUrl() + QStringLiteral(" HTTP/")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("GET ") + archive + QStringLiteral(" HTTP/")))
        << qPrintable(log);
    EXPECT_EQ(archiveRequests(server).size(), 1);
}

// The two refused starts: a notice, no main window, then the end.
struct RefusedStart {
    const char* name;
    bool withArgument;
    const char* textStart;
};

void PrintTo(const RefusedStart& c, std::ostream* os) {
    *os << c.name;
}

class RefusedStarts : public EndToEnd, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStarts, ShowOnlyTheNoticeAndEnd) {
    const RefusedStart& c = GetParam();
    startMajKRV(c.withArgument ? QStringList{root + QStringLiteral("/absent.ini")} : QStringList{});
    const QString title = QStringLiteral("Attention !");
    const QString box = desktop::waitWindow(majkrvPid(), title, 20s);
    ASSERT_FALSE(box.isEmpty()) << "no notice";
    EXPECT_TRUE(desktop::windows(majkrvPid(), kNormalCaption).isEmpty());
    EXPECT_TRUE(desktop::windows(majkrvPid(), kUsbCaption).isEmpty());
    ASSERT_TRUE(answer(title, QStringLiteral("Return")));
    ASSERT_TRUE(endedCleanly(kEnd));

    const QJsonObject shown = notice(title);
    EXPECT_TRUE(
        shown.value(QStringLiteral("text")).toString().startsWith(QString::fromUtf8(c.textStart)))
        << qPrintable(shown.value(QStringLiteral("text")).toString());
    EXPECT_TRUE(journal().isEmpty()) << "the main window was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, RefusedStarts,
    ::testing::Values(RefusedStart{"WithoutCommandLine", false,
                                   "MajKRV ne peut être lancé que depuis Korvane.\r\n"},
                      RefusedStart{"MissingSettingsFile", true,
                                   "Le fichier de paramétrage spécifié est introuvable."}),
    [](const auto& info) { return std::string(info.param.name); });

// Updates that fail: the user is told, the installation stays as it was, and the temporary
// folder is left empty.
struct FailedUpdate {
    const char* name;
    enum { WrongPassword, DamagedArchive, StallingServer } fault;
    QStringList notices; // in order, each answered with Return
    bool backupMade;     // the backup comes before the extraction
};

void PrintTo(const FailedUpdate& c, std::ostream* os) {
    *os << c.name;
}

class FailedUpdates : public EndToEnd, public ::testing::WithParamInterface<FailedUpdate> {};

TEST_P(FailedUpdates, LeaveTheInstallationAsItWas) {
    const FailedUpdate& c = GetParam();
    makeArchive(QStringLiteral("Program Files/ORBA"), c.fault == FailedUpdate::WrongPassword
                                                          ? std::optional<QByteArray>("pas-le-bon")
                                                          : std::nullopt);
    if (c.fault == FailedUpdate::DamagedArchive) {
        // A download cut in its middle, as a proxy that gives up leaves it.
        QFile zip(archivePath());
        ASSERT_TRUE(zip.open(QIODevice::ReadWrite));
        ASSERT_TRUE(zip.resize(zip.size() / 2));
    }
    publish(kPublished);
    if (c.fault == FailedUpdate::StallingServer)
        startServer({QStringLiteral("--stall-after"),
                     QString::number(QFileInfo(archivePath()).size() / 2), QStringLiteral("--only"),
                     QStringLiteral("/krv/maj/fichiers/majkrv.zip")});
    else
        startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    const Tree before = treeOf(driveC);

    if (c.fault == FailedUpdate::StallingServer)
        // Three attempts that each stall for 2 s, instead of the 30 s the user waits.
        startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_DELAIS"), QStringLiteral("2")}});
    else
        startMajKRV();
    for (const QString& title : c.notices)
        ASSERT_TRUE(answer(title, QStringLiteral("Return"), 60s))
            << "no notice " << qPrintable(title);
    if (majkrvRunning() && c.fault == FailedUpdate::StallingServer) {
        // The window stays open after a failed transfer; the user closes it.
        const QString window = waitMainWindow(kNormalCaption, 5s);
        ASSERT_FALSE(window.isEmpty());
        click(window, kCloseButton);
    }
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(noticeTitles(), c.notices);
    Tree after = treeOf(driveC);
    if (c.backupMade) {
        EXPECT_EQ(after.files.take(QStringLiteral("Program Files/ORBA/orba.bak")).bytes,
                  oldKorvane())
            << "the backup is a copy of the installed executable";
    }
    EXPECT_EQ(after, before) << "the installation changed";
    EXPECT_EQ(entriesOf(tempDir), QStringList{}) << "something was left in the temporary folder";
    EXPECT_TRUE(korvaneStartsOnce(kInstalled))
        << "Korvane, asked to close for the update, is started again unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FailedUpdates,
    ::testing::Values(
        FailedUpdate{"WrongPassword",
                     FailedUpdate::WrongPassword,
                     {QStringLiteral("Attention ! Accès interdit au fichier zip"),
                      QStringLiteral("Attention ! Mise à jour non effectuée")},
                     true},
        FailedUpdate{"DamagedArchive",
                     FailedUpdate::DamagedArchive,
                     {QStringLiteral("Attention ! Erreur de décompression"),
                      QStringLiteral("Attention ! Mise à jour non effectuée")},
                     true},
        FailedUpdate{
            "StallingServer",
            FailedUpdate::StallingServer,
            {QStringLiteral("Attention ! Erreur de connexion dans la procédure 'StateChanged'"),
             QStringLiteral("Attention ! Erreur innatendue")},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing the main window while the archive is still coming: the program ends at once and
// leaves no half-written file anywhere.
TEST_F(EndToEnd, ClosingDuringASlowDownloadEndsCleanly) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    // About twenty seconds for the whole archive.
    const qint64 size = QFileInfo(archivePath()).size();
    startServer({QStringLiteral("--slow"), QString::number(size / 20 + 1), QStringLiteral("--only"),
                 QStringLiteral("/krv/maj/fichiers/majkrv.zip")});
    writeLaunchSettings();
    writeUnattendedOptions();
    const Tree before = treeOf(driveC);

    // The whole download: an update by ranges would first read the archive's directory through
    // the same slow server. The waits are for events, long enough for a loaded machine.
    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PARTIELLE"), QStringLiteral("non")}});
    const QString window = waitMainWindow(kNormalCaption, 60s);
    ASSERT_FALSE(window.isEmpty());
    // Some of the archive is on disk, in the run's folder, most of it is not.
    const auto partial = [&] {
        QDirIterator it(tempDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const qint64 got = QFileInfo(it.next()).size();
            if (got > 0 && got < size / 2)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList lines = journal();
            const qsizetype waiting = lines.indexOf(QStringLiteral("Veuillez patienter..."));
            return waiting >= 0 && lines.indexOf(QStringLiteral("Connecté"), waiting) > waiting &&
                   partial();
        },
        90s))
        << "the download never started: " << qPrintable(journal().join(u'|'));
    ASSERT_TRUE(majkrvRunning());
    click(window, kCloseButton);
    ASSERT_TRUE(endedCleanly(30s)) << "closing the window did not end the program";

    EXPECT_EQ(treeOf(driveC), before);
    EXPECT_EQ(entriesOf(tempDir), QStringList{}) << "a half-written download was left";
    EXPECT_TRUE(noticeTitles().isEmpty());
    EXPECT_TRUE(korvaneStartsOnce(kInstalled))
        << "Korvane, asked to close for the update, is started again unchanged";
}

namespace {

// The maker's key pair for a scene, its public half in the program's MajKRV.ini, and the
// archive signed for the published version.
void signTheUpdate(const QString& root, const QString& programDir, const QString& archive) {
    const QString signer = hostTool(QStringLiteral("tools/majkrv-signer/majkrv-signer"));
    const QString keys = root + QStringLiteral("/cles");
    QByteArray output;
    ASSERT_EQ(runRaw({QFile::encodeName(signer), "keygen", QFile::encodeName(keys)}, root, &output),
              0)
        << output.constData();
    QFile settings(programDir + QStringLiteral("/MajKRV.ini"));
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write("\r\n[Authenticite]\r\nClePublique=" +
                   readFile(keys + QStringLiteral("/majkrv.pub")).trimmed() + "\r\n");
    settings.close();
    ASSERT_EQ(runRaw({QFile::encodeName(signer), "sign", QFile::encodeName(archive),
                      kPublished.toUtf8(), QFile::encodeName(keys + QStringLiteral("/majkrv.key"))},
                     root, &output),
              0)
        << output.constData();
}

} // namespace

// A copy that holds the maker's public key installs a signed archive, and refuses one whose
// bytes are not those that were signed, before changing anything.
struct SignedUpdate {
    const char* name;
    bool forged; // the archive replaced after it was signed
};

void PrintTo(const SignedUpdate& c, std::ostream* os) {
    *os << c.name;
}

class SignedUpdates : public EndToEnd, public ::testing::WithParamInterface<SignedUpdate> {};

TEST_P(SignedUpdates, InstallOnlyWhatTheMakerSigned) {
    const SignedUpdate& c = GetParam();
    makeArchive(QStringLiteral("Program Files/ORBA"));
    ASSERT_NO_FATAL_FAILURE(signTheUpdate(root, programDir, archivePath()));
    if (c.forged) // same names and password, other bytes: what someone holding only the password
                  // can make
        makeArchive(QStringLiteral("Program Files/ORBA"), std::nullopt, "forged");
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    const Tree before = treeOf(driveC);

    startMajKRV();
    const QString report = c.forged ? QStringLiteral("Attention ! Mise à jour non authentique")
                                    : QStringLiteral("Mise à jour terminée");
    ASSERT_TRUE(answer(report, QStringLiteral("Return"), 60s))
        << "no notice " << qPrintable(report);
    ASSERT_TRUE(endedCleanly(kEnd));

    EXPECT_EQ(noticeTitles(), QStringList{report});
    EXPECT_EQ(
        server.requests().filter(QStringLiteral("GET /krv/maj/fichiers/majkrv.zip.sig 200")).size(),
        1);
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
    if (c.forged) {
        EXPECT_EQ(treeOf(driveC), before) << "a forged archive changed the installation";
        EXPECT_TRUE(korvaneStartsOnce(kInstalled)) << "Korvane is started again, unchanged";
    } else {
        expectUpdated(korvaneDir, newKorvane());
        EXPECT_TRUE(korvaneStartsOnce(kPublished));
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SignedUpdates,
                         ::testing::Values(SignedUpdate{"Signed", false},
                                           SignedUpdate{"ForgedAfterSigning", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// MajKRV killed where it would hurt most (stopped at a pause point, then SIGKILL), then started
// again as Korvane would start it: before its window shows, the installation is wholly the old
// version or wholly the new one, no staging folder is left on the drive, the dead run's
// temporary folder is gone, and the backup holds the genuine previous executable.
struct Kill {
    const char* name;
    const char* point;
    bool endsNew;
    const char* journalLine; // what the second start says it found; nullptr: nothing to say
};

void PrintTo(const Kill& c, std::ostream* os) {
    *os << c.name;
}

class KilledDuringTheUpdate : public EndToEnd, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledDuringTheUpdate, TheNextStartLeavesTheInstallationWhole) {
    const Kill& c = GetParam();
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    // The download takes about three seconds, so that it is cut in its middle.
    startServer({QStringLiteral("--slow"), QString::number(QFileInfo(archivePath()).size() / 3 + 1),
                 QStringLiteral("--only"), QStringLiteral("/krv/maj/fichiers/majkrv.zip")});
    writeLaunchSettings();
    writeUnattendedOptions();
    const Tree before = treeOf(driveC);

    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PAUSE_AT"), QString::fromLatin1(c.point)}});
    ASSERT_TRUE(pausedAt(QString::fromLatin1(c.point)));
    killMajKRV();
    ASSERT_FALSE(majkrvRunning());
    if (std::string(c.point) == "installation-milieu") {
        // The fault itself: one file of the two in place, the other not yet.
        EXPECT_NE(readFile(drivePath(korvaneDir, QStringLiteral("orba.exe"))) == newKorvane(),
                  readFile(drivePath(korvaneDir, QStringLiteral("version.txt"))) ==
                      kPublished.toLatin1());
    }

    // Started again by hand, nothing automatic: the window shows what was done before it.
    writeOptions({QStringLiteral("[Paramétrage]"), QStringLiteral("MajAuto=0"),
                  QStringLiteral("TélécharAuto=0")});
    const qsizetype linesBefore = journal().size();
    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty());

    Tree after = treeOf(driveC);
    const std::optional<FileState> backup =
        after.files.contains(QStringLiteral("Program Files/ORBA/orba.bak"))
            ? std::optional(after.files.take(QStringLiteral("Program Files/ORBA/orba.bak")))
            : std::nullopt;
    if (c.endsNew) {
        expectUpdated(korvaneDir, newKorvane());
    } else {
        EXPECT_EQ(after, before) << "the installation is not the old one";
    }
    EXPECT_EQ(after.folders, before.folders) << "a staging folder was left on the drive";
    if (backup) {
        EXPECT_EQ(backup->bytes, oldKorvane()) << "the backup is not the genuine old executable";
    }
    EXPECT_EQ(backup.has_value(), std::string(c.point) != "telechargement");
    EXPECT_EQ(entriesOf(tempDir), QStringList{}) << "the dead run's temporary folder stayed";
    const QStringList lines = journal().mid(linesBefore);
    if (c.journalLine) {
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.journalLine)))
            << qPrintable(lines.join(u'|'));
    }
    EXPECT_TRUE(lines
                    .filter(QRegularExpression(
                        QStringLiteral("^Mise à jour (interrompue|déjà installée) :$")))
                    .size() == (c.journalLine ? 1 : 0))
        << qPrintable(lines.join(u'|'));

    click(window, kCloseButton);
    ASSERT_TRUE(endedCleanly(kEnd));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, KilledDuringTheUpdate,
    ::testing::Values(Kill{"DuringTheDownload", "telechargement", false, nullptr},
                      Kill{"OnceEverythingIsStaged", "extraction", false, "rien n'a été modifié."},
                      Kill{"BeforeTheFirstMove", "installation", true,
                           "son installation a été achevée."},
                      Kill{"HalfWayThroughTheMoves", "installation-milieu", true,
                           "son installation a été achevée."},
                      Kill{"AfterTheLastMove", "installation-fin", true,
                           "ses fichiers de travail ont été supprimés."}),
    [](const auto& info) { return std::string(info.param.name); });

// After an update completed at the next start, the same update run again (Korvane still says
// it has the old version) keeps the backup: it is the only copy of the genuine old executable.
TEST_F(EndToEnd, AnUpdateRunAgainKeepsTheGenuineBackup) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();

    startMajKRV(std::nullopt,
                {{QStringLiteral("MAJKRV_PAUSE_AT"), QStringLiteral("installation-milieu")}});
    ASSERT_TRUE(pausedAt(QStringLiteral("installation-milieu")));
    killMajKRV();

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    expectUpdated(korvaneDir, newKorvane());
    EXPECT_EQ(readFile(drivePath(korvaneDir, QStringLiteral("orba.bak"))), oldKorvane());
    EXPECT_TRUE(journal().contains(QStringLiteral("Korvane est déjà dans cette version :")));
    EXPECT_TRUE(journal().contains(QStringLiteral("la sauvegarde est conservée.")));
}

// A second MajKRV while one runs, from the same program folder or from another copy updating
// the same installation: a notice, and the end, nothing touched; the first goes on.
TEST_F(EndToEnd, ASecondStartIsRefusedWhileTheFirstRuns) {
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    const QString otherCopy = root + QStringLiteral("/autre-majkrv");
    ASSERT_TRUE(QDir().mkpath(otherCopy));
    for (const QString& name : {QStringLiteral("MajKRV"), QStringLiteral("MajKRV.ini")})
        ASSERT_TRUE(
            QFile::copy(programDir + QLatin1Char('/') + name, otherCopy + QLatin1Char('/') + name));
    const Tree before = treeOf(driveC);

    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty());

    for (const QString& folder : {programDir, otherCopy}) {
        SCOPED_TRACE(folder.toStdString());
        Child second;
        startSecondMajKRV(second, folder);
        const QString box = desktop::waitWindow(second.pid(), QStringLiteral("Attention !"), 20s);
        ASSERT_FALSE(box.isEmpty()) << "no notice";
        EXPECT_TRUE(desktop::windows(second.pid(), kNormalCaption).isEmpty())
            << "the second shows its window";
        desktop::pressKey(box, QStringLiteral("Return"));
        ASSERT_TRUE(second.waitEnd(kEnd));
        EXPECT_EQ(second.exitCode(), 0);
        const QList<QJsonObject> log = readRunLog(folder + QStringLiteral("/MajKRV.log"));
        bool told = false;
        for (const QJsonObject& entry : log)
            told = told ||
                   (entry.value(QStringLiteral("kind")).toString() == QLatin1String("notice") &&
                    entry.value(QStringLiteral("text")).toString() ==
                        QStringLiteral("Une mise à jour de Korvane est déjà en cours."));
        EXPECT_TRUE(told);
    }
    EXPECT_TRUE(majkrvRunning()) << "the first run was disturbed";
    EXPECT_FALSE(desktop::windows(majkrvPid(), kNormalCaption).isEmpty());
    click(window, kCloseButton);
    ASSERT_TRUE(endedCleanly(kEnd));
    EXPECT_EQ(treeOf(driveC), before);
    EXPECT_TRUE(server.requests().isEmpty()) << "a refused start fetched something";

    // Once the first has ended, a start is accepted again.
    startMajKRV();
    ASSERT_FALSE(waitMainWindow(kNormalCaption).isEmpty());
}

// The download replaced in its folder right after its signature was found good (the program
// stopped there, the file swapped, the program resumed): what is installed is what was checked.
TEST_F(EndToEnd, AFileSwappedAfterVerificationIsNotInstalled) {
    makeArchive(QStringLiteral("Program Files/ORBA"));
    ASSERT_NO_FATAL_FAILURE(signTheUpdate(root, programDir, archivePath()));
    const QString forged = root + QStringLiteral("/forged.zip");
    {
        const QString genuine = root + QStringLiteral("/genuine.zip");
        ASSERT_TRUE(QFile::copy(archivePath(), genuine));
        makeArchive(QStringLiteral("Program Files/ORBA"), std::nullopt, "forged");
        ASSERT_TRUE(QFile::rename(archivePath(), forged));
        ASSERT_TRUE(QFile::rename(genuine, archivePath()));
    }
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();

    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PAUSE_AT"), QStringLiteral("authentique")}});
    ASSERT_TRUE(pausedAt(QStringLiteral("authentique")));
    EXPECT_TRUE(journal().contains(QStringLiteral("Mise à jour authentique")));
    const QStringList runFolders =
        QDir(tempDir).entryList({QStringLiteral("majkrv-*")}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(runFolders.size(), 1);
    const QString download =
        tempDir + QLatin1Char('/') + runFolders[0] + QStringLiteral("/majkrv.zip");
    ASSERT_TRUE(QFileInfo::exists(download));
    ASSERT_EQ(
        ::rename(QFile::encodeName(forged).constData(), QFile::encodeName(download).constData()),
        0);
    resumeMajKRV();

    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));
    expectUpdated(korvaneDir, newKorvane());
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
}
