#include "host_tool.h"

#include <QProcess>

// Runs the program as a direct child; a failed start, a crash or 120 seconds without an end leaves
// finished false.
HostToolResult runHostTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    HostToolResult result;
    result.finished =
        process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
