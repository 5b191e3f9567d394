#include "process_watch.h"

#include "system.h"

#include <algorithm>

namespace platform {

std::optional<int64_t> windowProcess(const QString& title) {
    return hooks().windowProcess ? hooks().windowProcess(title) : std::nullopt;
}

std::vector<std::unique_ptr<WatchedProcess>> watchProgram(const QString& windowTitle,
                                                          const QString& executableHost) {
    std::vector<int64_t> pids;
    if (const auto owner = windowProcess(windowTitle))
        pids.push_back(*owner);
    if (!executableHost.isEmpty())
        for (const int64_t pid : processesRunning(executableHost))
            if (std::find(pids.begin(), pids.end(), pid) == pids.end())
                pids.push_back(pid);
    std::vector<std::unique_ptr<WatchedProcess>> watched;
    for (const int64_t pid : pids)
        if (auto process = WatchedProcess::watch(pid))
            watched.push_back(std::move(process));
    return watched;
}

} // namespace platform
