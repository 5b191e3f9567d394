// The processes the update waits for: found by the executable they run, watched until they end,
// never taken for a later process of the same number.
#include "process_watch.h"
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <signal.h>

namespace {

// A copy of `sleep` under a name of the test's own, and a script that runs it.
struct Programmes {
    QTemporaryDir dir;
    QString binaire = dir.filePath(QStringLiteral("orba bin.exe"));
    QString script = dir.filePath(QStringLiteral("orba.sh"));
    Programmes() {
        QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), binaire);
        writeBytesFile(script, "#!/bin/sh\nsleep \"$1\"\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    }
};

std::vector<int64_t> trouves(const QString& chemin) {
    return platform::processesRunning(chemin);
}

bool contient(const std::vector<int64_t>& pids, qint64 pid) {
    return std::find(pids.begin(), pids.end(), int64_t(pid)) != pids.end();
}

} // namespace

TEST(ProcessesRunning, FindsWhatRunsTheExecutableOrItsScript) {
    Programmes p;
    QProcess binaire, script, autre;
    binaire.start(p.binaire, {QStringLiteral("30")});
    script.start(QStringLiteral("/bin/sh"), {p.script, QStringLiteral("30")});
    autre.start(QStandardPaths::findExecutable(QStringLiteral("sleep")), {QStringLiteral("30")});
    ASSERT_TRUE(binaire.waitForStarted() && script.waitForStarted() && autre.waitForStarted());

    // /proc shows the program once it has replaced the starter's image.
    EXPECT_TRUE(waitUntil([&] { return contient(trouves(p.binaire), binaire.processId()); }));
    EXPECT_TRUE(waitUntil([&] { return contient(trouves(p.script), script.processId()); }));
    EXPECT_FALSE(contient(trouves(p.binaire), autre.processId())) << "another copy of sleep";
    EXPECT_TRUE(trouves(p.dir.filePath(QStringLiteral("absent.exe"))).empty());
    for (QProcess* q : {&binaire, &script, &autre}) {
        q->kill();
        q->waitForFinished();
    }
    EXPECT_FALSE(contient(trouves(p.binaire), binaire.processId()));
}

TEST(WatchedProcess, RunsUntilItEndsZombieIncluded) {
    Programmes p;
    QProcess programme;
    programme.start(p.binaire, {QStringLiteral("30")});
    ASSERT_TRUE(programme.waitForStarted());
    const auto vu = platform::WatchedProcess::watch(programme.processId());
    ASSERT_TRUE(vu);
    EXPECT_TRUE(vu->running());
    // Ended but not yet reaped by its parent: a zombie runs no more.
    ::kill(pid_t(programme.processId()), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !vu->running(); }));
    programme.waitForFinished();
    EXPECT_FALSE(vu->running());
    EXPECT_EQ(platform::WatchedProcess::watch(programme.processId()), nullptr);
    EXPECT_EQ(platform::WatchedProcess::watch(0), nullptr);
}
