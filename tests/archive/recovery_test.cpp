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
                      KillCase{"journalWritten", "installation", false, false,
                               archive::Recovery::Completed, true},
                      KillCase{"halfTheFilesMoved", "installation-milieu", true, false,
                               archive::Recovery::Completed, true},
                      KillCase{"everyFileMoved", "installation-fin", false, false,
                               archive::Recovery::Completed, true},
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

// The journal says what replaces what: every file of the plan, where the replaced ones wait,
// and only names inside their folders. A journal that says otherwise is not acted on.
TEST_F(Interrupted, TheJournalIsThePlanAndNothingElseIsFollowed) {
    ASSERT_TRUE(stopAt("installation"));
    const QString staging = theStagingFolder();
    kill();
    const QList<QByteArray> lines = readFile(staging + "/journal").split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("journal").toString(),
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

    // A forged line that would move a file out of the installation: the journal is refused,
    // and the staging folder kept as it is.
    QByteArray forged = readFile(staging + "/journal");
    forged += "{\"fichier\":\"../../../dehors.txt\",\"prepare\":\"0/0\"}\n";
    ASSERT_TRUE(writeBytesFile(staging + "/journal", forged));
    const auto recovered = archive::recoverInterrupted(registry);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].outcome, archive::Recovery::Failed);
    EXPECT_EQ(snapshot(dest + "/Program Files/ORBA").count("orba.exe"), 1u);
    EXPECT_EQ(readFile(dest + "/Program Files/ORBA/orba.exe"), "ancien exe");
    EXPECT_FALSE(QFile::exists(root.filePath("dehors.txt")));
    EXPECT_TRUE(QFile::exists(registry)) << "kept for a later look";
}

} // namespace
