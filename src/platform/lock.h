#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// A lock the system holds on a folder for this process: released when the object goes or the
// process ends, however it ends (killed, crashed), so that a lock never outlives its run.
// Nothing is written anywhere to take it, so a folder the user may not write can be locked too:
// on Linux an flock() on the folder itself; on Windows a named kernel object made from the
// folder's identity (its volume and file number), which exists as long as a handle of it is
// open, and whose handles the system closes with their process.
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
    FolderLock(intptr_t handle, QByteArray identity);
    intptr_t m_handle;     // the folder's descriptor, or the named object's HANDLE
    QByteArray m_identity; // on Windows, the folder's volume and file number
};

} // namespace platform
