#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The lock a run holds on a folder it may change (the program folder, Korvane's installation),
// released when the object goes or the process ends, however it ends.
//
// Only a user who may write the folder can hold it: it is a lock on a file inside the folder
// that only those who may write the folder can open for writing (and read), so that another
// user who can merely read the folder cannot block the runs of those who update it. A user who
// cannot write the folder holds instead a lock of that folder of his own, in his data folder:
// it keeps out his own second run, and no one else's.
//
// On Linux a write record lock (an open file description lock) on ".majkrv.verrou", created
// with read and write granted only as the folder grants write; on Windows that file opened for
// writing without sharing it with other writers, created with access only for those who may
// write the folder. A link or anything but a regular file under that name is refused.
namespace platform {

class RunLock {
public:
    enum class Result {
        Held,   // this object now holds it
        Busy,   // another run (or another lock of this process) holds it
        Failed, // no such folder, or a lock file that is no regular file
    };

    // Never waits.
    static std::unique_ptr<RunLock> tryLock(const QString& hostFolder, Result* result = nullptr);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Whether the path names the folder this lock is on (the same folder by any path).
    bool isOn(const QString& hostFolder) const;
    // Whether it is the user's own lock of a folder he cannot write.
    bool isPerUser() const { return m_perUser; }

    // The name of the lock file inside a folder: of no shape the run's working folders have.
    static QString fileName() { return QStringLiteral(".majkrv.verrou"); }

private:
    RunLock(intptr_t handle, QByteArray identity, bool perUser);
    intptr_t m_handle;     // the lock file's descriptor or HANDLE
    QByteArray m_identity; // the folder's device (volume) and file number
    bool m_perUser;
};

} // namespace platform
