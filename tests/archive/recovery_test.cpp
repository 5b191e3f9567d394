// An extraction killed where it would hurt most, in a process of its own (test-archive-extract,
// stopped at a pause point, then SIGKILL), and what a later run makes of what it left: the
// installation wholly old or wholly new, no staging folder, nothing left in the registry.
#include "fixtures.h"
#include "staging.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using fixtures::readFile;
using fixtures::snapshot;
using fixtures::stagingFolders;
using fixtures::writeFile;

namespace {

class Interrupted : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dest = root.filePath("c");
    QString zip = root.filePath("maj.zip");
    QString registry = root.filePath("majkrv/MajKRV.reprise");
    QString programFolder = root.filePath("majkrv");
    fixtures::Snapshot oldTree, newTree;
    QProcess helper;

    void SetUp() override {
        QDir().mkpath(programFolder);
        // The installation after the update, made once to know what "wholly new" is.
        install();
        fixtures::craftArchive(zip, update());
        ASSERT_EQ(runHelper({}), "0");
        newTree = snapshot(dest);
        QDir(dest).removeRecursively();
        install();
        oldTree = snapshot(dest);
        ASSERT_NE(oldTree, newTree);
        QFile::remove(programFolder + "/MajKRV.log");
    }
    void TearDown() override {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished();
        }
    }

    void install() {
        const QDateTime date(QDate(2004, 1, 1), QTime(1, 2, 3));
        writeFile(dest + "/Program Files/ORBA/orba.exe", "ancien exe", date, 0755);
        writeFile(dest + "/Program Files/ORBA/lisez-moi.txt", "ancien texte", date);
        writeFile(dest + "/Program Files/ORBA/garde.txt", "garder", date);
    }
    static QJsonArray update() {
        return {
            QJsonObject{{"name", "Program Files/ORBA/orba.exe"}, {"data", "nouvel exe"}},
            QJsonObject{{"name", "Program Files/ORBA/lisez-moi.txt"}, {"data", "nouveau texte"}},
            QJsonObject{{"name", "Program Files/ORBA/Aide/page.htm"}, {"data", "page"}},
            QJsonObject{{"name", "Program Files/ORBA/Aide/plan.htm"}, {"data", "plan"}}};
    }

    QByteArray runHelper(const QByteArray& pauseAt) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MAJKRV_PAUSE_AT", QString::fromLatin1(pauseAt));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MAJKRV_BINARY_DIR "/tests/archive/test-archive-extract"),
                {zip, dest, registry, programFolder});
        p.waitForFinished(60000);
        return p.readAllStandardOutput().trimmed();
    }

    // Starts the helper and waits until it has stopped itself at the point.
    ::testing::AssertionResult stopAt(const char* point) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MAJKRV_PAUSE_AT", QString::fromLatin1(point));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(MAJKRV_BINARY_DIR "/tests/archive/test-archive-extract"),
                     {zip, dest, registry, programFolder});
        if (!helper.waitForStarted())
            return ::testing::AssertionFailure() << "the helper does not start";
        const QString stat = QStringLiteral("/proc/%1/stat").arg(helper.processId());
        for (int i = 0; i < 1000; ++i) {
            if (readFile(programFolder + "/MajKRV.log")
                    .contains("\"point\":\"" + QByteArray(point)) &&
                readFile(stat).split(' ').value(2) == "T")
                return ::testing::AssertionSuccess();
            if (helper.state() == QProcess::NotRunning)
                return ::testing::AssertionFailure() << "ended without stopping at " << point
                                                     << ": " << helper.readAll().toStdString();
            QThread::msleep(10);
        }
        return ::testing::AssertionFailure() << "never stopped at " << point;
    }
    void kill() {
        ::kill(pid_t(helper.processId()), SIGKILL);
        helper.waitForFinished();
    }
    QString theStagingFolder() {
        const QStringList found = stagingFolders(dest);
        return found.size() == 1 ? dest + "/" + found[0] : QString();
    }
    // Lets the stopped helper go on and returns what it printed.
    QByteArray resume() {
        ::kill(pid_t(helper.processId()), SIGCONT);
        helper.waitForFinished(60000);
        return helper.readAllStandardOutput().trimmed();
    }
    QString orba() const { return dest + "/Program Files/ORBA"; }
};

struct KillCase {
    const char* name;
    const char* point;
    bool mixedWhenKilled; // the installation half old, half new at that moment
    bool rollingBack;     // the run had begun putting the old files back
    archive::Recovery outcome;
    bool endsNew;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledAt : public Interrupted, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledAt, ALaterRunLeavesItWhollyOldOrWhollyNew) {
    const KillCase& c = GetParam();
    ASSERT_TRUE(stopAt(c.point));
    const QString staging = theStagingFolder();
    ASSERT_FALSE(staging.isEmpty()) << stagingFolders(dest).join(u'|').toStdString();
    EXPECT_EQ(QFileInfo(staging).dir().path(), dest + "/Program Files/ORBA");
    kill();

    const bool mixed = readFile(dest + "/Program Files/ORBA/orba.exe") == "nouvel exe" &&
                       !QFile::exists(dest + "/Program Files/ORBA/Aide/page.htm");
    EXPECT_EQ(mixed, c.mixedWhenKilled);
    if (c.rollingBack) {
        ASSERT_TRUE(writeBytesFile(staging + "/etat", "annulation"));
    }

    const std::vector<archive::Recovered> recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, c.outcome);
    EXPECT_EQ(recovered[0].folder, dest + "/Program Files/ORBA");
    EXPECT_EQ(snapshot(dest), c.endsNew ? newTree : oldTree);
    EXPECT_EQ(stagingFolders(dest), QStringList{});
    EXPECT_FALSE(QFile::exists(registry)) << "the registry keeps nothing once all is done";
    // Nothing more to do the next time.
    EXPECT_TRUE(archive::recoverInterrupted(registry).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KilledAt,
    ::testing::Values(KillCase{"stagedNothingMoved", "extraction", false, false,
                               archive::Recovery::Discarded, false},
                      KillCase{"planWritten", "installation", false, false,
                               archive::Recovery::Completed, true},
                      KillCase{"halfTheFilesMoved", "installation-milieu", true, false,
                               archive::Recovery::Completed, true},
                      // Every file moved, the commit not said done: the leftovers go.
                      KillCase{"everyFileMoved", "installation-fin", false, false,
                               archive::Recovery::Cleaned, true},
                      KillCase{"halfMovedWhileRollingBack", "installation-milieu", true, true,
                               archive::Recovery::RolledBack, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that is only stopped still holds its staging folder: nothing of it is touched until it
// has really ended.
TEST_F(Interrupted, ALiveRunsStagingIsLeftAlone) {
    ASSERT_TRUE(stopAt("installation-milieu"));
    const fixtures::Snapshot stopped = snapshot(root.path());

    EXPECT_TRUE(archive::recoverInterrupted(registry).empty());
    EXPECT_EQ(snapshot(root.path()), stopped);

    kill();
    const auto recovered = archive::recoverInterrupted(registry);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Completed);
    EXPECT_EQ(snapshot(dest), newTree);
}

// The plan says what replaces what: every file, where the replaced ones wait, and only names
// inside their folders. A plan that says otherwise is not acted on.
TEST_F(Interrupted, ThePlanIsFollowedAndNothingElse) {
    ASSERT_TRUE(stopAt("installation"));
    const QString staging = theStagingFolder();
    kill();
    const QList<QByteArray> lines = readFile(staging + "/plan").split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("plan").toString(),
              "majkrv-installation");
    QStringList targets, replaced;
    for (const QByteArray& line : lines.mid(1)) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("dossier"))
            targets << "dossier " + o.value("dossier").toString();
        if (o.contains("fichier"))
            targets << o.value("fichier").toString();
        if (o.contains("ancien"))
            replaced << o.value("fichier").toString();
    }
    EXPECT_EQ(targets, (QStringList{"orba.exe", "lisez-moi.txt", "dossier Aide", "Aide/page.htm",
                                    "Aide/plan.htm"}));
    EXPECT_EQ(replaced, (QStringList{"orba.exe", "lisez-moi.txt"}));

    // A forged line that would move a file out of the installation: the plan is refused,
    // and the staging folder kept as it is.
    QByteArray forged = readFile(staging + "/plan");
    forged += "{\"fichier\":\"../../../dehors.txt\",\"prepare\":\"0/0\"}\n";
    ASSERT_TRUE(writeBytesFile(staging + "/plan", forged));
    const auto recovered = archive::recoverInterrupted(registry);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Failed);
    EXPECT_EQ(snapshot(dest + "/Program Files/ORBA").count("orba.exe"), 1u);
    EXPECT_EQ(readFile(dest + "/Program Files/ORBA/orba.exe"), "ancien exe");
    EXPECT_FALSE(QFile::exists(root.filePath("dehors.txt")));
    EXPECT_TRUE(QFile::exists(registry)) << "kept for a later look";
}

// What a dead run's state file says, or its missing plan, decides nothing on its own: where
// each file is comes from the disk, against the plan, and the installation ends wholly old or
// wholly new whatever the state file was made to say.
struct LyingCase {
    const char* name;
    const char* point;
    const char* state; // written in place of the state file; nullptr: the file removed
    bool planRemoved;
    archive::Recovery outcome;
    bool endsNew;
};

void PrintTo(const LyingCase& c, std::ostream* os) {
    *os << c.name;
}

class Lying : public Interrupted, public ::testing::WithParamInterface<LyingCase> {};

TEST_P(Lying, TheDiskDecidesAndTheInstallationEndsWhole) {
    const LyingCase& c = GetParam();
    ASSERT_TRUE(stopAt(c.point));
    const QString staging = theStagingFolder();
    ASSERT_FALSE(staging.isEmpty());
    kill();
    if (c.state) {
        ASSERT_TRUE(writeBytesFile(staging + "/etat", c.state));
    } else {
        QFile::remove(staging + "/etat");
    }
    if (c.planRemoved) {
        ASSERT_TRUE(QFile::remove(staging + "/plan"));
    }

    const std::vector<archive::Recovered> recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, c.outcome);
    EXPECT_EQ(snapshot(dest), c.endsNew ? newTree : oldTree);
    EXPECT_EQ(stagingFolders(dest), QStringList{});
    EXPECT_FALSE(QFile::exists(registry));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lying,
    ::testing::Values(LyingCase{"nothingMovedSaysDone", "installation", "termine", false,
                                archive::Recovery::Completed, true},
                      LyingCase{"halfMovedSaysDone", "installation-milieu", "termine", false,
                                archive::Recovery::Completed, true},
                      LyingCase{"halfMovedStateRemoved", "installation-milieu", nullptr, false,
                                archive::Recovery::Completed, true},
                      LyingCase{"halfMovedStateGarbage", "installation-milieu", "\x01n'importe",
                                false, archive::Recovery::Completed, true},
                      LyingCase{"allMovedStateRemoved", "installation-fin", nullptr, false,
                                archive::Recovery::Cleaned, true},
                      LyingCase{"allMovedSaysRollingBack", "installation-fin", "annulation", false,
                                archive::Recovery::RolledBack, false},
                      LyingCase{"noPlanYetSaysDone", "extraction", "termine", false,
                                archive::Recovery::Discarded, false},
                      LyingCase{"planRemovedBeforeAnyMove", "installation", "termine", true,
                                archive::Recovery::Discarded, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The plan gone once files have moved: what says where the replaced files go is
// lost, so nothing is removed. The old files stay in the staging folder, and the recovery says
// it failed.
TEST_F(Interrupted, APlanGoneAfterTheFirstMovesKeepsTheReplacedFiles) {
    ASSERT_TRUE(stopAt("installation-milieu"));
    const QString staging = theStagingFolder();
    kill();
    ASSERT_TRUE(QFile::remove(staging + "/plan"));
    ASSERT_TRUE(writeBytesFile(staging + "/etat", "termine"));

    const auto recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Failed);
    QStringList kept;
    QDirIterator it(staging, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        kept << readFile(it.next());
    EXPECT_TRUE(kept.contains("ancien exe")) << kept.join(u'|').toStdString();
    EXPECT_TRUE(kept.contains("ancien texte")) << kept.join(u'|').toStdString();
    EXPECT_TRUE(QFile::exists(registry)) << "kept for a later look";
}

// A staging folder an earlier version left, whose plan has its former name and head: its commit
// is completed all the same, and the staging folder goes.
TEST_F(Interrupted, APlanOfAnEarlierVersionIsStillFollowed) {
    ASSERT_TRUE(stopAt("installation-milieu"));
    const QString staging = theStagingFolder();
    kill();
    QByteArray plan = readFile(staging + "/plan");
    ASSERT_TRUE(plan.startsWith("{\"format\":1,\"plan\":\"majkrv-installation\"}\n"));
    plan.replace(0, plan.indexOf('\n'), "{\"format\":1,\"journal\":\"majkrv-installation\"}");
    ASSERT_TRUE(QFile::remove(staging + "/plan"));
    ASSERT_TRUE(writeBytesFile(staging + "/journal", plan));

    const auto recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Completed);
    EXPECT_EQ(snapshot(dest), newTree);
    EXPECT_TRUE(stagingFolders(dest).isEmpty());
}

// A link planted in the installation (or in the staging folder) between the crash and the next
// start is never gone through: nothing outside is written or removed, and the recovery says it
// failed, leaving everything for a later look.
struct LinkCase {
    const char* name;
    const char* point;
    bool rollingBack;
    // Plants the link; `outside` is a folder out of the installation.
    void (*plant)(const QString& orba, const QString& staging, const QString& outside);
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedLink : public Interrupted, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLink, IsNeverFollowed) {
    const LinkCase& c = GetParam();
    const QString outside = root.filePath("dehors");
    writeFile(outside + "/page.htm", "page de quelqu'un d'autre");
    writeFile(outside + "/secret.txt", "secret");
    ASSERT_TRUE(stopAt(c.point));
    const QString staging = theStagingFolder();
    ASSERT_FALSE(staging.isEmpty());
    kill();
    if (c.rollingBack) {
        ASSERT_TRUE(writeBytesFile(staging + "/etat", "annulation"));
    }
    c.plant(orba(), staging, outside);
    const fixtures::Snapshot outsideBefore = snapshot(outside);

    const auto recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Failed);
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_TRUE(QFileInfo::exists(staging)) << "kept, with the old files";
    EXPECT_TRUE(QFile::exists(registry)) << "kept for a later look";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLink,
    ::testing::Values(
        LinkCase{"newFolderIsALinkOut", "installation-milieu", false,
                 [](const QString& orba, const QString&, const QString& outside) {
                     ASSERT_TRUE(QFile::link(outside, orba + "/Aide"));
                 }},
        LinkCase{"newFolderIsALinkOutWhileRollingBack", "installation-milieu", true,
                 [](const QString& orba, const QString&, const QString& outside) {
                     ASSERT_TRUE(QFile::link(outside, orba + "/Aide"));
                 }},
        LinkCase{"replacedFileIsALinkOut", "installation", false,
                 [](const QString& orba, const QString&, const QString& outside) {
                     ASSERT_TRUE(QFile::remove(orba + "/orba.exe"));
                     ASSERT_TRUE(QFile::link(outside + "/secret.txt", orba + "/orba.exe"));
                 }},
        LinkCase{"movedFileIsALinkOutWhileRollingBack", "installation-milieu", true,
                 [](const QString& orba, const QString&, const QString& outside) {
                     ASSERT_TRUE(QFile::remove(orba + "/orba.exe"));
                     ASSERT_TRUE(QFile::link(outside + "/secret.txt", orba + "/orba.exe"));
                 }},
        LinkCase{"stagingShardIsALinkOut", "installation", false,
                 [](const QString&, const QString& staging, const QString& outside) {
                     // The shard where the replaced orba.exe is to wait.
                     QString shard;
                     for (const QByteArray& line : readFile(staging + "/plan").split('\n')) {
                         const QJsonObject o = QJsonDocument::fromJson(line).object();
                         if (o.value("fichier").toString() == "orba.exe")
                             shard = o.value("ancien").toString().section('/', 0, 0);
                     }
                     ASSERT_FALSE(shard.isEmpty());
                     ASSERT_TRUE(QDir().rename(staging + "/" + shard, outside + "/shard"));
                     ASSERT_TRUE(QFile::link(outside + "/shard", staging + "/" + shard));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk once every file is in place: the commit does not say the installation is as it
// was (it is not), keeps its staging folder, and the next start only removes it.
TEST_F(Interrupted, AFailureAfterTheLastMoveLeavesTheNewVersionAndTheNextStartCleansUp) {
    ASSERT_TRUE(stopAt("installation-fin"));
    const QString staging = theStagingFolder();
    // The state file cannot be written: a folder holds its name.
    ASSERT_TRUE(QDir().mkpath(staging + "/etat/plein"));
    EXPECT_EQ(resume(), "0");
    EXPECT_EQ(snapshot(dest).count("Program Files/ORBA/orba.exe"), 1u);
    EXPECT_EQ(readFile(orba() + "/orba.exe"), "nouvel exe");
    EXPECT_EQ(readFile(orba() + "/Aide/page.htm"), "page");
    ASSERT_TRUE(QFileInfo::exists(staging)) << "its cleanup is left to the next start";

    const auto recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    // Nothing was left to move: the start says that only the leftovers went.
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Cleaned);
    EXPECT_EQ(snapshot(dest), newTree);
    EXPECT_EQ(stagingFolders(dest), QStringList{});
    EXPECT_FALSE(QFile::exists(registry));
}

// Only what a run made is touched: in a registered folder, folders that merely look like a
// staging folder stay as they are; a registry entry that is no plain folder (a link, a file, a
// path that climbs) is dropped and left alone, one not there now is kept for later.
TEST_F(Interrupted, OnlyItsOwnStagingFoldersAndPlainRegisteredFoldersAreTouched) {
    ASSERT_TRUE(stopAt("installation-milieu"));
    const QString staging = theStagingFolder();
    kill();
    const QString mark = staging + "/.majkrv-dossier";
    ASSERT_TRUE(QFile::exists(mark));
    // Look-alikes beside the genuine one, each with a plan that would move files.
    const QByteArray plan = readFile(staging + "/plan");
    for (const char* name : {".majkrv-notes", ".majkrv-abcdef", ".majkrv-sansmq"}) {
        const QString path = orba() + "/" + name;
        writeFile(path + "/plan", plan);
        if (QByteArray(name) != ".majkrv-sansmq") {
            ASSERT_TRUE(QFile::copy(mark, path + "/.majkrv-dossier"));
        }
        if (QByteArray(name) == ".majkrv-abcdef") {
            ASSERT_TRUE(writeBytesFile(path + "/.majkrv-dossier", "autre chose"));
        }
    }
    // Registered folders that are no plain folder, each holding a dead run's staging folder
    // (a copy of the genuine one).
    const QString elsewhere = root.filePath("ailleurs");
    QProcess::execute("cp", {"-a", orba(), elsewhere});
    ASSERT_TRUE(QFile::link(elsewhere, root.filePath("lien")));
    writeFile(root.filePath("fichier"), "x");
    const QString absent = root.filePath("cle-absente");
    QByteArray list = readFile(registry);
    for (const QString& entry : {root.filePath("lien"), root.filePath("fichier"), absent,
                                 elsewhere + "/../ailleurs", QStringLiteral("relatif/ORBA")})
        list += entry.toUtf8() + "\n";
    ASSERT_TRUE(writeBytesFile(registry, list));
    const fixtures::Snapshot elsewhereBefore = snapshot(elsewhere);
    const fixtures::Snapshot lookAlikes = snapshot(orba() + "/.majkrv-notes");

    const auto recovered = archive::recoverInterrupted(registry);

    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].folder, orba());
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Completed);
    EXPECT_EQ(readFile(orba() + "/orba.exe"), "nouvel exe");
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_EQ(snapshot(orba() + "/.majkrv-notes"), lookAlikes);
    EXPECT_TRUE(QFile::exists(orba() + "/.majkrv-abcdef/plan"));
    EXPECT_TRUE(QFile::exists(orba() + "/.majkrv-sansmq/plan"));
    EXPECT_EQ(snapshot(elsewhere), elsewhereBefore);
    EXPECT_EQ(readFile(registry), absent.toUtf8() + "\n")
        << "only the folder not there now stays listed";
}

} // namespace
