// The locks that tell a live run from a dead one, the folders of a run, and the pause point of
// the tests, on Windows. The other process of each case is a real one: test-platform-child.
#include "files.h"
#include "lock.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <windows.h>

namespace files = platform::files;
using platform::FolderLock;

namespace {

const QString kChild = QStringLiteral(MAJKRV_PLATFORM_CHILD);

// test-platform-child in a mode of its own, stopped by its process id.
class Child {
public:
    Child(const QString& out, const char* variable, const QString& value,
          const QByteArray& pauseAt = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MAJKRV_CHILD_OUT"), QDir::toNativeSeparators(out));
        env.insert(QString::fromLatin1(variable), value);
        if (!pauseAt.isEmpty())
            env.insert(QStringLiteral("MAJKRV_PAUSE_AT"), QString::fromLatin1(pauseAt));
        m_process.setProcessEnvironment(env);
        m_process.start(kChild, {});
        m_process.waitForStarted();
    }
    ~Child() { kill(); }
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // TerminateProcess: nothing of the child's own runs after it
        m_process.waitForFinished();
    }
    bool running() { return m_process.state() != QProcess::NotRunning; }
    bool ended(int ms) { return m_process.waitForFinished(ms); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// What the child wrote, once it has.
QByteArray told(const QString& out) {
    if (!waitUntil([&] { return QFileInfo(out).size() > 0; }, 20000))
        return {};
    QThread::msleep(50);
    return readFileBytes(out);
}

} // namespace

TEST(WindowsFolderLocks, HeldUntilTheProcessEndsHoweverItEnds) {
    QTemporaryDir dir, work;
    const QString out = work.filePath("out.txt");
    {
        Child other(out, "MAJKRV_CHILD_LOCK", QDir::toNativeSeparators(dir.path()));
        ASSERT_EQ(told(out), "held");
        FolderLock::Result why = FolderLock::Result::Held;
        EXPECT_EQ(FolderLock::tryLock(dir.path(), &why), nullptr);
        EXPECT_EQ(why, FolderLock::Result::Busy);
        other.kill();
    }
    FolderLock::Result why = FolderLock::Result::Busy;
    const auto lock = FolderLock::tryLock(dir.path(), &why);
    ASSERT_NE(lock, nullptr) << "the killed process's lock is gone";
    EXPECT_EQ(why, FolderLock::Result::Held);
    EXPECT_TRUE(lock->isOn(dir.path() + "/."));
    EXPECT_TRUE(lock->isOn(QDir::toNativeSeparators(dir.path()).toUpper()));
    EXPECT_FALSE(lock->isOn(work.path()));
    EXPECT_FALSE(lock->isOn(dir.filePath("absent")));
    // A second lock of this very process on the same folder is refused too.
    EXPECT_EQ(FolderLock::tryLock(dir.path()), nullptr);
    EXPECT_EQ(FolderLock::tryLock(dir.filePath("absent"), &why), nullptr);
    EXPECT_EQ(why, FolderLock::Result::Failed);

    // Another process meets this one's lock, by another path of the folder.
    QFile::remove(out);
    Child second(out, "MAJKRV_CHILD_LOCK", QDir::toNativeSeparators(dir.path() + "/."));
    EXPECT_EQ(told(out), "busy");
}

// A folder this user may not write can be locked: nothing is written anywhere to lock it.
TEST(WindowsFolderLocks, AFolderThatCannotBeWrittenIsLockedAllTheSame) {
    QTemporaryDir dir;
    ASSERT_TRUE(SetFileAttributesW(QDir::toNativeSeparators(dir.path()).toStdWString().c_str(),
                                   FILE_ATTRIBUTE_READONLY));
    const auto lock = FolderLock::tryLock(dir.path());
    EXPECT_NE(lock, nullptr);
    EXPECT_TRUE(
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty());
    SetFileAttributesW(QDir::toNativeSeparators(dir.path()).toStdWString().c_str(),
                       FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsLockedFolders, LockedAndRemovedWithTheirContent) {
    QTemporaryDir dir;
    QString path;
    {
        auto folder = files::LockedFolder::create(dir.path(), "majkrv-");
        path = folder->path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("majkrv-"));
        EXPECT_EQ(FolderLock::tryLock(path), nullptr) << "locked while it lives";
        ASSERT_TRUE(writeBytesFile(folder->file("a/b.txt"), "x"));
        EXPECT_TRUE(files::LockedFolder::abandoned(dir.path(), "majkrv-").empty());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(runtimeErrorOf([&] { files::LockedFolder::create(dir.filePath("absent"), "x-"); }),
              platform::err::PathNotFound);
}

// What a dead run left (whole or half made) is found, each locked for the finder. A folder that
// only looks like it is not, and stays as it was: a name of another shape (a user's
// "majkrv-notes"), a folder without the run's mark or with another, a file, a live run's folder.
TEST(WindowsLockedFolders, AbandonedAreTheFoldersOfEndedRunsAndNothingElse) {
    QTemporaryDir dir, work;
    auto made = [&] {
        auto folder = files::LockedFolder::create(dir.path(), "majkrv-");
        folder->setAutoRemove(false);
        return folder->path();
    };
    const QString dead = made();
    const QString halfMade = made();
    const QString halfMadeName = "._" + QFileInfo(halfMade).fileName();
    ASSERT_TRUE(QDir().rename(halfMade, dir.filePath(halfMadeName)));
    const QString mark = dead + "/.majkrv-dossier";
    ASSERT_TRUE(QFileInfo::exists(mark)) << "create marks the folder";
    for (const char* name :
         {"majkrv-notes", "majkrv-abcdefg", "autre-abcdef", "majkrv-nomark", "majkrv-autrem"}) {
        ASSERT_TRUE(writeBytesFile(dir.filePath(name) + "/notes.txt", "à garder"));
        if (QByteArray(name) == "majkrv-autrem") {
            ASSERT_TRUE(writeBytesFile(dir.filePath(name) + "/.majkrv-dossier", "autre chose"));
        } else if (QByteArray(name) != "majkrv-nomark") {
            ASSERT_TRUE(QFile::copy(mark, dir.filePath(name) + "/.majkrv-dossier"));
        }
    }
    ASSERT_TRUE(writeBytesFile(dir.filePath("majkrv-fichie"), "x"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("majkrv-vivant")));
    ASSERT_TRUE(QFile::copy(mark, dir.filePath("majkrv-vivant/.majkrv-dossier")));
    const QString out = work.filePath("out.txt");
    Child vivant(out, "MAJKRV_CHILD_LOCK", QDir::toNativeSeparators(dir.filePath("majkrv-vivant")));
    ASSERT_EQ(told(out), "held");

    auto found = files::LockedFolder::abandoned(dir.path(), "majkrv-");
    QStringList names;
    for (const auto& f : found)
        names << QFileInfo(f->path()).fileName();
    names.sort(Qt::CaseSensitive);
    QStringList expected{halfMadeName, QFileInfo(dead).fileName()};
    expected.sort(Qt::CaseSensitive);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(FolderLock::tryLock(dead), nullptr) << "locked for the finder";
    for (auto& f : found)
        EXPECT_TRUE(f->remove());
    EXPECT_FALSE(QFileInfo::exists(dead));
    for (const char* name :
         {"majkrv-notes", "majkrv-abcdefg", "autre-abcdef", "majkrv-nomark", "majkrv-autrem"})
        EXPECT_EQ(readFileBytes(dir.filePath(name) + "/notes.txt"), "à garder") << name;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("majkrv-fichie")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("majkrv-vivant")));
}

// The pause point stops the whole process, tells the run log, and goes on when the test sets
// its event; a point that is not asked for does not stop.
TEST(WindowsPause, StopsUntilResumedOrKilled) {
    QTemporaryDir work;
    const QString out = work.filePath("out.txt");
    const QString log = work.filePath("MajKRV.log");
    {
        Child child(out, "MAJKRV_CHILD_PAUSE", QStringLiteral("point-b"), "point-a,point-b");
        ASSERT_TRUE(
            waitUntil([&] { return readFileBytes(log).contains("\"point\":\"point-b\""); }, 20000));
        EXPECT_TRUE(readFileBytes(log).contains("\"pid\":" + QByteArray::number(child.pid())));
        EXPECT_FALSE(child.ended(500)) << "stopped";
        EXPECT_FALSE(QFileInfo::exists(out));

        const std::wstring name = L"Local\\MajKRV-continuer-" + std::to_wstring(child.pid());
        const HANDLE continuer = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        ASSERT_NE(continuer, nullptr);
        EXPECT_TRUE(SetEvent(continuer));
        CloseHandle(continuer);
        EXPECT_TRUE(child.ended(20000));
        EXPECT_EQ(readFileBytes(out), "resumed");
    }
    QFile::remove(out);
    QFile::remove(log);
    Child other(out, "MAJKRV_CHILD_PAUSE", QStringLiteral("point-c"), "point-a,point-b");
    EXPECT_TRUE(other.ended(20000));
    EXPECT_EQ(readFileBytes(out), "resumed");
    EXPECT_FALSE(readFileBytes(log).contains("pause"));
}
