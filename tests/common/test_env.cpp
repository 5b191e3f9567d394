/*
 * Redirects process-wide state for the length of a test, namely the platform hooks and environment
 * variables, and offers small helpers for files and waiting. The fixtures save or replace that
 * state in their constructor and put it back in their destructor, so overlapping ones must end in
 * the reverse order of their creation. The file helpers report failure by their return value and
 * do not throw.
 */
#include "test_env.h"

#include "runtime_error.h"

#include "codepage.h"
#include "files.h"
#include "paths.h"
#include "system.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <sys/stat.h>

TestProgramFolder::TestProgramFolder() {
    // The hook captures a copy of the path, not this object, so it holds no pointer to the
    // fixture.
    const QString folder = dir.path();
    platform::hooks().programFolder = [folder] { return folder; };
}

TestProgramFolder::~TestProgramFolder() {
    platform::resetHooks();
}

WineDrive::WineDrive(QChar driveLetter)
    : letter(driveLetter.toLower()), m_hadPrefix(qEnvironmentVariableIsSet("WINEPREFIX")),
      m_oldPrefix(qgetenv("WINEPREFIX")) {
    // Wine finds a drive through a link named after its letter, here dosdevices/c: for the default
    // drive. The old $WINEPREFIX was read in the initializer list, before it is replaced below.
    QDir(prefix.path()).mkpath(QStringLiteral("dosdevices"));
    QFile::link(drive.path(), prefix.filePath(QStringLiteral("dosdevices/%1:").arg(letter)));
    qputenv("WINEPREFIX", QFile::encodeName(prefix.path()));
}

WineDrive::~WineDrive() {
    if (m_hadPrefix)
        qputenv("WINEPREFIX", m_oldPrefix);
    else
        qunsetenv("WINEPREFIX");
}

QString WineDrive::windowsPath(const QString& relative) const {
    // On drive c, "ORBA/orba.exe" gives "C:\ORBA\orba.exe".
    QString rel = relative;
    rel.replace(u'/', u'\\');
    return QString(letter.toUpper()) + QStringLiteral(":\\") + rel;
}

QString WineDrive::mapDrive(QChar other) {
    // The folder lies inside the prefix and is removed with it. Asking for the same letter again
    // returns the same folder, with its files.
    const QString folder = prefix.filePath(QStringLiteral("drive_%1").arg(other.toLower()));
    QDir().mkpath(folder);
    QFile::link(folder, prefix.filePath(QStringLiteral("dosdevices/%1:").arg(other.toLower())));
    return folder;
}

bool writeBytesFile(const QString& hostPath, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(hostPath).absolutePath());
    QFile file(hostPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool writeCp1252File(const QString& hostPath, const QString& text) {
    QString crlf = text;
    // Existing CRLF pairs are reduced first; otherwise the second replacement would turn them into
    // "\r\r\n".
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return writeBytesFile(hostPath, platform::cp1252::encode(crlf));
}

QByteArray readFileBytes(const QString& hostPath) {
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QByteArray readAll(const platform::files::ReadFile& file) {
    QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
    return file.readAt(0, bytes.data(), size_t(bytes.size())) == qint64(bytes.size())
               ? bytes
               : QByteArray();
}

int permissionsOf(const QString& hostPath) {
    struct stat st;
    return ::stat(QFile::encodeName(hostPath).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString hostPath(const QString& programPath) {
    return platform::paths::toHost(programPath);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // The condition is tested before the deadline, so it is called at least once even with a
        // timeout of 0.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(5);
    }
    return true;
}

// Only the pointer to the name is kept, so it must outlive the object, as a string literal does.
// m_had tells a variable that was unset from one that was empty.
ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

// An exception of another type passes through to the caller.
int runtimeErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::RuntimeError& e) {
        return e.number();
    }
    return 0;
}
