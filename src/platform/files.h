#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

// File-system calls whose outcome the caller must know exactly: the archive engine's commit, the
// transfer's final rename, the signer's secret key. Paths are host paths. Each call reports a
// failure by its result; lastError() then holds the system's error.
namespace platform::files {

enum class Kind { Missing, File, Folder, Other };
// What is at the path, through links (a link to a file is a File). Other too when the system
// cannot tell (a folder on the way that cannot be searched).
Kind kindOf(const QString& hostPath);
// Anything at the path, a dangling link included.
bool exists(const QString& hostPath);

// One folder, with these permission bits on Linux (on Windows it inherits its parent's).
bool makeFolder(const QString& path, uint32_t unixMode = 0755);
// An empty folder.
bool removeFolder(const QString& path);
bool removeFile(const QString& path);

// Renames a file, replacing a file already there in one step: rename on Linux, MoveFileExW
// with MOVEFILE_REPLACE_EXISTING on Windows. False when the system refuses.
bool rename(const QString& from, const QString& to);

// Whether another program holds the file so that it cannot be replaced now. On Windows: a file
// opened without sharing writes (a running program's image, a file an editor keeps locked).
// Never on Linux, where a name can always be given to another file.
bool inUse(const QString& path);

// The permission bits of a file (Linux; nothing on Windows, where a file inherits its folder's
// permissions).
void setMode(const QString& hostPath, uint32_t mode);
// Gives `to` the owner (when the system allows it) and the permission bits of `from`, so that a
// file that replaces another keeps what the installation had. Nothing on Windows.
void copyOwnerAndMode(const QString& from, const QString& to);

// Sets the modification date of a file. It needs the right to change the file's attributes,
// not to write it (SetFileTime on a handle opened for that alone, on Windows).
bool setModified(const QString& path, const QDateTime& date);

// Puts the data of an open file on disk: fdatasync, FlushFileBuffers. fd as QFile::handle().
bool flushData(int fd);

// Everything written under the folder is on disk when this returns: one flush of its file
// system on Linux (syncfs). On Windows one flush of its volume when the process may open the
// volume (an administrator), else a flush of each file under the folder. Raises 61 when the
// disk is full, 75 otherwise.
void syncFileSystem(const QString& hostFolder);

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
