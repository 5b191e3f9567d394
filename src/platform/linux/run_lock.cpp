#include "run_lock.h"

#include "files.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray identityOf(const struct stat& folder) {
    return QByteArray::number(qulonglong(folder.st_dev), 16) + '-' +
           QByteArray::number(qulonglong(folder.st_ino), 16);
}

// Read and write for those who may write the folder, nobody else: a read lock, which needs
// only read access, conflicts with the write lock as much as a write lock does.
mode_t modeFor(const struct stat& folder, const struct stat& file) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if ((folder.st_mode & S_IWGRP) && file.st_gid == folder.st_gid)
        mode |= S_IRGRP | S_IWGRP;
    if (folder.st_mode & S_IWOTH)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

enum class Opened { Open, CannotWrite, Refused };

// The lock file in the folder, opened for writing: created when missing, never through a link.
Opened openLockFile(int folderFd, const struct stat& folder, int* fd) {
    *fd = ::openat(folderFd, QFile::encodeName(RunLock::fileName()).constData(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (*fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Opened::CannotWrite
                                                                   : Opened::Refused;
    struct stat file;
    if (::fstat(*fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(*fd);
        return Opened::Refused;
    }
    // Made by this user: the folder owner's and in the folder's group (as far as this user may
    // give it), so that the folder's other writers may open it, and with no access beyond
    // theirs. Another writer's file is left as he made it.
    if (file.st_uid == ::geteuid()) {
        if (file.st_uid != folder.st_uid && ::fchown(*fd, folder.st_uid, folder.st_gid) == 0) {
            file.st_uid = folder.st_uid;
            file.st_gid = folder.st_gid;
        }
        if (file.st_gid != folder.st_gid && ::fchown(*fd, uid_t(-1), folder.st_gid) == 0)
            file.st_gid = folder.st_gid;
        const mode_t mode = modeFor(folder, file);
        if ((file.st_mode & 07777) != mode)
            ::fchmod(*fd, mode);
    }
    return Opened::Open;
}

// A write lock on the whole file, owned by the open file (not the process): a second lock of
// this process through another descriptor is refused like another process's, and closing
// another descriptor of the file does not release it.
RunLock::Result lockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return RunLock::Result::Held;
    return errno == EAGAIN || errno == EACCES ? RunLock::Result::Busy : RunLock::Result::Failed;
}

// The user's own lock file of a folder he cannot write, in a folder that is his alone.
int openPerUserFile(const QByteArray& identity) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/MajKRV/verrous");
    const QString parent = folder.left(folder.lastIndexOf(u'/'));
    if (!files::makePrivateFolder(parent) || !files::makePrivateFolder(folder))
        return -1;
    const QByteArray path = QFile::encodeName(folder) + '/' + identity;
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    struct stat file;
    if (fd >= 0 && (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

RunLock::RunLock(intptr_t fd, QByteArray identity, bool perUser)
    : m_handle(fd), m_identity(std::move(identity)), m_perUser(perUser) {}

RunLock::~RunLock() {
    ::close(int(m_handle)); // the lock goes with the last descriptor of its open file
}

std::unique_ptr<RunLock> RunLock::tryLock(const QString& hostFolder, Result* result) {
    auto tell = [result](Result r) {
        if (result)
            *result = r;
    };
    const int folderFd =
        ::open(QFile::encodeName(hostFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder;
    if (folderFd < 0 || ::fstat(folderFd, &folder) != 0) {
        if (folderFd >= 0)
            ::close(folderFd);
        tell(Result::Failed);
        return nullptr;
    }
    const QByteArray identity = identityOf(folder);
    int fd = -1;
    const Opened opened = openLockFile(folderFd, folder, &fd);
    ::close(folderFd);
    bool perUser = false;
    if (opened == Opened::CannotWrite) {
        fd = openPerUserFile(identity);
        perUser = true;
    }
    if (opened == Opened::Refused || fd < 0) {
        tell(Result::Failed);
        return nullptr;
    }
    const Result locked = lockWhole(fd);
    tell(locked);
    if (locked != Result::Held) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(fd, identity, perUser));
}

bool RunLock::isOn(const QString& hostFolder) const {
    struct stat other;
    return ::stat(QFile::encodeName(hostFolder).constData(), &other) == 0 &&
           S_ISDIR(other.st_mode) && identityOf(other) == m_identity;
}

} // namespace platform
