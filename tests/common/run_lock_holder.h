#pragma once

#include <QString>

#include <sys/types.h>

// Another process that holds a folder's run lock, or squats it the ways a user who may only
// read the folder can, until it is stopped (killed, so that the system releases what it held).
// Linux only.
class RunLockHolder {
public:
    enum class As {
        Run,         // a run of this user: the run lock itself
        RunOfNobody, // a run of another user (nobody): the run lock itself, not his own one
        Squatter // another user (nobody): the run lock as far as he may take it, an flock on the
                 // folder and on the lock file, a read lock on the lock file
    };
    RunLockHolder(const QString& folder, As as = As::Run);
    ~RunLockHolder();
    RunLockHolder(const RunLockHolder&) = delete;
    RunLockHolder& operator=(const RunLockHolder&) = delete;

    // Whether the child now waits holding what it took: for a run, the lock; for a squatter, at
    // least the folder itself.
    bool ready() const { return m_ready; }
    // For a squatter: whether the run lock he took is his own, per-user one.
    bool perUser() const { return m_perUser; }
    void stop();

private:
    pid_t m_child = -1;
    bool m_ready = false;
    bool m_perUser = false;
};
