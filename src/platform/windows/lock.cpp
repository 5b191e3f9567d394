#include "lock.h"

#include "wide.h"

#include <windows.h>

namespace platform {

using windows::wide;

namespace {

// The folder's volume and file number: the same for every path of the folder, and kept when
// it is renamed. Empty when it cannot be opened as a folder.
QByteArray identityOf(const QString& hostFolder) {
    const HANDLE h = CreateFileW(wide(hostFolder).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info;
    const bool known =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (!known)
        return {};
    return QByteArray::number(quint32(info.dwVolumeSerialNumber), 16) + '-' +
           QByteArray::number(quint32(info.nFileIndexHigh), 16) + '-' +
           QByteArray::number(quint32(info.nFileIndexLow), 16);
}

} // namespace

FolderLock::FolderLock(intptr_t handle, QByteArray identity)
    : m_handle(handle), m_identity(std::move(identity)) {}

FolderLock::~FolderLock() {
    // The object goes with its last handle, and with it the lock.
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::unique_ptr<FolderLock> FolderLock::tryLock(const QString& hostFolder, Result* result) {
    auto tell = [result](Result r) {
        if (result)
            *result = r;
    };
    const QByteArray identity = identityOf(hostFolder);
    if (identity.isEmpty()) {
        tell(Result::Failed);
        return nullptr;
    }
    // In the namespace of every session, so that two users' runs on one installation meet. The
    // object is never waited on: its existence is the lock. Not inherited by the programs this
    // one starts, so that it ends with this process.
    const std::wstring name =
        L"Global\\MajKRV-verrou-" + QString::fromLatin1(identity).toStdWString();
    const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (h && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        tell(Result::Busy);
        return nullptr;
    }
    if (!h) {
        // Another user's object, made with rights this process does not have.
        tell(error == ERROR_ACCESS_DENIED ? Result::Busy : Result::Failed);
        return nullptr;
    }
    tell(Result::Held);
    return std::unique_ptr<FolderLock>(new FolderLock(reinterpret_cast<intptr_t>(h), identity));
}

bool FolderLock::isOn(const QString& hostFolder) const {
    const QByteArray other = identityOf(hostFolder);
    return !other.isEmpty() && other == m_identity;
}

} // namespace platform
