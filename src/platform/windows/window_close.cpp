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

} // namespace platform::real
