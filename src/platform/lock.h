#pragma once

#include <QString>

#include <memory>

// A lock the system holds on a folder for this process: released when the object goes or the
// process ends, however it ends (killed, crashed), so that a lock never outlives its run. On
// Linux an flock() on the folder itself, so nothing is written anywhere to take it; a Windows
// form would take a named mutex made from the folder's identity.
namespace platform {

class FolderLock {
public:
    enum class Result {
        Held,   // this object now holds it
        Busy,   // another process (or another lock of this process) holds it
        Failed, // no such folder, or it cannot be opened
    };

    // Never waits.
    static std::unique_ptr<FolderLock> tryLock(const QString& hostFolder, Result* result = nullptr);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether the path names the folder this lock is on (the same folder by any path).
    bool isOn(const QString& hostFolder) const;

private:
    explicit FolderLock(int fd);
    int m_fd;
};

} // namespace platform
