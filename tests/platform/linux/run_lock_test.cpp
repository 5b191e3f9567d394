// The run lock on Linux: held against every other run of those who may write the folder until
// the holder ends however it ends, out of reach of those who may only read it.

#include "run_lock.h"

#include "run_lock_holder.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using platform::RunLock;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QString lockFile(const QTemporaryDir& dir) {
    return dir.filePath(RunLock::fileName());
}

TEST(RunLocks, HeldUntilTheHolderEndsHoweverItEnds) {
    QTemporaryDir dir;
    {
        RunLockHolder other(dir.path());
        ASSERT_TRUE(other.ready());
        RunLock::Result why = RunLock::Result::Held;
        EXPECT_EQ(RunLock::tryLock(dir.path(), &why), nullptr);
        EXPECT_EQ(why, RunLock::Result::Busy);
        other.stop();
    }
    RunLock::Result why = RunLock::Result::Busy;
    const auto lock = RunLock::tryLock(dir.path(), &why);
    ASSERT_NE(lock, nullptr) << "the killed process's lock is gone";
    EXPECT_EQ(why, RunLock::Result::Held);
    EXPECT_FALSE(lock->isPerUser());
    EXPECT_TRUE(lock->isOn(dir.path() + "/."));
    EXPECT_FALSE(lock->isOn(QDir::tempPath()));
    // A second lock of this very process is refused too, and the first outlives a descriptor
    // of its file opened and closed elsewhere in the process.
    EXPECT_EQ(RunLock::tryLock(dir.path()), nullptr);
    {
        QFile other(lockFile(dir));
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    }
    RunLockHolder child(dir.path());
    EXPECT_FALSE(child.ready()) << "released by closing another descriptor";
    EXPECT_EQ(RunLock::tryLock(dir.filePath("absent"), &why), nullptr);
    EXPECT_EQ(why, RunLock::Result::Failed);
}

// The lock file grants read and write as the folder grants write, and no more.
TEST(RunLocks, TheLockFileIsOpenToTheFoldersWritersAlone) {
    struct Case {
        mode_t folder;
        mode_t file;
    };
    for (const Case c : {Case{0755, 0600}, Case{0775, 0660}, Case{0777, 0666}, Case{0700, 0600},
                         Case{01777, 0666}}) {
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), c.folder), 0);
        {
            const auto lock = RunLock::tryLock(dir.path());
            ASSERT_NE(lock, nullptr);
        }
        EXPECT_EQ(modeOf(lockFile(dir)) & 07777, c.file) << std::oct << c.folder;
        // One that was made wider is narrowed by its owner.
        ASSERT_EQ(::chmod(QFile::encodeName(lockFile(dir)).constData(), 0666), 0);
        EXPECT_NE(RunLock::tryLock(dir.path()), nullptr);
        EXPECT_EQ(modeOf(lockFile(dir)) & 07777, c.file) << std::oct << c.folder;
    }
}

// Under the lock file's name, only a regular file is used: a link (even to a good lock file),
// a folder or a pipe is refused, and nothing is written through the link.
TEST(RunLocks, ALinkOrAnythingButARegularFileIsRefused) {
    for (const char* kind : {"link", "dangling", "folder", "fifo"}) {
        QTemporaryDir dir, elsewhere;
        const QByteArray name = QFile::encodeName(lockFile(dir));
        const QString target = elsewhere.filePath("cible");
        const std::string k = kind;
        if (k == "link") {
            ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        } else if (k == "dangling") {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        } else if (k == "folder") {
            ASSERT_EQ(::mkdir(name.constData(), 0700), 0);
        } else {
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        }
        RunLock::Result why = RunLock::Result::Held;
        EXPECT_EQ(RunLock::tryLock(dir.path(), &why), nullptr) << kind;
        EXPECT_EQ(why, RunLock::Result::Failed) << kind;
        EXPECT_EQ(QFileInfo::exists(target), k == "link") << kind << ": made through the link";
    }
}

// A user who may only read the folder takes what he can (the old folder lock, locks on the lock
// file he opens for reading, his own run lock): the runs of those who may write it go on.
TEST(RunLocks, AUserWhoMayOnlyReadTheFolderBlocksNoRun) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    for (const bool fileExists : {false, true}) {
        if (fileExists) {
            ASSERT_NE(RunLock::tryLock(dir.path()), nullptr);
        }
        RunLockHolder squatter(dir.path(), RunLockHolder::As::Squatter);
        ASSERT_TRUE(squatter.ready());
        EXPECT_TRUE(squatter.perUser()) << "his own lock, since he cannot write the folder";
        RunLock::Result why = RunLock::Result::Busy;
        const auto lock = RunLock::tryLock(dir.path(), &why);
        EXPECT_NE(lock, nullptr) << "lock file there before: " << fileExists;
        EXPECT_EQ(why, RunLock::Result::Held);
    }
}

// Made by root in another user's folder, the lock file is that user's: his runs take it.
TEST(RunLocks, MadeByRootTheLockFileIsTheFolderOwners) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
    ASSERT_NE(RunLock::tryLock(dir.path()), nullptr);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(lockFile(dir)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    RunLockHolder owner(dir.path(), RunLockHolder::As::RunOfNobody);
    EXPECT_TRUE(owner.ready()) << "the folder's owner holds the lock, not one of his own";
    EXPECT_EQ(RunLock::tryLock(dir.path()), nullptr);
}

// A user who cannot write the folder (a program installed read-only) still keeps out his own
// second run, with a lock in his own data folder.
TEST(RunLocks, AFolderTheUserCannotWriteIsLockedForHimAlone) {
    QTemporaryDir dir, data;
    ScopedEnv xdg("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString folder = dir.filePath("programme");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Permissions do not stop root: for him, a read-only file system.
    const bool mounted = ::geteuid() == 0;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
    });
    if (mounted) {
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("ro,size=1m"), QStringLiteral("tmpfs"), folder}) != 0)
            GTEST_SKIP() << "mount -t tmpfs refused";
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    {
        RunLock::Result why = RunLock::Result::Failed;
        const auto lock = RunLock::tryLock(folder, &why);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(why, RunLock::Result::Held);
        EXPECT_TRUE(lock->isPerUser());
        EXPECT_TRUE(lock->isOn(folder));
        EXPECT_EQ(modeOf(data.filePath("MajKRV/verrous")) & 0777, 0700u);
        EXPECT_EQ(RunLock::tryLock(folder, &why), nullptr);
        EXPECT_EQ(why, RunLock::Result::Busy);
        RunLockHolder other(folder);
        EXPECT_FALSE(other.ready());
    }
    EXPECT_NE(RunLock::tryLock(folder), nullptr) << "released with its holder";
    if (::geteuid() != 0)
        ::chmod(QFile::encodeName(folder).constData(), 0755);
}

} // namespace
