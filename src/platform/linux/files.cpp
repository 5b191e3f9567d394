#include "files.h"

#include "runtime_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

Kind kindOf(const QString& hostPath) {
    struct stat st;
    if (::stat(native(hostPath), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

bool exists(const QString& hostPath) {
    struct stat st;
    return ::lstat(native(hostPath), &st) == 0;
}

bool makeFolder(const QString& path, uint32_t unixMode) {
    return ::mkdir(native(path), mode_t(unixMode)) == 0;
}

bool removeFolder(const QString& path) {
    return ::rmdir(native(path)) == 0;
}

bool removeFile(const QString& path) {
    return ::unlink(native(path)) == 0;
}

bool rename(const QString& from, const QString& to) {
    return ::rename(native(from), native(to)) == 0;
}

bool inUse(const QString&) {
    return false;
}

void setMode(const QString& path, uint32_t unixMode) {
    ::chmod(native(path), mode_t(unixMode));
}

void copyOwnerAndMode(const QString& from, const QString& to) {
    struct stat st;
    const QByteArray target = native(to);
    if (::stat(native(from), &st) != 0)
        return;
    ::chmod(target, st.st_mode & 07777);
    if (::chown(target, st.st_uid, st.st_gid) != 0) {
        // Not the owner: the file stays ours, with the old permissions.
    }
}

bool setModified(const QString& path, const QDateTime& date) {
    QFile file(path);
    // Setting the times needs ownership, not write access.
    return file.open(QIODevice::ReadOnly) &&
           file.setFileTime(date, QFileDevice::FileModificationTime);
}

bool flushData(int fd) {
    return ::fdatasync(fd) == 0;
}

void syncFileSystem(const QString& hostFolder) {
    const int fd = ::open(native(hostFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        raise(isDiskFull(error) ? err::DiskFull : err::PathFileAccess);
}

bool createPrivateFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = native(path);
    // Created with its final mode, so the content is never readable by others, not even briefly.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        written = n > 0;
        done += written ? n : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(name.constData());
        errno = written ? errno : savedErrno;
        return false;
    }
    return true;
}

int lastError() {
    return errno;
}

void clearLastError() {
    errno = 0;
}

bool isDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

} // namespace platform::files
