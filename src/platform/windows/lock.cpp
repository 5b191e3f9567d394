#include "lock.h"

#include "folder_identity.h"

#include <windows.h>

namespace platform {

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
    const QByteArray identity = windows::folderIdentity(hostFolder);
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
    const QByteArray other = windows::folderIdentity(hostFolder);
    return !other.isEmpty() && other == m_identity;
}

} // namespace platform
