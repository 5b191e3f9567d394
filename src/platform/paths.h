#pragma once

#include <QString>
#include <optional>

// Windows path texts on a Linux host. Drive "x:" is the folder that $WINEPREFIX/dosdevices/x:
// points to (default prefix ~/.wine); backslashes become slashes; a relative path is relative to
// the current folder; a POSIX absolute path is used as it is. Below a drive's root the names
// follow Windows' rules: ".." stops at the root, and trailing dots and blanks of a name are
// dropped ("C:\..\ORBA\orba.exe." is "C:\ORBA\orba.exe").
namespace platform::paths {

// Whether the text is a path Windows would accept: no characters such as "<>|"*, no colon
// except right after a leading drive letter, not a web address.
bool isValidWindowsPath(const QString& path);

// The host path for a program path text. Texts that are no valid Windows path come back
// unchanged (their listing fails instead).
QString toHost(const QString& path);

enum class Listing { Found, NotFound, Failed };

// Lists the ordinary files matching the path ("*" and "?" allowed in the last component).
// Folders and hidden entries (names starting with ".") never match. Failed for a text that is
// no valid Windows path, or whose folder cannot be read.
Listing listOrdinaryFiles(const QString& pattern, QString* firstMatch = nullptr);

// The folder of the running executable, host form, with a trailing "/".
QString programFolder();

// vz.ini in the program folder: the user's options, proxy settings and notice memory.
QString optionsFile();

// The user's temporary folder as the system gives it ($TMPDIR or /tmp), with a trailing "/".
// It may not exist.
QString tempFolder();

// The long form of an existing path (symbolic links and "." / ".." resolved, host form; a
// trailing separator kept); nullopt when the path does not exist.
std::optional<QString> longPath(const QString& path);

} // namespace platform::paths
