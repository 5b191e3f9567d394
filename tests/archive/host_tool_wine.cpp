// Under wine a Linux program can be started like a Windows one, but its process cannot be
// waited for (the handle wine gives back ends at once): the program runs inside a shell that
// writes its exit status into a file once it is done, and that file is waited for.
#include "host_tool.h"

#include "paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>

namespace {

// wine's own export: the Linux name of a Windows path.
QString linuxPath(const QString& windowsPath) {
    using Convert = char*(CDECL*)(LPCWSTR);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return windowsPath;
    const std::wstring wide = QDir::toNativeSeparators(windowsPath).toStdWString();
    char* name = convert(wide.c_str());
    if (!name)
        return windowsPath;
    const QString result = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

QString hostArgument(const QString& argument) {
    const bool absolute = platform::paths::hasDriveLetter(argument) && argument.size() > 2 &&
                          (argument.at(2) == u'\\' || argument.at(2) == u'/');
    return absolute ? linuxPath(argument) : argument;
}

// One argument of a Windows command line, as the C runtime splits it again.
QString quoted(const QString& argument) {
    QString out = QStringLiteral("\"");
    int slashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"')
            out += QString(slashes * 2 + 1, u'\\');
        else
            out += QString(slashes, u'\\');
        slashes = 0;
        out += c;
    }
    out += QString(slashes * 2, u'\\');
    return out + u'"';
}

} // namespace

HostToolResult runHostTool(const QString& program, const QStringList& arguments) {
    HostToolResult result;
    QTemporaryDir work;
    if (!work.isValid())
        return result;
    const QString status = work.filePath(QStringLiteral("status"));
    const QString errors = work.filePath(QStringLiteral("errors"));
    QStringList command{
        QStringLiteral("/bin/sh"),
        QStringLiteral("-c"),
        QStringLiteral(
            "s=$1 e=$2; shift 2; \"$@\" 2>\"$e\"; echo $? >\"$s.new\" && mv \"$s.new\" \"$s\""),
        QStringLiteral("sh"),
        linuxPath(status),
        linuxPath(errors),
        program};
    for (const QString& a : arguments)
        command << hostArgument(a);
    QStringList parts;
    for (const QString& c : command)
        parts << quoted(c);
    std::wstring line = parts.join(u' ').toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    if (!started)
        return result;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    QDeadlineTimer deadline(120000);
    while (!QFile::exists(status) && !deadline.hasExpired())
        QThread::msleep(10);
    QFile statusFile(status);
    if (!statusFile.open(QIODevice::ReadOnly))
        return result;
    result.finished = true;
    result.exitCode = statusFile.readAll().trimmed().toInt();
    QFile errorFile(errors);
    if (errorFile.open(QIODevice::ReadOnly))
        result.errors = QString::fromUtf8(errorFile.readAll());
    return result;
}
