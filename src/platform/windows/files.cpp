#include "files.h"

#include "runtime_error.h"
#include "wide.h"

#include <QDirIterator>

#include <windows.h>

#include <io.h>

namespace platform::files {

using windows::wide;

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for writing and flushes; false when either fails.
bool flushFile(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(flushed ? 0 : error);
    return flushed;
}

} // namespace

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

bool exists(const QString& hostPath) {
    return GetFileAttributesW(wide(hostPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolder(const QString& path, uint32_t) {
    return CreateDirectoryW(wide(path).c_str(), nullptr);
}

bool removeFolder(const QString& path) {
    return RemoveDirectoryW(wide(path).c_str());
}

bool removeFile(const QString& path) {
    return DeleteFileW(wide(path).c_str());
}

bool rename(const QString& from, const QString& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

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

void setMode(const QString&, uint32_t) {}

void copyOwnerAndMode(const QString&, const QString&) {}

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

bool flushData(int fd) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

void syncFileSystem(const QString& hostFolder) {
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumePathNameW(wide(hostFolder).c_str(), volume, MAX_PATH)) {
        std::wstring device = L"\\\\.\\" + std::wstring(volume);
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
    // Only an administrator may flush a whole volume: each file then.
    QDirIterator it(hostFolder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!flushFile(wide(it.next())))
            raise(isDiskFull(lastError()) ? err::DiskFull : err::PathFileAccess);
}

bool createPrivateFile(const QString& path, const QByteArray& bytes) {
    const std::wstring name = wide(path);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool written = true;
    for (qsizetype done = 0; written && done < bytes.size();) {
        DWORD n = 0;
        written = WriteFile(h, bytes.constData() + done, DWORD(bytes.size() - done), &n, nullptr) &&
                  n > 0;
        done += n;
    }
    written = written && FlushFileBuffers(h);
    const DWORD error = GetLastError();
    if (!CloseHandle(h) || !written) {
        DeleteFileW(name.c_str());
        SetLastError(error);
        return false;
    }
    return true;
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

} // namespace platform::files
