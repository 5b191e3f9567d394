#include "lock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FolderLock::FolderLock(intptr_t fd, QByteArray identity)
    : m_handle(fd), m_identity(std::move(identity)) {}

FolderLock::~FolderLock() {
    ::close(int(m_handle)); // the lock goes with the last descriptor of its open file
}

std::unique_ptr<FolderLock> FolderLock::tryLock(const QString& hostFolder, Result* result) {
    auto tell = [result](Result r) {
        if (result)
            *result = r;
    };
    const int fd =
        ::open(QFile::encodeName(hostFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        tell(Result::Failed);
        return nullptr;
    }
    // flock() locks belong to the open file: a second one of this process on the same folder,
    // through another descriptor, is refused like another process's.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        tell(error == EWOULDBLOCK ? Result::Busy : Result::Failed);
        return nullptr;
    }
    tell(Result::Held);
    return std::unique_ptr<FolderLock>(new FolderLock(fd, {}));
}

bool FolderLock::isOn(const QString& hostFolder) const {
    struct stat mine, other;
    return ::fstat(int(m_handle), &mine) == 0 &&
           ::stat(QFile::encodeName(hostFolder).constData(), &other) == 0 &&
           mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

} // namespace platform
