// A program for the process tests of the Windows side: writes into the file named by
// MAJKRV_CHILD_OUT the window state it was started with and its argument text, then ends.
#include "system.h"

#include <QFile>

#include <windows.h>

int main() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const int state = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    QFile out(qEnvironmentVariable("MAJKRV_CHILD_OUT"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QByteArray::number(state) + '\n' + platform::commandLineText().toUtf8());
    return 0;
}
