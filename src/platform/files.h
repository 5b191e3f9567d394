#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// File-system calls whose outcome the caller must know exactly: the archive engine's commit, the
// transfer's final rename, the signer's secret key. Paths are host paths. Each call reports a
// failure by its result; lastError() then holds the system's error.
namespace platform::files {

enum class Kind { Missing, File, Folder, Other, Unknown };

// What is at the path. Without followLinks a symbolic link is Other, as lstat sees it.
// Unknown when the system cannot tell (a folder on the way that cannot be searched).
Kind kindOf(const QString& path, bool followLinks = true);

// One folder, with these permission bits on Linux (on Windows it inherits its parent's).
bool makeFolder(const QString& path, uint32_t unixMode = 0755);
// An empty folder.
bool removeFolder(const QString& path);
bool removeFile(const QString& path);

// Gives the file another name, replacing a file of that name in one step: rename on Linux,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows.
bool replace(const QString& from, const QString& to);

// Whether another program holds the file so that it cannot be replaced now. On Windows: a file
// opened without sharing writes (a running program's image, a file an editor keeps locked).
// Never on Linux, where a name can always be given to another file.
bool inUse(const QString& path);

// The permission bits of a file (Linux; nothing on Windows, where a file inherits its folder's
// permissions).
void setMode(const QString& path, uint32_t unixMode);

// Gives `staged` the permissions of `model`, and its owner when the process may, so that a file
// that replaces another keeps what the installation had. Nothing on Windows.
void copyAccess(const QString& model, const QString& staged);

// Sets the modification date of a file. It needs the right to change the file's attributes,
// not to write it (SetFileTime on a handle opened for that alone, on Windows).
bool setModified(const QString& path, const QDateTime& date);

// Puts the data of an open file on disk: fdatasync, FlushFileBuffers. fd as QFile::handle().
bool flushData(int fd);

// Puts on disk everything written under the folder: one flush of its file system on Linux
// (syncfs). On Windows one flush of its volume when the process may open the volume (an
// administrator), else a flush of each file under the folder.
bool flushFileSystem(const QString& folder);

// Creates a file that must not exist yet, for its owner only (mode 0600 from its creation on
// Linux; on Windows it inherits the folder's permissions, the user's own in a profile), writes
// the bytes and puts them on disk. On failure nothing is left under that name.
bool createPrivateFile(const QString& path, const QByteArray& bytes);

// Whether a file can be created in the folder now: one is created and removed at once.
bool canCreateIn(const QString& folder);

// The system's error of the last failed call (errno, GetLastError).
int lastError();
void clearLastError();
// Whether that error means that the disk, or the user's quota, is full.
bool isDiskFull(int error);

} // namespace platform::files
