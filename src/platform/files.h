#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// File-system calls whose outcome the update must know exactly: a download read through the one
// handle it was checked on, writes that survive a crash or a power cut, files and folders
// private to the user, the engine's commit, the transfer's final rename, the signer's secret
// key. Host paths throughout. Each system has its form in linux/files.cpp or windows/files.cpp.
namespace platform {
class FolderLock;
}

namespace platform::files {

enum class Kind { Missing, File, Folder, Other };

// A regular file opened once for reading. Every read says where it reads, so several threads
// may read at once, and whatever later happens to its path (replaced, removed) does not change
// what is read: on Linux one descriptor read by pread; on Windows one handle read with the
// offset in an OVERLAPPED.
class ReadFile {
public:
    // Never through a symbolic link. Raises 53 when nothing is there, 75 when it cannot be
    // opened or is no regular file.
    static std::shared_ptr<const ReadFile> open(const QString& hostPath);
    // The same for a file that another handle is still writing: no size is fixed, a read gets
    // what was written before it (given to the system, not merely buffered by the writer).
    static std::shared_ptr<const ReadFile> openWhileWritten(const QString& hostPath);
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    const QString& path() const { return m_path; }
    // The size when it was opened: bytes added afterwards are never read (openWhileWritten:
    // no limit).
    uint64_t size() const { return m_size; }
    // Up to n bytes from offset; 0 at the end; -1 when the system refuses.
    int64_t readAt(uint64_t offset, void* buffer, size_t n) const;
    // Exactly n bytes from offset: false when the file ends before. Raises 75 when the system
    // refuses.
    bool readExactly(uint64_t offset, void* buffer, size_t n) const;
    // A hint: the system may start writing to the disk what it still holds of this file, so
    // that a later flush of the file system waits less. Makes nothing durable by itself; may
    // take a moment while the disk's queue is full (nothing on Windows).
    void startFlush() const;

private:
    static std::shared_ptr<const ReadFile> opened(const QString& hostPath, bool growing);
    ReadFile(intptr_t handle, const QString& path, uint64_t size);
    intptr_t m_handle; // the descriptor, or the HANDLE
    QString m_path;
    uint64_t m_size;
};

// What is written in a folder (new names, renames, removals) is on disk when this returns: an
// fsync of the folder on Linux; on Windows a FlushFileBuffers of the folder's handle, which on
// NTFS commits the file system's log, where those changes are. Raises 61 when the disk is full,
// 75 otherwise.
void syncFolder(const QString& hostFolder);
// Everything written so far under the path is on disk. On Linux one flush of the whole file
// system that holds it (syncfs). On Windows one flush of its volume when the process may open
// the volume (an administrator), else a flush of each file under the path and of the path
// itself. Raises as syncFolder does.
void syncFileSystem(const QString& hostPath);
// Replaces the file with these bytes so that a crash leaves either the old file or the whole
// new one: written beside it, put on disk, renamed over it (MoveFileExW with
// MOVEFILE_WRITE_THROUGH on Windows), its folder put on disk. Raises 61 or 75.
void writeDurably(const QString& hostPath, const QByteArray& bytes);
// The same, the bytes given piece after piece by `next` until it gives an empty one: a long
// file is never held whole. The pieces it gives stay valid until it is called again.
void writeDurably(const QString& hostPath, const std::function<QByteArrayView()>& next);

// A new file written through one open handle, as the extraction writes its files. Each object
// stays on one thread.
class WriteFile {
public:
    // A file's owner, as statusOf reports it and setAttributes gives it back.
    struct Owner {
        uint32_t user = 0;
        uint32_t group = 0;
    };
    // Creates the file, which must not exist (nor be a link); on Linux only this user can reach
    // it until setAttributes, on Windows it has its folder's inherited rights. Raises 61 when
    // the disk is full, 75 otherwise.
    static std::unique_ptr<WriteFile> create(const QString& hostPath);
    // Closes it, without removing it.
    ~WriteFile();
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;

    const QString& path() const { return m_path; }
    // Appends n bytes. Raises 61 or 75.
    void write(const void* data, size_t n);
    // A hint, as ReadFile::startFlush: the system may start writing what it has to the disk;
    // makes nothing durable by itself, and may take a moment while the disk's queue is full.
    void startFlush();
    // Gives the file its permission bits, its owner (when given and the system allows it) and
    // its modification time (seconds since 1970, UTC; none: left as it is). Best effort: a
    // refusal leaves the file as it is.
    void setAttributes(uint32_t mode, std::optional<Owner> owner, std::optional<int64_t> modified);
    // What is written, and the attributes, are made durable when this returns. Raises 61 or 75.
    void flush();
    // Raises 61 or 75 when what was written may not all be there.
    void close();

private:
    WriteFile(intptr_t handle, const QString& path);
    intptr_t m_handle; // the descriptor, or the HANDLE
    QString m_path;
};

// What is at the path (through links), with what a file that replaces it is to keep: its
// permission bits, and its owner when that is not this process's user (so that a new file made
// by this process already has it).
struct Status {
    Kind kind = Kind::Missing;
    uint32_t mode = 0;
    std::optional<WriteFile::Owner> owner;
};
Status statusOf(const QString& hostPath);
// The file's content is made durable, by its path (a file written and closed earlier). Raises
// 61 when the disk is full, 75 otherwise.
void flushFile(const QString& hostPath);

// Renames a file or folder, replacing a file already there in one step: rename on Linux,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows. False when the system refuses.
bool rename(const QString& from, const QString& to);
// Renames a file or folder only when nothing is at `to` (not even a dangling link), in one
// step where the system allows it. False when something is there, or when the system refuses.
bool renameNoReplace(const QString& from, const QString& to);
bool exists(const QString& hostPath);   // anything, a dangling link included
bool isFolder(const QString& hostPath); // a folder, not a link to one
// What is at the path, through links (a link to a file is a File). Other too when the system
// cannot tell (a folder on the way that cannot be searched).
Kind kindOf(const QString& hostPath);

// What is at the path itself, never through a link: a link (a reparse point on Windows) is
// Other, whatever it names.
Kind entryKindOf(const QString& hostPath);

// Whether the file system takes names that differ only by case for one name: on Windows, yes;
// on Linux, no (a Wine drive included: the engine matches such names itself).
bool namesIgnoreCase();

// An empty folder.
bool removeFolder(const QString& path);
bool removeFile(const QString& path);

// Whether another program holds the file so that it cannot be replaced now. On Windows: a file
// opened without sharing writes (a running program's image, a file an editor keeps locked).
// Never on Linux, where a name can always be given to another file.
bool inUse(const QString& path);
// Whether the file is an image of this very process (its executable, or a module it loaded): on
// Windows one that may be renamed while it runs but neither replaced in place nor deleted. Never
// on Linux, where a running program's files are replaced like any other.
bool isOwnImage(const QString& path);

// The permission bits of a file (Linux; nothing on Windows).
void setMode(const QString& hostPath, uint32_t mode);

// Sets the modification date of a file. It needs the right to change the file's attributes,
// not to write it (SetFileTime on a handle opened for that alone, on Windows).
bool setModified(const QString& path, const QDateTime& date);

// Creates a file that must not exist yet, for its owner only (mode 0600 from its creation on
// Linux; on Windows with a DACL that gives this user alone full access), writes the bytes and
// puts them on disk. On failure nothing is left under that name.
bool createPrivateFile(const QString& path, const QByteArray& bytes);

// The content of a file that only its owner can reach, of at most maxBytes; nullopt otherwise.
// On Linux: a regular file (not a link) owned by this user, readable by no group and no other
// user. On Windows: a regular file (not a reparse point) owned by this user, whose DACL lets no
// one else read or change it (the system and the administrators aside, who may anyway).
std::optional<QByteArray> readPrivateFile(const QString& hostPath, qint64 maxBytes);
// Makes the folder (and its missing parents) so that only this user can reach it (0700 on
// Linux; on Windows a protected DACL of this user alone); an existing folder of this user gets
// that. False when it cannot be, or when the path is a link, no folder, or another user's
// folder.
bool makePrivateFolder(const QString& hostPath);

// Whether a file can be created in the folder now: one is created and removed at once.
bool canCreateIn(const QString& folder);

// The system's error of the last failed call of removeFolder, removeFile, rename, setModified
// or createPrivateFile (errno, GetLastError).
int lastError();
void clearLastError();
// Whether that error means that the disk, or the user's quota, is full.
bool isDiskFull(int error);

// A folder of this run, reachable by this user only, whose lock the system holds while the
// object lives and drops when the process ends, however it ends. Another run tells an
// abandoned folder from a live one by that lock (FolderLock).
class LockedFolder {
public:
    // A new folder `prefix` + six random characters in parent. Raises 76 when the parent does
    // not exist, 61 or 75 when the folder cannot be made.
    static std::unique_ptr<LockedFolder> create(const QString& parent, const QString& prefix);
    // The folders of parent that create made with this prefix (or left half made), live or not:
    // a name of exactly create's shape, a folder of this user's own (not a link, not a reparse
    // point), holding the mark that create writes in it first, a private file of this user.
    // Nothing else is ever taken for one: not a user's folder that merely begins like them.
    static QStringList made(const QString& parent, const QString& prefix);
    // Those of made whose process has ended, each locked for the caller, who removes it or
    // takes what it holds. Live folders are left alone.
    static std::vector<std::unique_ptr<LockedFolder>> abandoned(const QString& parent,
                                                                const QString& prefix);
    ~LockedFolder();
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + QLatin1Char('/') + name; }
    // Removed, with everything in it, when the object goes (made by create: yes; found by
    // abandoned: no).
    void setAutoRemove(bool remove) { m_autoRemove = remove; }
    // Removes it now; false when something of it stays.
    bool remove();

private:
    LockedFolder(QString path, std::unique_ptr<FolderLock> lock, bool autoRemove);
    QString m_path;
    std::unique_ptr<FolderLock> m_lock;
    bool m_autoRemove;
};

} // namespace platform::files
