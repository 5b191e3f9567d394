// Files the update must be sure of, and the locks that tell a live run from a dead one, on
// Linux (files_shared_test.cpp holds what both systems share). The other process of each lock
// case is a real one: flock(1) holding the folder.
#include "files.h"
#include "lock.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace files = platform::files;
using platform::FolderLock;

namespace {

// Another process holding a folder's lock: flock(1), which keeps the lock to itself (-o) while
// its command runs, and is stopped by its process id.
class Holder {
public:
    explicit Holder(const QString& folder) {
        m_process.start(QStringLiteral("flock"),
                        {QStringLiteral("-n"), QStringLiteral("-o"), folder, QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 60")});
        m_process.waitForStarted();
    }
    ~Holder() { stop(); }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // SIGKILL: the lock is released by the system, not by flock(1)
        m_process.waitForFinished();
        if (m_command > 0)
            ::kill(pid_t(m_command), SIGKILL);
    }
    // The command runs once the lock is taken, and tells its process id.
    bool holding() {
        if (!m_process.waitForReadyRead(5000))
            return false;
        m_command = m_process.readLine().trimmed().toLongLong();
        return m_command > 0;
    }

private:
    QProcess m_process;
    qint64 m_command = 0;
};

TEST(ReadFile, ReadsWhatWasOpenedWhateverHappensToThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("majkrv.zip");
    ASSERT_TRUE(writeBytesFile(path, "vérifié"));
    const auto file = files::ReadFile::open(path);
    ASSERT_EQ(file->size(), 9u);

    // Replaced by a rename, as an attacker would: the open file is still the one checked.
    ASSERT_TRUE(writeBytesFile(dir.filePath("autre"), "remplacé, plus long"));
    ASSERT_TRUE(files::rename(dir.filePath("autre"), path));
    EXPECT_EQ(readAll(*file), "vérifié");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(readAll(*file), "vérifié");

    // Reads at offsets, from several threads at once, and nothing past the size it had.
    char c = 0;
    EXPECT_EQ(file->readAt(1, &c, 1), 1);
    EXPECT_EQ(c, '\xC3');
    EXPECT_EQ(file->readAt(9, &c, 1), 0);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (readAll(*file) != "vérifié")
                    ++wrong;
        });
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ReadFile, RefusesWhatIsNoRegularFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("vrai.zip"), "x"));
    ASSERT_TRUE(QFile::link(dir.filePath("vrai.zip"), dir.filePath("lien.zip")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("tube")).constData(), 0600), 0);
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.filePath("absent.zip")); }),
              platform::err::FileNotFound);
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.filePath("lien.zip")); }),
              platform::err::PathFileAccess);
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.path()); }),
              platform::err::PathFileAccess);
    // A fifo is refused without waiting for a writer.
    EXPECT_EQ(runtimeErrorOf([&] { files::ReadFile::open(dir.filePath("tube")); }),
              platform::err::PathFileAccess);
}

// A file written through its handle: made only where nothing is, private until its attributes
// are given, then with the mode, time and owner it was given, and its bytes whole once closed.
TEST(WriteFile, NewOnlyPrivateUntilItsAttributesThenWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nouveau.bin");
    auto file = files::WriteFile::create(path);
    EXPECT_EQ(permissionsOf(path), 0600);
    file->write("abc", 3);
    file->write("def", 3);
    file->startFlush();
    const std::optional<files::WriteFile::Owner> other =
        ::geteuid() == 0 ? std::optional(files::WriteFile::Owner{4321, 4322}) : std::nullopt;
    file->setAttributes(0755, other, 1139313600); // 2006-02-07 12:00 UTC
    file->flush();
    file->close();
    file.reset();
    EXPECT_EQ(readFileBytes(path), "abcdef");
    EXPECT_EQ(permissionsOf(path), 0755);
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1139313600);
    const files::Status status = files::statusOf(path);
    EXPECT_EQ(status.kind, files::Kind::File);
    EXPECT_EQ(status.mode, 0755u);
    if (other) {
        ASSERT_TRUE(status.owner);
        EXPECT_EQ(status.owner->user, 4321u);
        EXPECT_EQ(status.owner->group, 4322u);
    }

    // Never over something already there, a link (even a dangling one) included.
    ASSERT_TRUE(QFile::link(dir.filePath("absent"), dir.filePath("lien")));
    for (const char* taken : {"nouveau.bin", "lien"})
        EXPECT_EQ(runtimeErrorOf([&] { files::WriteFile::create(dir.filePath(taken)); }),
                  platform::err::PathFileAccess)
            << taken;
    EXPECT_EQ(readFileBytes(path), "abcdef");
    EXPECT_EQ(runtimeErrorOf([&] { files::WriteFile::create(dir.filePath("absent/f")); }),
              platform::err::PathFileAccess);
    files::flushFile(path);
    EXPECT_EQ(runtimeErrorOf([&] { files::flushFile(dir.filePath("absent")); }),
              platform::err::PathFileAccess);
}

TEST(Status, KindModeAndOnlyAnotherOwner) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("f"), "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("f")).constData(), 0751), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("f"), dir.filePath("lien")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("d"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("tube")).constData(), 0600), 0);
    const files::Status own = files::statusOf(dir.filePath("f"));
    EXPECT_EQ(own.kind, files::Kind::File);
    EXPECT_EQ(own.mode, 0751u);
    EXPECT_FALSE(own.owner) << "this process's own file has no owner to keep";
    EXPECT_EQ(files::statusOf(dir.filePath("lien")).kind, files::Kind::File);
    EXPECT_EQ(files::statusOf(dir.filePath("d")).kind, files::Kind::Folder);
    EXPECT_EQ(files::statusOf(dir.filePath("tube")).kind, files::Kind::Other);
    EXPECT_EQ(files::statusOf(dir.filePath("absent")).kind, files::Kind::Missing);
    EXPECT_EQ(files::statusOf(dir.filePath("f/sous")).kind, files::Kind::Missing);
}

TEST(PrivateFiles, OnlyAFileOfThisUserThatNoOneElseCanReach) {
    QTemporaryDir dir;
    const QString cle = dir.filePath("cle");
    const struct {
        const char* cas;
        int mode;
        bool lu;
    } cas[] = {
        {"0600", 0600, true},  {"0400", 0400, true},  {"0640", 0640, false}, {"0644", 0644, false},
        {"0666", 0666, false}, {"0604", 0604, false}, {"0610", 0610, false}, {"0601", 0601, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cas);
        ASSERT_TRUE(writeBytesFile(cle, "secret"));
        ASSERT_EQ(::chmod(QFile::encodeName(cle).constData(), mode_t(c.mode)), 0);
        EXPECT_EQ(files::readPrivateFile(cle, 100),
                  c.lu ? std::optional<QByteArray>("secret") : std::nullopt);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(cle).constData(), 0600), 0);
    EXPECT_EQ(files::readPrivateFile(cle, 5), std::nullopt) << "larger than asked";
    ASSERT_TRUE(QFile::link(cle, dir.filePath("lien")));
    EXPECT_EQ(files::readPrivateFile(dir.filePath("lien"), 100), std::nullopt) << "a link";
    EXPECT_EQ(files::readPrivateFile(dir.path(), 100), std::nullopt) << "a folder";
    if (::geteuid() == 0) { // another user's file, 0600
        ASSERT_EQ(::chown(QFile::encodeName(cle).constData(), 65534, 65534), 0);
        EXPECT_EQ(files::readPrivateFile(cle, 100), std::nullopt) << "another user's";
    }
}

TEST(PrivateFiles, FoldersAreMadeOrCorrectedToTheUserAlone) {
    QTemporaryDir dir;
    const QString nouveau = dir.filePath("config/MajKRV");
    ASSERT_TRUE(files::makePrivateFolder(nouveau));
    EXPECT_EQ(permissionsOf(nouveau), 0700);
    ASSERT_EQ(::chmod(QFile::encodeName(nouveau).constData(), 0777), 0);
    ASSERT_TRUE(files::makePrivateFolder(nouveau));
    EXPECT_EQ(permissionsOf(nouveau), 0700) << "an existing folder's mode is corrected";

    ASSERT_TRUE(QFile::link(nouveau, dir.filePath("lien")));
    EXPECT_FALSE(files::makePrivateFolder(dir.filePath("lien")));
    ASSERT_TRUE(writeBytesFile(dir.filePath("fichier"), "x"));
    EXPECT_FALSE(files::makePrivateFolder(dir.filePath("fichier")));
    if (::geteuid() == 0) {
        const QString autre = dir.filePath("autre");
        ASSERT_TRUE(QDir().mkpath(autre));
        ASSERT_EQ(::chown(QFile::encodeName(autre).constData(), 65534, 65534), 0);
        EXPECT_FALSE(files::makePrivateFolder(autre)) << "another user's folder";
    }
}

TEST(FolderLocks, HeldUntilTheProcessEndsHoweverItEnds) {
    QTemporaryDir dir;
    {
        Holder other(dir.path());
        ASSERT_TRUE(other.holding());
        FolderLock::Result why = FolderLock::Result::Held;
        EXPECT_EQ(FolderLock::tryLock(dir.path(), &why), nullptr);
        EXPECT_EQ(why, FolderLock::Result::Busy);
        other.stop();
    }
    FolderLock::Result why = FolderLock::Result::Busy;
    const auto lock = FolderLock::tryLock(dir.path(), &why);
    ASSERT_NE(lock, nullptr) << "the killed process's lock is gone";
    EXPECT_EQ(why, FolderLock::Result::Held);
    EXPECT_TRUE(lock->isOn(dir.path() + "/."));
    EXPECT_FALSE(lock->isOn(QDir::tempPath()));
    // A second lock of this very process on the same folder is refused too.
    EXPECT_EQ(FolderLock::tryLock(dir.path()), nullptr);
    EXPECT_EQ(FolderLock::tryLock(dir.filePath("absent"), &why), nullptr);
    EXPECT_EQ(why, FolderLock::Result::Failed);
}

TEST(LockedFolders, PrivateLockedAndRemovedWithTheirContent) {
    QTemporaryDir dir;
    QString path;
    {
        auto folder = files::LockedFolder::create(dir.path(), "majkrv-");
        path = folder->path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("majkrv-"));
        EXPECT_EQ(permissionsOf(path), 0700);
        EXPECT_EQ(FolderLock::tryLock(path), nullptr) << "locked while it lives";
        ASSERT_TRUE(writeBytesFile(folder->file("a/b.txt"), "x"));
        EXPECT_TRUE(files::LockedFolder::abandoned(dir.path(), "majkrv-").empty());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(runtimeErrorOf([&] { files::LockedFolder::create(dir.filePath("absent"), "x-"); }),
              platform::err::PathNotFound);
}

// A folder a dead run left, as create made it: its lock went with its object.
QString deadRunFolder(const QString& parent) {
    auto folder = files::LockedFolder::create(parent, "majkrv-");
    folder->setAutoRemove(false);
    return folder->path();
}

enum class LookAlike {
    Folder,
    NoMark,
    OtherMark,
    LinkedMark,
    OpenMark,
    Link,
    File,
    OtherUser,
    Live
};

struct LookAlikeCase {
    const char* name;
    LookAlike kind;
};

// What a dead run left (whole or half made) is found, each locked for the finder. Nothing that
// only looks like it is, however near, and nothing of it is touched: a name of another shape
// (a user's "majkrv-notes"), a folder without the run's mark or with another, a mark that is a
// link or that others may read, a link to a dead run's folder, a file, another user's folder,
// a live run's folder.
TEST(LockedFolders, AbandonedAreTheFoldersOfEndedRunsAndNothingElse) {
    QTemporaryDir dir;
    const QString dead = deadRunFolder(dir.path());
    ASSERT_TRUE(writeBytesFile(dead + "/majkrv.zip", "archive"));
    const QString halfMade = deadRunFolder(dir.path());
    const QString halfMadeName = "._" + QFileInfo(halfMade).fileName();
    ASSERT_TRUE(QDir().rename(halfMade, dir.filePath(halfMadeName)));
    const QString mark = dead + "/.majkrv-dossier";
    ASSERT_TRUE(QFileInfo::exists(mark)) << "create marks the folder";
    ASSERT_FALSE(QFileInfo::exists(dir.filePath("majkrv-abcdef")));

    const std::vector<LookAlikeCase> table = {
        {"majkrv-notes", LookAlike::Folder},
        {"majkrv-abcdefg", LookAlike::Folder},
        {"majkrv-ab_def", LookAlike::Folder},
        {"majkrv-", LookAlike::Folder},
        {"Majkrv-abcdef", LookAlike::Folder},
        {"autre-abcdef", LookAlike::Folder},
        {"._majkrv-notes", LookAlike::Folder},
        {"majkrv-nomark", LookAlike::NoMark},
        {"majkrv-autrem", LookAlike::OtherMark},
        {"majkrv-lienmk", LookAlike::LinkedMark},
        {"majkrv-ouvert", LookAlike::OpenMark},
        {"majkrv-lienvd", LookAlike::Link},
        {"majkrv-fichie", LookAlike::File},
        {"majkrv-autreu", LookAlike::OtherUser},
        {"majkrv-vivant", LookAlike::Live},
        // The shape is the whole name: a line feed after it is another name.
        {"majkrv-abcdef\n", LookAlike::Folder},
    };
    std::vector<std::unique_ptr<Holder>> live;
    for (const LookAlikeCase& c : table) {
        const QString path = dir.filePath(c.name);
        const QString itsMark = path + "/.majkrv-dossier";
        switch (c.kind) {
        case LookAlike::Link:
            ASSERT_TRUE(QFile::link(dead, path));
            continue;
        case LookAlike::File:
            ASSERT_TRUE(writeBytesFile(path, "notes"));
            continue;
        case LookAlike::OtherUser:
            if (::geteuid() != 0)
                continue; // giving a folder to another user needs root
            break;
        default:
            break;
        }
        ASSERT_TRUE(writeBytesFile(path + "/notes.txt", "à garder"));
        switch (c.kind) {
        case LookAlike::NoMark:
            break;
        case LookAlike::OtherMark:
            ASSERT_TRUE(writeBytesFile(itsMark, "MajKRV: autre chose\n"));
            ASSERT_EQ(::chmod(QFile::encodeName(itsMark).constData(), 0600), 0);
            break;
        case LookAlike::LinkedMark:
            ASSERT_TRUE(QFile::link(mark, itsMark));
            break;
        case LookAlike::OpenMark:
            ASSERT_TRUE(QFile::copy(mark, itsMark));
            ASSERT_EQ(::chmod(QFile::encodeName(itsMark).constData(), 0644), 0);
            break;
        default:
            ASSERT_TRUE(QFile::copy(mark, itsMark));
            break;
        }
        if (c.kind == LookAlike::OtherUser) {
            for (const QString& p : {path, path + "/notes.txt", itsMark})
                ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
        }
        if (c.kind == LookAlike::Live) {
            live.push_back(std::make_unique<Holder>(path));
            ASSERT_TRUE(live.back()->holding());
        }
    }

    auto found = files::LockedFolder::abandoned(dir.path(), "majkrv-");
    QStringList names;
    for (const auto& f : found)
        names << QFileInfo(f->path()).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{halfMadeName, QFileInfo(dead).fileName()}));
    EXPECT_EQ(FolderLock::tryLock(dead), nullptr) << "locked for the finder";
    for (auto& f : found)
        EXPECT_TRUE(f->remove());
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(halfMadeName)));
    for (const LookAlikeCase& c : table) {
        const QString path = dir.filePath(c.name);
        if (c.kind == LookAlike::OtherUser && ::geteuid() != 0)
            continue;
        if (c.kind == LookAlike::Link)
            EXPECT_TRUE(QFileInfo(path).isSymLink()) << c.name;
        else if (c.kind == LookAlike::File)
            EXPECT_EQ(readFileBytes(path), "notes") << c.name;
        else
            EXPECT_EQ(readFileBytes(path + "/notes.txt"), "à garder") << c.name;
    }
    EXPECT_EQ(files::LockedFolder::made(dir.path(), "majkrv-"),
              QStringList{dir.filePath("majkrv-vivant")})
        << "a live run's folder is one of ours, only not abandoned";
}

} // namespace
