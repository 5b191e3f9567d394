#pragma once

#include <QString>
#include <QStringList>

// Runs a program of the Linux host (Info-ZIP's zip, Python) for a test fixture and waits for it.
// In the Linux build that is a plain child process. In the Windows build, which runs under wine,
// the program is started through wine as a Linux process, and every argument that is an
// absolute Windows path ("C:\...", "Z:/...") is given as the Linux path wine maps it to.
struct HostToolResult {
    bool finished = false; // within two minutes
    int exitCode = -1;
    QString errors; // what it wrote on its error output
};

HostToolResult runHostTool(const QString& program, const QStringList& arguments);
