#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::files {
class LockedFolder;
}

// All-or-nothing installation of extracted files, that a crash cannot leave half done.
//
// Files are first written into a staging folder made in the deepest folder that holds every
// destination of the archive: on the same file system, so that moving a file in is a rename,
// and in a folder the update writes to anyway. Once every file is staged and on disk, the plan
// (what replaces what, where the old files wait) is written beside them as an intent journal
// and put on disk; only then does a file move. The staging folder is locked while its run
// lives: a later run that finds it unlocked (its run died) completes the moves from the journal,
// or puts every old file back when the run had begun to (recoverInterrupted).
//
// The folders where a staging folder may be are listed in a registry file (the caller's; none
// when empty) from before the staging folder is made until it is gone, so that a later run
// knows where to look.
class StagedInstall {
public:
    // Prepares the staging folder for the files and folders at these relative paths
    // ("/"-separated) under the destination (host path of an existing folder). Raises
    // RuntimeError 76 when the destination does not exist, 75 when the staging folder cannot
    // be made (61 when the disk is full), 61 or 75 when the registry cannot be written.
    StagedInstall(const QString& destinationHost, const QStringList& filePaths,
                  const QStringList& folderPaths, const QString& registry = {});
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // The folder the staging folder is in, and the staging folder itself.
    const QString& stagingParent() const { return m_base; }
    QString stagingFolder() const;
    // Where the n-th staged file is to be written (any order, from any thread).
    QString stagingFile(size_t n) const;

    // Adds to the plan, in order: a folder, or the staged file n for the relative path. A new
    // file gets unixMode when given, else 0644; a replaced one keeps the old file's mode.
    void addFolder(const QString& relativePath);
    void addFile(const QString& relativePath, size_t n, std::optional<uint32_t> unixMode);

    // Moves everything into place. Returns zipresult::Ok, or FileAccess with the destination
    // as it was. Raises RuntimeError 61/75 when the journal cannot be put on disk (nothing
    // moved then).
    int16_t commit();

    struct Move; // one step of the journal, shared with the recovery

private:
    struct Entry {
        QString relativePath;
        bool folder = false;
        size_t staged = 0;
        std::optional<uint32_t> unixMode;
    };

    QString m_destination;
    QString m_base;
    QString m_registry;
    std::unique_ptr<platform::files::LockedFolder> m_staging;
    std::vector<Entry> m_entries;
    bool m_keepStaging = false;

    // Names of a folder of the destination by their case-folded form, read once per plan and
    // kept up to date with the folders and files the plan adds, so that placing n new files
    // lists each folder once rather than n times.
    QHash<QString, QHash<QString, QString>> m_names;
    const QHash<QString, QString>& namesIn(const QString& folder);
    void noteCreated(const QString& target);

    // Within one plan: each folder resolved once, and the folders that exist or will.
    QHash<QString, QString> m_resolved;
    QSet<QString> m_folders;
    QString resolvedFolder(const QString& relativeFolder);
    QString resolve(const QString& folder, const QString& part);
    QString targetFor(const QString& relativePath);
    bool planParents(const QString& target, std::vector<Move>& moves);
    std::optional<std::vector<Move>> plan();
    void finish();
};

namespace archive {

// What a later run found of a commit whose run ended before it was over.
enum class Recovery {
    Discarded,  // staged files only, nothing moved: the staging folder was removed
    Completed,  // every file of the update is now in place
    RolledBack, // every old file is back in place
    Failed,     // some file could not be moved: the staging folder (and the old files) kept
};

struct Recovered {
    QString folder; // where the staging folder was
    Recovery outcome;
};

// Finishes or undoes every commit left by a dead run in the folders the registry lists; the
// registry keeps only what stays to be done. Staging folders whose run is alive are left alone.
std::vector<Recovered> recoverInterrupted(const QString& registry);

} // namespace archive
