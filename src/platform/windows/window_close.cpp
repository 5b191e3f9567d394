#include "process_watch.h"
#include "system.h"

#include <windows.h>

namespace platform::real {

// The window titles of the ANSI functions are in the system's code page.
void closeWindow(const QString& title) {
    if (const HWND window = FindWindowA(nullptr, title.toLocal8Bit().constData()))
        PostMessageA(window, WM_CLOSE, 0, 0);
}

bool windowShown(const QString& title) {
    const HWND window = FindWindowA(nullptr, title.toLocal8Bit().constData());
    return window && IsWindowVisible(window);
}

std::optional<int64_t> windowProcess(const QString& title) {
    const HWND window = FindWindowA(nullptr, title.toLocal8Bit().constData());
    DWORD pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &pid) || pid == 0)
        return std::nullopt;
    return int64_t(pid);
}

} // namespace platform::real
