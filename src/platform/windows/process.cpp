/*
 * Carries out the process-level requests of the Windows side: starting a program, plainly or with
 * elevation, finding this program's folder and arguments, asking whether there is a connection,
 * and ending the process. Each function goes straight to the system and keeps no state between
 * calls. Failures come back as false or an empty text. The two ways out both use TerminateProcess,
 * so no destructor or exit handler runs after them.
 */
#include "system.h"
#include "wide.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

#include <windows.h>
#include <wininet.h>

#include <shellapi.h>

namespace platform::real {

using windows::wide;

bool startProgram(const QString& hostPath, WindowStyle style) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = style == WindowStyle::NormalFocus ? SW_SHOWNORMAL : SW_SHOWMINIMIZED;
    // CreateProcessW may write into the command line, hence a std::wstring of its own. The quotes
    // keep a path with blanks, such as C:\My App\a.exe, as one argument.
    const std::wstring program = wide(hostPath);
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    // Closing these handles does not stop the new program; it only gives up waiting for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

QString programFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path too long for the buffer is cut and returns the size given, so n == MAX_PATH counts as
    // a failure.
    if (n == 0 || n >= MAX_PATH)
        return {};
    const QString folder =
        QDir::toNativeSeparators(QFileInfo(windows::fromWide(buffer)).absolutePath());
    return folder;
}

void endProcess() {
    TerminateProcess(GetCurrentProcess(), 0);
    std::_Exit(0); // not reached: the call ends the calling process too
}

bool connected() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0);
}

bool startElevated(const QString& arguments) {
    wchar_t self[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    // The structure keeps only a pointer to this text, which must live until the call below
    // returns.
    const std::wstring parameters = arguments.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = self;
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info);
}

} // namespace platform::real

namespace platform {

int endOfMain(int status) {
    // TerminateProcess does not flush the C streams, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
    return status; // not reached
}

void beforeApplication() {}

QString commandLineText() {
    // The text after the program's name, quoted or not, and the blanks that follow it.
    const wchar_t* p = GetCommandLineW();
    // For "C:\a b\x.exe" /s the scan stops at the closing quote, steps over it and the blank, and
    // returns /s.
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return windows::fromWide(p);
}

} // namespace platform
