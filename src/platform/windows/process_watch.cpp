#include "process_watch.h"

#include "wide.h"

#include <windows.h>

#include <tlhelp32.h>

namespace platform {

using windows::fromWide;
using windows::wide;

std::unique_ptr<WatchedProcess> WatchedProcess::watch(int64_t pid) {
    if (pid <= 0)
        return nullptr;
    const HANDLE h =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return nullptr;
    if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT) {
        CloseHandle(h);
        return nullptr;
    }
    return std::unique_ptr<WatchedProcess>(new WatchedProcess(pid, intptr_t(h), 0));
}

WatchedProcess::WatchedProcess(int64_t pid, intptr_t handle, uint64_t started)
    : m_pid(pid), m_handle(handle), m_started(started) {}

WatchedProcess::~WatchedProcess() {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool WatchedProcess::running() const {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), 0) == WAIT_TIMEOUT;
}

std::vector<int64_t> processesRunning(const QString& executableHost) {
    std::vector<int64_t> found;
    const std::wstring wanted = wide(executableHost);
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0)
            continue;
        const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!h)
            continue;
        wchar_t image[MAX_PATH * 2] = {};
        DWORD size = DWORD(std::size(image));
        // Names of one file may differ by case.
        if (QueryFullProcessImageNameW(h, 0, image, &size) &&
            CompareStringOrdinal(image, int(size), wanted.c_str(), int(wanted.size()), TRUE) ==
                CSTR_EQUAL)
            found.push_back(entry.th32ProcessID);
        CloseHandle(h);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace platform
