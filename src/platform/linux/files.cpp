/*
 * Wraps Linux file calls: reads and writes through owned descriptors, durable replacement of a
 * file, kind and status queries, renames, and private files and folders. Opening and writing
 * through ReadFile and WriteFile, writeDurably() and the sync functions raise on failure, while
 * readAt() and the functions returning bool, Kind or an optional report through their result.
 * WriteFile::close() does not sync, so content that must survive a crash needs flush() first, and
 * a new name also needs syncFolder() on its folder.
 */
#include "files.h"

#include "files_system.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform::files {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Takes the error number as an argument, so a caller that cleans up first must save errno before
// doing so.
[[noreturn]] void raiseFor(int error) {
    raise(isDiskFull(error) ? err::DiskFull : err::PathFileAccess);
}

// "/data/a.txt" gives "/data". For "/a.txt" the cut is 0, and the root is returned rather than an
// empty text.
QString parentOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? QStringLiteral("/") : path.left(cut);
}

// write() may take fewer bytes than asked: with 10 to write and 4 taken, data moves on by 4 and
// the loop asks for the other 6. An interrupted call is simply repeated, and n == 0 succeeds
// without any call.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        n -= size_t(written);
    }
    return true;
}

// Opens the path with these flags and puts it on disk with `sync` (fsync, syncfs).
void syncOpened(const QString& hostPath, int flags, int (*sync)(int)) {
    const int fd = ::open(native(hostPath).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        raiseFor(errno);
    const bool synced = sync(fd) == 0;
    // Saved before close(), which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (!synced)
        raiseFor(error);
}

} // namespace

// Takes over the descriptor: the destructor closes it, so nobody else may.
ReadFile::ReadFile(intptr_t fd, const QString& path, uint64_t size)
    : m_handle(fd), m_path(path), m_size(size) {}

ReadFile::~ReadFile() {
    ::close(int(m_handle));
}

std::shared_ptr<const ReadFile> ReadFile::opened(const QString& hostPath, bool growing) {
    // Non-blocking so that a fifo in its place cannot hold the open; reads of a regular file
    // are not affected.
    const int fd =
        ::open(native(hostPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        raise(errno == ENOENT || errno == ENOTDIR ? err::FileNotFound : err::PathFileAccess);
    // Checked on the open descriptor, not on the path, so the file tested is the one later read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        raise(err::PathFileAccess);
    }
    // The size is fixed at opening, and readAt() stops there even if the file grows. With
    // `growing` the limit is out of reach, and the end is wherever pread() finds it.
    return std::shared_ptr<const ReadFile>(
        new ReadFile(fd, hostPath, growing ? UINT64_MAX : uint64_t(st.st_size)));
}

// A length of 0 means up to the end of the file. Writing is started but not waited for, so this
// promises nothing about what is on disk.
void ReadFile::startFlush() const {
    ::sync_file_range(int(m_handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Returns the bytes read, 0 at or past the end, or -1 with errno set; the count may be short. With
// m_size 100, offset 90 and n 50, n becomes 10. The early return also keeps m_size - offset from
// wrapping below zero. pread() leaves the descriptor's position alone.
int64_t ReadFile::readAt(uint64_t offset, void* buffer, size_t n) const {
    if (offset >= m_size)
        return 0;
    n = size_t(std::min<uint64_t>(n, m_size - offset));
    for (;;) {
        const ssize_t got = ::pread(int(m_handle), buffer, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

void syncFolder(const QString& hostFolder) {
    syncOpened(hostFolder, O_RDONLY | O_DIRECTORY, ::fsync);
}

void syncFileSystem(const QString& hostPath) {
    syncOpened(hostPath, O_RDONLY, ::syncfs);
}

// Replaces hostPath as a whole: pieces from next(), up to the first empty one, go to a temporary
// file beside it, which is synced and then renamed over it. Being in the same folder keeps the
// rename within one file system, where it is atomic. The sync must come before the rename, or a
// crash could leave the name on incomplete content. If next() throws, the temporary file is
// removed and the old file stays.
void writeDurably(const QString& hostPath, const std::function<QByteArrayView()>& next) {
    const QString temporary =
        hostPath + QStringLiteral(".") + system::randomSuffix() + QStringLiteral(".tmp");
    const int fd =
        ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        raiseFor(errno);
    bool written = true;
    try {
        for (QByteArrayView piece = next(); written && !piece.isEmpty(); piece = next())
            written = writeAll(fd, piece.data(), size_t(piece.size()));
    } catch (...) {
        ::close(fd);
        ::unlink(native(temporary).constData());
        throw;
    }
    written = written && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(native(temporary).constData());
        raiseFor(written ? errno : error);
    }
    if (::rename(native(temporary).constData(), native(hostPath).constData()) != 0) {
        const int renameError = errno;
        ::unlink(native(temporary).constData());
        raiseFor(renameError);
    }
    // The rename itself lasts only once the folder is synced. A failure here raises although the
    // new content already has its name.
    syncFolder(parentOf(hostPath));
}

WriteFile::WriteFile(intptr_t fd, const QString& path) : m_handle(fd), m_path(path) {}

WriteFile::~WriteFile() {
    if (m_handle >= 0)
        ::close(int(m_handle));
}

// The path must be free: O_EXCL refuses an existing file or link. The file stays private to its
// owner until setAttributes() gives it its mode.
std::unique_ptr<WriteFile> WriteFile::create(const QString& hostPath) {
    const int fd = ::open(native(hostPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        raiseFor(errno);
    return std::unique_ptr<WriteFile>(new WriteFile(fd, hostPath));
}

void WriteFile::write(const void* data, size_t n) {
    if (!writeAll(int(m_handle), static_cast<const char*>(data), n))
        raiseFor(errno);
}

void WriteFile::startFlush() {
    // Only a start: what it cannot do now, flush() or the file system's flush does later.
    ::sync_file_range(int(m_handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void WriteFile::setAttributes(uint32_t mode, std::optional<Owner> owner,
                              std::optional<int64_t> modified) {
    if (modified) {
        // The first entry is the access time, left as it is; the second is the modification time,
        // in whole seconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(*modified), 0}};
        ::futimens(int(m_handle), times);
    }
    ::fchmod(int(m_handle), mode_t(mode & 07777));
    if (owner && ::fchown(int(m_handle), owner->user, owner->group) != 0) {
        // Not allowed: the file stays ours.
    }
}

void WriteFile::flush() {
    if (::fsync(int(m_handle)) != 0)
        raiseFor(errno);
}

// The handle becomes -1 before the result is known, so the destructor does not close the same
// number again, which could by then belong to another file. A second call closes -1 and therefore
// raises.
void WriteFile::close() {
    if (::close(int(std::exchange(m_handle, -1))) != 0)
        raiseFor(errno);
}

Status statusOf(const QString& hostPath) {
    struct stat st;
    Status status;
    if (::stat(native(hostPath).constData(), &st) != 0) {
        status.kind = errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
        return status;
    }
    status.kind = S_ISREG(st.st_mode)   ? Kind::File
                  : S_ISDIR(st.st_mode) ? Kind::Folder
                                        : Kind::Other;
    status.mode = uint32_t(st.st_mode & 07777);
    // The owner is filled in only when user or group differs from the process's own, so an empty
    // owner means a file with our ids.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        status.owner = WriteFile::Owner{uint32_t(st.st_uid), uint32_t(st.st_gid)};
    return status;
}

void flushFile(const QString& hostPath) {
    syncOpened(hostPath, O_RDONLY | O_NOFOLLOW, ::fsync);
}

bool rename(const QString& from, const QString& to) {
    return ::rename(native(from).constData(), native(to).constData()) == 0;
}
bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = native(from), target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // Only these two errors lead to the fallback. Others, such as EEXIST for a taken name, are the
    // final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the check and the rename are two steps there.
    struct stat st;
    // lstat() makes a dangling link count as a taken name, and only ENOENT proves that the name is
    // free.
    return ::lstat(target.constData(), &st) != 0 && errno == ENOENT &&
           ::rename(source.constData(), target.constData()) == 0;
}

bool exists(const QString& hostPath) {
    struct stat st;
    return ::lstat(native(hostPath).constData(), &st) == 0;
}

bool isFolder(const QString& hostPath) {
    struct stat st;
    return ::lstat(native(hostPath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links: a link to a folder is a Folder here, but Other for entryKindOf() and not a folder
// for isFolder(), which look at the link itself. A dangling link is Missing here.
Kind kindOf(const QString& hostPath) {
    struct stat st;
    if (::stat(native(hostPath).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

Kind entryKindOf(const QString& hostPath) {
    struct stat st;
    if (::lstat(native(hostPath).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Other;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool namesIgnoreCase() {
    return false;
}

bool removeFolder(const QString& path) {
    return ::rmdir(native(path).constData()) == 0;
}

bool removeFile(const QString& path) {
    return ::unlink(native(path).constData()) == 0;
}

bool inUse(const QString&) {
    return false;
}

bool isOwnImage(const QString&) {
    return false;
}

void setMode(const QString& hostPath, uint32_t mode) {
    ::chmod(native(hostPath).constData(), mode_t(mode));
}

bool setModified(const QString& path, const QDateTime& date) {
    QFile file(path);
    // Setting the times needs ownership, not write access.
    return file.open(QIODevice::ReadOnly) &&
           file.setFileTime(date, QFileDevice::FileModificationTime);
}

bool createPrivateFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = native(path);
    // Created with its final mode, so the content is never readable by others, not even briefly.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fchmod() sets the mode whatever the umask took away at creation.
    bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes.constData(), size_t(bytes.size()));
    written = written && ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(name.constData());
        errno = written ? errno : savedErrno;
        return false;
    }
    return true;
}

// Gives content only for a regular file of the effective user, with no access for group or others
// and at most maxBytes long. Mode 0640 is refused, since 0640 & 077 is 040. An empty file gives an
// empty array, not nullopt.
std::optional<QByteArray> readPrivateFile(const QString& hostPath, qint64 maxBytes) {
    const int fd =
        ::open(native(hostPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<QByteArray> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0 && st.st_size <= maxBytes) {
        QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
        if (::pread(fd, bytes.data(), size_t(bytes.size()), 0) == ssize_t(bytes.size()))
            content = bytes;
    }
    ::close(fd);
    return content;
}

bool makePrivateFolder(const QString& hostPath) {
    const QByteArray path = native(hostPath);
    if (::mkdir(path.constData(), 0700) != 0) {
        // Missing parents are made with ordinary permissions; only the last folder is private.
        if (errno == ENOENT) {
            if (!QDir().mkpath(parentOf(hostPath)) || ::mkdir(path.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // An existing folder: ours, a real folder, and then only ours.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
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

// Exists says only that the name is taken, by anything at all; isOwnFolder() tells whether it is a
// real folder of this user.
system::Made system::makeNewPrivateFolder(const QString& path) {
    if (::mkdir(native(path).constData(), 0700) == 0)
        return Made::Made;
    return errno == EEXIST ? Made::Exists : Made::Failed;
}

bool system::isOwnFolder(const QString& path) {
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

} // namespace platform::files
