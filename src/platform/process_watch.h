#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Programs whose end the update waits for before it replaces their files. Internal numbers
// change hands: a process is watched through what stays its own (on Windows a handle kept open,
// on Linux its number with its start time), so that a later process given the same number is
// never taken for it.
namespace platform {

class WatchedProcess {
public:
    // The running process of this number; nullptr when there is none (or it cannot be watched).
    static std::unique_ptr<WatchedProcess> watch(int64_t pid);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    int64_t pid() const { return m_pid; }
    // False once the process has ended (a zombie included).
    bool running() const;

private:
    WatchedProcess(int64_t pid, intptr_t handle, uint64_t started);
    int64_t m_pid;
    intptr_t m_handle;  // the process handle on Windows
    uint64_t m_started; // the start time on Linux
};

// The process that owns the top-level window with exactly this title (on Windows the window's
// thread's process, on Linux the window's _NET_WM_PID); nullopt when there is no such window or
// it does not tell. Through the hooks (windowProcess).
std::optional<int64_t> windowProcess(const QString& title);

// The processes of this user that run the executable at the host path: its image (Windows; on
// Linux /proc/N/exe), or on Linux a script of it (its path the first argument of an
// interpreter). This process is never one of them.
std::vector<int64_t> processesRunning(const QString& executableHost);

// What the update waits for before it replaces the files of a program: the owner of its window,
// and whatever else runs its executable. The processes that have already ended are not kept.
std::vector<std::unique_ptr<WatchedProcess>> watchProgram(const QString& windowTitle,
                                                          const QString& executableHost);

namespace real {
std::optional<int64_t> windowProcess(const QString& title);
} // namespace real

} // namespace platform
