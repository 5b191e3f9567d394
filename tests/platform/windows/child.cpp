// A program for the process tests of the Windows side. By default it writes into the file named
// by MAJKRV_CHILD_OUT the window state it was started with and its argument text, then ends.
// With MAJKRV_CHILD_LOCK it takes the lock of that folder, writes "held" (or "busy") there,
// and stays until it is killed; MAJKRV_CHILD_RUNLOCK the same with the run lock. With
// MAJKRV_CHILD_PAUSE it keeps its run log in the folder of
// MAJKRV_CHILD_OUT, calls the pause point of that name, and writes "resumed" once it goes on.
#include "lock.h"
#include "pause.h"
#include "run_lock.h"
#include "system.h"

#include <QFile>
#include <QFileInfo>

#include <windows.h>

namespace {

bool tell(const QByteArray& text) {
    QFile out(qEnvironmentVariable("MAJKRV_CHILD_OUT"));
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
}

} // namespace

int main() {
    if (qEnvironmentVariableIsSet("MAJKRV_CHILD_LOCK")) {
        const auto lock = platform::FolderLock::tryLock(qEnvironmentVariable("MAJKRV_CHILD_LOCK"));
        if (!tell(lock ? "held" : "busy"))
            return 1;
        Sleep(INFINITE);
    }
    if (qEnvironmentVariableIsSet("MAJKRV_CHILD_RUNLOCK")) {
        const auto lock = platform::RunLock::tryLock(qEnvironmentVariable("MAJKRV_CHILD_RUNLOCK"));
        if (!tell(lock ? "held" : "busy"))
            return 1;
        Sleep(INFINITE);
    }
    if (qEnvironmentVariableIsSet("MAJKRV_CHILD_PAUSE")) {
        const QString folder = QFileInfo(qEnvironmentVariable("MAJKRV_CHILD_OUT")).path();
        platform::hooks().programFolder = [folder] { return folder; };
        platform::pauseAt(qgetenv("MAJKRV_CHILD_PAUSE").constData());
        return tell("resumed") ? 0 : 1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const int state = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    return tell(QByteArray::number(state) + '\n' + platform::commandLineText().toUtf8()) ? 0 : 1;
}
