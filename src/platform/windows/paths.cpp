#include "paths.h"

#include "system.h"
#include "wide.h"

#include <QDir>

#include <windows.h>

namespace platform::paths {

using windows::wide;

namespace {

QString withSeparator(QString folder) {
    if (!folder.endsWith(u'\\'))
        folder += u'\\';
    return folder;
}

} // namespace

QString toHost(const QString& path) {
    if (!isValidWindowsPath(path))
        return path;
    const QString p = QDir::toNativeSeparators(path);
    if (hasDriveLetter(p)) {
        // The rule applied here rather than left to each call, so that every use of the path
        // (a listing, a comparison, a process to start) names the same file.
        const QString rest = resolveBelowRoot(QDir::fromNativeSeparators(p.mid(2)));
        return p.left(2) + u'\\' + QDir::toNativeSeparators(rest);
    }
    if (p.startsWith(u'\\')) // the current drive's root, or a network path
        return p;
    return withSeparator(QDir::toNativeSeparators(QDir::currentPath())) + p;
}

Listing listOrdinaryFiles(const QString& pattern, QString* firstMatch) {
    if (firstMatch)
        firstMatch->clear();
    if (!isValidWindowsPath(pattern))
        return Listing::Failed;
    QString host = toHost(pattern);
    if (hasDriveLetter(host) &&
        GetDriveTypeW(wide(host.left(2) + u'\\').c_str()) == DRIVE_NO_ROOT_DIR)
        return Listing::Failed; // no such drive
    if (host.endsWith(u'\\'))   // a folder: its files
        host += u'*';

    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileExW(wide(host).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_NO_MORE_FILES || error == ERROR_DIRECTORY
                   ? Listing::NotFound
                   : Listing::Failed;
    }
    constexpr DWORD notOrdinary =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    Listing result = Listing::NotFound;
    do {
        if (!(found.dwFileAttributes & notOrdinary)) {
            if (firstMatch)
                *firstMatch = windows::fromWide(found.cFileName);
            result = Listing::Found;
            break;
        }
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return result;
}

QString programFolder() {
    return withSeparator(QDir::toNativeSeparators(hooks().programFolder()));
}

QString tempFolder() {
    // The system's answer as it is: as many characters as it reports having written.
    char buffer[255] = {};
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    const QString folder =
        n > 0 && n < sizeof buffer ? QString::fromLocal8Bit(buffer, n) : QString();
    return folder.isEmpty() ? folder : withSeparator(folder);
}

std::optional<QString> longPath(const QString& path) {
    if (!isValidWindowsPath(path))
        return std::nullopt;
    const QByteArray shortForm = toHost(path).toLocal8Bit();
    char buffer[300] = {};
    const DWORD n = GetLongPathNameA(shortForm.constData(), buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer)
        return std::nullopt;
    return QString::fromLocal8Bit(buffer, n);
}

} // namespace platform::paths
