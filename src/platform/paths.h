#pragma once

#include <QString>
#include <optional>

// Program path texts: Windows paths ("C:\Program Files\ORBA\orba.exe", "E:\") and the host paths
// they stand for.
//
// On Windows a path is the system's own: the host form only has backslashes, and a relative path
// is made absolute from the current folder.
// On Linux drive "x:" is the folder that $WINEPREFIX/dosdevices/x: points to (default prefix
// ~/.wine), as Wine maps it; backslashes become slashes; a relative path is relative to the
// current folder; a POSIX absolute path is used as it is.
// On both, below a drive's root the names follow Windows' rules: ".." stops at the root, and
// trailing dots and blanks of a name are dropped ("C:\..\ORBA\orba.exe." is "C:\ORBA\orba.exe").
namespace platform::paths {

// Whether the text starts with a drive letter and a colon ("C:").
bool hasDriveLetter(const QString& path);

// The part of a drive path after "x:", "/"-separated, resolved as Windows resolves it: "." goes,
// ".." takes the previous name away but never climbs above the drive's root, and each name loses
// its trailing dots and blanks ("orba.exe." is "orba.exe"); a name left empty goes too. No
// leading separator; a trailing one is kept.
QString resolveBelowRoot(const QString& rest);

// Whether the text is a path Windows would accept: no characters such as "<>|"*, no colon
// except right after a leading drive letter, not a web address.
bool isValidWindowsPath(const QString& path);

// The host path for a program path text. Texts that are no valid Windows path come back
// unchanged (their listing fails instead).
QString toHost(const QString& path);

enum class Listing { Found, NotFound, Failed };

// Lists the ordinary files matching the path ("*" and "?" allowed in the last component).
// Folders and hidden entries never match (on Linux, hidden is a name starting with "."; on
// Windows, the hidden and system attributes). Failed for a text that is no valid Windows path,
// a drive that is not ready, or a folder that cannot be read.
Listing listOrdinaryFiles(const QString& pattern, QString* firstMatch = nullptr);

// The folder of the running executable, host form, with a trailing separator ("/" on Linux,
// "\" on Windows).
QString programFolder();

// vz.ini in the program folder: the user's options, proxy settings and notice memory.
QString optionsFile();

// The user's temporary folder as the system gives it, with a trailing separator: GetTempPathA
// on Windows, $TMPDIR or /tmp on Linux. It may not exist.
QString tempFolder();

// The long form of an existing path, nullopt when the path does not exist. On Windows,
// GetLongPathNameA: each 8.3 component replaced by its long name. On Linux, symbolic links and
// "." / ".." resolved (host form). A trailing separator is kept.
std::optional<QString> longPath(const QString& path);

} // namespace platform::paths
