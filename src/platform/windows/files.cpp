#include "files.h"

#include "files_system.h"
#include "runtime_error.h"
#include "security.h"
#include "wide.h"

#include <QDir>
#include <QDirIterator>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <utility>

namespace platform::files {

using windows::PrivateSecurity;
using windows::wide;

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Does not return, so callers can treat the line after it as the success path. Pass a code saved
// before any cleanup: CloseHandle or DeleteFileW may replace the thread's last error.
[[noreturn]] void raiseFor(DWORD error) {
    raise(isDiskFull(int(error)) ? err::DiskFull : err::PathFileAccess);
}

// Cuts at the last forward slash, so "C:/data/a.ini" gives "C:/data". A path with no slash, or
// only a leading one, comes back whole.
QString parentOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? path : path.left(cut);
}

// The folder itself, never what a reparse point in its place names.
HANDLE openFolder(const QString& path, DWORD access) {
    // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without the reparse flag the
    // handle would be on a link's target, and isRealFolder could not tell the difference.
    return CreateFileW(wide(path).c_str(), access, ShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isRealFolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether the file at the path is marked read-only: a refusal there is for good.
bool readOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// An antivirus or an indexer opens a file that was just written, for a moment: the move is
// refused with a sharing or lock violation, or access denied on a file that is not read-only.
bool transientHold(DWORD error, const std::wstring& from, const std::wstring& to) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    return error == ERROR_ACCESS_DENIED && !readOnly(from) && !readOnly(to);
}

// MoveFileExW, tried again for a few seconds, with a growing pause, while the refusal is such a
// hold. Each attempt is one move or none, so a retry leaves nothing half done. The error of the
// last attempt stays the thread's last error.
bool moveRetrying(const std::wstring& from, const std::wstring& to, DWORD flags) {
    constexpr DWORD Patience = 4000, FirstPause = 10, LongestPause = 250;
    const DWORD start = GetTickCount();
    for (DWORD pause = FirstPause;; pause = std::min(pause * 2, LongestPause)) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags))
            return true;
        const DWORD error = GetLastError();
        if (!transientHold(error, from, to) || GetTickCount() - start >= Patience) {
            SetLastError(error);
            return false;
        }
        Sleep(pause);
    }
}

// Opens for writing and flushes; false when either fails.
bool flushByPath(const std::wstring& path) {
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(h);
    // Saved before CloseHandle, then put back, because flushFile and syncFileSystem read
    // GetLastError() after this returns.
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(flushed ? 0 : error);
    return flushed;
}

// Writes every byte; false, GetLastError() telling why, when it cannot.
bool writeAll(HANDLE h, QByteArrayView bytes) {
    // One call may write only part of the bytes, so the loop resumes at the first unwritten one. A
    // call that succeeds with 0 bytes counts as failure, else the loop would not end. An empty
    // view succeeds without any call.
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD n = 0;
        // The leading :: is needed: inside this namespace WriteFile names the class, not the Win32
        // function.
        if (!::WriteFile(h, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

// The same, and puts them on disk.
bool writeWhole(HANDLE h, const QByteArray& bytes) {
    return writeAll(h, bytes) && FlushFileBuffers(h);
}

// On NTFS, flushing a folder's handle commits the file system's log, where the folder's new
// names, renames and removals are.
void flushFolder(const QString& hostFolder) {
    const HANDLE h = openFolder(hostFolder, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE)
        raiseFor(GetLastError());
    const bool flushed = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!flushed)
        raiseFor(error);
}

} // namespace

ReadFile::ReadFile(intptr_t handle, const QString& path, uint64_t size)
    : m_handle(handle), m_path(path), m_size(size) {}

ReadFile::~ReadFile() {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// The returned object owns the handle and closes it when the last shared_ptr goes. A link in the
// final place is opened as itself and then refused below, not followed.
std::shared_ptr<const ReadFile> ReadFile::opened(const QString& hostPath, bool growing) {
    // Shared as a descriptor is on Linux: removing or renaming the path leaves the open file
    // as it was; the size is fixed here (unless growing), so bytes added later are never read.
    const HANDLE h =
        CreateFileW(wide(hostPath).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        raise(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? err::FileNotFound
                                                                             : err::PathFileAccess);
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    // The open succeeds on devices too, so the kind is settled on the handle: only a plain disk
    // file passes. The handle has no owner yet and must be closed before raising.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        raise(err::PathFileAccess);
    }
    // UINT64_MAX as the size of a growing file lifts the limit in readAt, which then relies on the
    // system to report the end.
    return std::shared_ptr<const ReadFile>(new ReadFile(
        reinterpret_cast<intptr_t>(h), hostPath, growing ? UINT64_MAX : uint64_t(size.QuadPart)));
}

void ReadFile::startFlush() const {
    // Windows has no write-back of one file that does not wait for it; the volume's flush
    // writes it.
}

// Returns the bytes read, 0 at the end, or -1 on failure. A result shorter than n is possible, so
// a caller that needs all of them has to go on from offset plus the result.
int64_t ReadFile::readAt(uint64_t offset, void* buffer, size_t n) const {
    if (offset >= m_size)
        return 0;
    // With a size of 100, an offset of 90 and n of 50, this asks for 10 bytes. The 1 GiB cap keeps
    // the count within a DWORD; the test above keeps the subtraction from wrapping.
    n = size_t(std::min<uint64_t>({uint64_t(n), m_size - offset, uint64_t(1) << 30}));
    // The offset travels with the read: no shared file pointer between threads.
    OVERLAPPED at{};
    // Splits the 64-bit offset: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    // With an OVERLAPPED, a read starting at or past the end fails with ERROR_HANDLE_EOF instead
    // of giving 0 bytes. A growing file gets there in normal use.
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, DWORD(n), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return int64_t(got);
}

void syncFolder(const QString& hostFolder) {
    flushFolder(hostFolder);
}

// A link whose target is gone is Missing here, while entryKindOf calls the same link Other. A path
// that fails to open for another reason, such as denied access, is Other, so Missing means the
// system found nothing there.
Kind kindOf(const QString& hostPath) {
    // Through a link: the attributes of what it names.
    const HANDLE h = CreateFileW(wide(hostPath).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::Missing
                                                                              : Kind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
        return Kind::Other;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::File;
}

WriteFile::WriteFile(intptr_t handle, const QString& path) : m_handle(handle), m_path(path) {}

// After close() the handle is the invalid value and nothing is left to do. Otherwise the file is
// closed here without reporting errors, since a destructor should not raise.
WriteFile::~WriteFile() {
    if (m_handle != intptr_t(INVALID_HANDLE_VALUE))
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// CREATE_NEW refuses a name that already exists, so nothing is overwritten. While the file is open
// others may read it, but not write, rename or remove it.
std::unique_ptr<WriteFile> WriteFile::create(const QString& hostPath) {
    // The folder's inherited rights: the file is to join an installation that others use.
    const HANDLE h = CreateFileW(wide(hostPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        raiseFor(GetLastError());
    return std::unique_ptr<WriteFile>(new WriteFile(reinterpret_cast<intptr_t>(h), hostPath));
}

void WriteFile::write(const void* data, size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large buffers go in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = DWORD(std::min<size_t>(n, size_t(1) << 30));
        if (!::WriteFile(reinterpret_cast<HANDLE>(m_handle), bytes, chunk, &written, nullptr) ||
            written == 0)
            raiseFor(GetLastError());
        bytes += written;
        n -= written;
    }
}

void WriteFile::startFlush() {
    // No way to start writing back without waiting for it: flush() does it all.
}

void WriteFile::setAttributes(uint32_t, std::optional<Owner>, std::optional<int64_t> modified) {
    // No permission bits nor Unix owner here: the folder's rights apply.
    if (!modified)
        return;
    // 100-nanosecond intervals since 1601-01-01 UTC.
    const qint64 ticks = (*modified + 11644473600LL) * 10000000LL;
    FILETIME time;
    time.dwLowDateTime = DWORD(quint64(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(quint64(ticks) >> 32);
    SetFileTime(reinterpret_cast<HANDLE>(m_handle), nullptr, nullptr, &time);
}

void WriteFile::flush() {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle)))
        raiseFor(GetLastError());
}

// The member is made invalid before the handle is closed, so the destructor does not close it
// again even when this raises. Call flush() first if the content must be on disk: closing does not
// wait for that.
void WriteFile::close() {
    const auto h =
        reinterpret_cast<HANDLE>(std::exchange(m_handle, intptr_t(INVALID_HANDLE_VALUE)));
    if (!CloseHandle(h))
        raiseFor(GetLastError());
}

Status statusOf(const QString& hostPath) {
    // No mode or owner to keep: a file that replaces another has its folder's rights.
    Status status;
    status.kind = kindOf(hostPath);
    return status;
}

void flushFile(const QString& hostPath) {
    if (!flushByPath(wide(hostPath)))
        raiseFor(GetLastError());
}

bool renameNoReplace(const QString& from, const QString& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has that name.
    return moveRetrying(wide(from), wide(to), 0);
}

// Looks at the entry itself, so a link with a missing target exists. Any failure to read the
// attributes, denied access included, gives false.
bool exists(const QString& hostPath) {
    return GetFileAttributesW(wide(hostPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const QString& hostPath) {
    const DWORD attributes = GetFileAttributesW(wide(hostPath).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Unlike kindOf, it does not follow links: any reparse point is Other, whatever it names.
Kind entryKindOf(const QString& hostPath) {
    const DWORD attributes = GetFileAttributesW(wide(hostPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::Missing
                                                                              : Kind::Other;
    }
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return Kind::Other;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::File;
}

bool namesIgnoreCase() {
    return true;
}

// RemoveDirectoryW takes only an empty folder; given a link to a folder, it removes the link and
// leaves the target.
bool removeFolder(const QString& path) {
    return RemoveDirectoryW(wide(path).c_str());
}

bool removeFile(const QString& path) {
    return DeleteFileW(wide(path).c_str());
}

bool rename(const QString& from, const QString& to) {
    return moveRetrying(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING);
}

// The answer holds only for the moment of the call, since the handle is closed at once. Other
// failures, such as a missing file or denied access, give false: they do not show that a program
// holds the file.
bool inUse(const QString& path) {
    // What the replacement needs: to change the file and to give its name away. A program that
    // holds it without sharing that (a running program's image, a locked document) makes the
    // open fail with a sharing violation.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE, ShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    }
    CloseHandle(h);
    return false;
}

namespace {

// A file by its volume and file number: the same whatever path, case or short name names it.
std::optional<std::pair<DWORD, uint64_t>> identityOf(const std::wstring& path) {
    // Zero access is enough to read the identity, and works where reading the content is refused.
    // Links are followed, so a link and its target compare equal.
    const HANDLE h = CreateFileW(path.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known)
        return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

// Compares the file with each module loaded in this process, the executable and its DLLs, by
// identity rather than by path text. False also covers a file that cannot be opened and a failed
// snapshot.
bool isOwnImage(const QString& path) {
    const auto identity = identityOf(wide(path));
    if (!identity)
        return false;
    const HANDLE snapshot =
        CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool own = false;
    MODULEENTRY32W module{};
    // Module32FirstW fails unless the structure's size is set beforehand.
    module.dwSize = sizeof module;
    for (bool more = Module32FirstW(snapshot, &module); more && !own;
         more = Module32NextW(snapshot, &module))
        own = identityOf(module.szExePath) == identity;
    CloseHandle(snapshot);
    return own;
}

void setMode(const QString&, uint32_t) {}

bool setModified(const QString& path, const QDateTime& date) {
    // 100-nanosecond intervals since 1601-01-01 UTC.
    const qint64 ticks = (date.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
    FILETIME time;
    time.dwLowDateTime = DWORD(quint64(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(quint64(ticks) >> 32);
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, ShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool set = SetFileTime(h, nullptr, nullptr, &time);
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(set ? 0 : error);
    return set;
}

// Tries one flush of the whole volume first; when a step of that fails, it falls through to
// flushing file by file.
void syncFileSystem(const QString& hostFolder) {
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumePathNameW(wide(hostFolder).c_str(), volume, MAX_PATH)) {
        std::wstring device = L"\\\\.\\" + std::wstring(volume);
        // For "C:\" the name becomes "\\.\C:". The final backslash has to go, because with it the
        // name means the root folder and not the volume.
        while (!device.empty() && device.back() == L'\\')
            device.pop_back();
        const HANDLE h =
            CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const bool flushed = FlushFileBuffers(h);
            CloseHandle(h);
            if (flushed)
                return;
        }
    }
    // Only an administrator may flush a whole volume: each file then, and the folder. A file
    // this user may not write was not written by this user either.
    QDirIterator it(hostFolder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!flushByPath(wide(it.next())) && GetLastError() != ERROR_ACCESS_DENIED)
            raiseFor(GetLastError());
    flushFolder(hostFolder);
}

void writeDurably(const QString& hostPath, const std::function<QByteArrayView()>& next) {
    const std::wstring temporary =
        wide(hostPath + QStringLiteral(".") + system::randomSuffix() + QStringLiteral(".tmp"));
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        raiseFor(GetLastError());
    bool written = true;
    try {
        for (QByteArrayView piece = next(); written && !piece.isEmpty(); piece = next())
            written = writeAll(h, piece);
    } catch (...) {
        CloseHandle(h);
        DeleteFileW(temporary.c_str());
        throw;
    }
    written = written && FlushFileBuffers(h);
    DWORD error = GetLastError();
    if (!CloseHandle(h) || !written) {
        error = written ? GetLastError() : error;
        DeleteFileW(temporary.c_str());
        raiseFor(error);
    }
    if (!moveRetrying(temporary, wide(hostPath),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(temporary.c_str());
        raiseFor(error);
    }
    syncFolder(parentOf(hostPath));
}

// An existing file makes CREATE_NEW fail and is left untouched. The deletion below concerns only a
// file this call created.
bool createPrivateFile(const QString& path, const QByteArray& bytes) {
    const std::wstring name = wide(path);
    PrivateSecurity security;
    if (!security.attributes())
        return false;
    // Created with its rights, so the content is never readable by others, not even briefly.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool written = writeWhole(h, bytes);
    const DWORD error = GetLastError();
    if (!CloseHandle(h) || !written) {
        DeleteFileW(name.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

// The checks and the read use one handle, so replacing the path in between changes nothing.
// Sharing only reads keeps writers out, so the size stays true. An empty file gives an empty
// array, whereas nullopt means refused or failed.
std::optional<QByteArray> readPrivateFile(const QString& hostPath, qint64 maxBytes) {
    const HANDLE h =
        CreateFileW(wide(hostPath).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<QByteArray> content;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        GetFileSizeEx(h, &size) && size.QuadPart <= maxBytes && windows::ownedByMe(h) &&
        windows::onlyMine(h)) {
        QByteArray bytes(qsizetype(size.QuadPart), Qt::Uninitialized);
        DWORD got = 0;
        if (bytes.isEmpty() || (::ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr) &&
                                got == DWORD(bytes.size())))
            content = bytes;
    }
    CloseHandle(h);
    return content;
}

// Missing parents are made by mkpath with ordinary rights; only the last folder gets the private
// ones. The checks at the end run for a new folder as well as an existing one.
bool makePrivateFolder(const QString& hostPath) {
    const std::wstring path = wide(hostPath);
    PrivateSecurity security;
    if (!security.attributes())
        return false;
    if (!CreateDirectoryW(path.c_str(), security.attributes())) {
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) {
            if (!QDir().mkpath(parentOf(hostPath)) ||
                !CreateDirectoryW(path.c_str(), security.attributes()))
                return false;
        } else if (error != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    // An existing folder: ours, a real folder, and then only ours.
    const HANDLE h = openFolder(hostPath, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ours = isRealFolder(h) && windows::ownedByMe(h);
    const bool alone = ours && windows::onlyMine(h);
    CloseHandle(h);
    // Rights are tightened only on a folder already found to be real and ours; another owner's
    // folder is refused, not changed.
    return ours && (alone || windows::makeOnlyMine(path.c_str()));
}

int lastError() {
    return int(GetLastError());
}

void clearLastError() {
    SetLastError(0);
}

bool isDiskFull(int error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Exists is kept apart from Failed so that a caller can choose another name; an existing folder is
// neither checked nor altered.
system::Made system::makeNewPrivateFolder(const QString& path) {
    PrivateSecurity security;
    if (!security.attributes())
        return Made::Failed;
    if (CreateDirectoryW(wide(path).c_str(), security.attributes()))
        return Made::Made;
    return GetLastError() == ERROR_ALREADY_EXISTS ? Made::Exists : Made::Failed;
}

// Tests type and owner only: unlike makePrivateFolder, it does not look at what rights others
// have.
bool system::isOwnFolder(const QString& path) {
    const HANDLE h = openFolder(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool own = isRealFolder(h) && windows::ownedByMe(h);
    CloseHandle(h);
    return own;
}

} // namespace platform::files
