#pragma once

#include "files.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// All-or-nothing installation of extracted files, that a crash cannot leave half done.
//
// The plan (what replaces what, what is new) is made before anything is written, against the
// installation as it is. Files are then written into a staging folder made in the deepest
// folder that holds every destination of the archive: on the same file system, so that moving
// a file in is a rename, and in a folder the update writes to anyway. A folder the update adds
// is staged whole, with its files under their own names, and moves in with one rename. Once
// every file is staged and on disk, the plan is written beside them and
// put on disk; only then does a file move. The staging folder is locked while its run lives: a
// later run that finds it unlocked (its run died) completes the moves from the plan, or puts
// every old file back when the run had begun to (recoverInterrupted).
//
// The folders where a staging folder may be are listed in a registry file (the caller's; none
// when empty) from before the staging folder is made until it is gone, so that a later run
// knows where to look.
struct StagedFile {
    QString path; // host path of the staged file
    uint32_t mode = 0644;
    std::optional<platform::files::WriteFile::Owner> owner; // when it is not this user's
    bool startFlush = false; // a small file whose writer starts its way to the disk
};

class StagedInstall {
public:
    // One entry to install, in archive order: a folder, or a file of `size` bytes.
    struct Item {
        // "/"-separated, under the destination. The plan names its files through it: valid
        // until the commit is over (or the StagedInstall goes).
        QStringView relativePath;
        bool folder = false;
        std::optional<uint32_t> unixMode; // for a new file; a replaced one keeps the old mode
        uint64_t size = 0;
    };
    // The items to plan, each made when the plan asks for it: the plan of many thousand
    // files holds no copy of them.
    struct Items {
        size_t count = 0;
        std::function<Item(size_t n)> at;
    };

    // Raises RuntimeError 76 when the destination (host path) does not exist.
    StagedInstall(const QString& destinationHost, const QString& registry = {});
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // Plans the items and makes the staging folder, with the folders the update adds. False
    // when something of the installation is in the way (a folder where a file goes, a file
    // where a folder goes): nothing is made then. Raises RuntimeError 75 when the staging
    // folder cannot be made (61 when the disk is full), 61 or 75 when the registry cannot be
    // written.
    bool prepare(const Items& items);

    // The folder the staging folder is in, and the staging folder itself.
    const QString& stagingParent() const { return m_base; }
    QString stagingFolder() const;
    // Where the n-th item (a file) is to be written, with the mode and owner it gets (any
    // order, from any thread).
    StagedFile staged(size_t n) const;

    // Makes every staged file, and the folders that name them, durable (files of
    // Writer::FlushedHere bytes or more are already). Many small files are flushed with the
    // whole file system instead, when that costs less than one by one despite `otherBytes`
    // (what else was written there lately: the archive). Raises 61/75.
    void makeDurable(uint64_t otherBytes);
    // Whether makeDurable flushes the whole file system, from the time the items are planned.
    bool flushesFileSystem(uint64_t otherBytes) const;

    // Moves everything into place, on up to `threads` threads. Returns zipresult::Ok once every
    // file is in place (what fails after the last move, a full disk, only leaves the staging
    // folder for the next start to remove), or FileAccess with the destination as it was.
    // Raises RuntimeError 61/75 when the plan cannot be put on disk (nothing moved then).
    int16_t commit(size_t threads);

    struct Move; // one step of the plan, shared with the recovery

private:
    // A folder of the plan: one that exists, or one the plan adds (staged whole).
    struct Folder {
        QString path;        // host path
        QString staged;      // where one the plan adds is staged, relative to the staging folder
        uint32_t parent = 0; // the folder it is in, by its number
        bool added = false;
        bool inTree = false; // staged in the staged folder of its parent, and moves with it
    };
    // One step of the plan in a few numbers: a folder the plan adds (`folder` is its number),
    // or the file of entry `entry` that goes into folder `folder` under the name at `nameAt`:
    // of the items' paths (from m_itemNames) when an item's own last part spells it, else of
    // m_stepNames. Where it is staged, and where the file it replaces waits, follow from the
    // entry's number and the folder.
    struct Step {
        uint32_t entry = 0;
        uint32_t folder = 0;
        uint32_t nameAt = 0;
        uint32_t mode = 0644;
        uint16_t nameSize = 0;
        uint8_t flags = 0;
    };
    struct Planner; // what only the plan needs, while it is made

    QString m_destination;
    QString m_base;
    QString m_registry;
    std::unique_ptr<platform::files::LockedFolder> m_staging;
    std::vector<Folder> m_folders;
    std::vector<Step> m_steps;
    uintptr_t m_itemNames = 0;      // the lowest address of the items' paths
    QString m_stepNames;            // the names no item spells: resolved to another case
    std::vector<uint32_t> m_stepOf; // the step of each entry (its last entry's, for a file)
    // The owners of the files replaced that are not this user's, by their step's number.
    std::vector<std::pair<uint32_t, platform::files::WriteFile::Owner>> m_owners;
    size_t m_flushCount = 0;            // the files to flush one by one
    std::vector<QString> m_stagingDirs; // relative to the staging folder, parents first
    std::vector<QString> m_shards;      // the folders of files that go into existing folders
    bool m_keepStaging = false;

    QStringView nameOf(const Step& step) const;
    QString relativeOf(const Folder& folder) const;
    QString stagedOf(const Step& step) const; // relative to the staging folder
    Move moveAt(size_t i) const;
    bool plan(const Items& items);
    void finish(size_t threads);
};

namespace archive {

// What a later run found of a commit whose run ended before it was over.
enum class Recovery {
    Discarded,  // staged files only, nothing moved: the staging folder was removed
    Completed,  // every file of the update is now in place
    Cleaned,    // every file was in place already: only the staging folder was left, and removed
    RolledBack, // every old file is back in place
    Failed,     // some file could not be moved: the staging folder (and the old files) kept
};

struct Recovered {
    QString folder; // where the staging folder was
    Recovery outcome;
};

// How the plan takes an installed file that the update replaces. One that another program
// holds cannot be replaced now. One of this program's own images (on Windows a running image may
// be renamed, but neither written nor deleted) is moved into the staging folder like any old
// file, then, once the commit is done, out of it to a name beside its place, so that the staging
// folder goes; the next start removes it (removeSetAside).
enum class Replacement { Ordinary, SetAside, Refused };
Replacement replacementOf(bool inUse, bool ownImage);

// The name beside `path` that an own image is moved aside to at the given attempt (0, 1, ...):
// "MajKRV.exe.majkrv-ancien", then "MajKRV.exe.majkrv-ancien-1", and so on.
QString setAsideName(const QString& path, int attempt);
// Whether a file name is one that setAsideName gives (of a name without a folder).
bool isSetAsideName(const QString& name);
// Removes the files that updates moved aside in the folder and in its subfolders, one level
// down (the program's folder and those of its plugins); what still runs stays for a later start.
void removeSetAside(const QString& hostFolder);

// Finishes or undoes every commit left by a dead run in the folders the registry lists; the
// registry keeps only what stays to be done. Staging folders whose run is alive are left alone,
// and so is anything that is not one (LockedFolder::made), and a listed path that is no plain
// folder (a link, a file), which is dropped from the registry. Where each file stands is read
// from the disk against the plan; the state file only says which way a commit that had begun
// to go back goes on. A plan that goes through a link (a folder or a file of the
// installation, or of the staging folder, replaced since) is not followed: Failed, nothing
// touched. Without a plan, the staged files are discarded unless a replaced file waits there
// (then Failed, and it is kept).
std::vector<Recovered> recoverInterrupted(const QString& registry);

} // namespace archive
