#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::files {
class ReadFile;
}

// The extraction engine: every entry of a password-protected ZIP archive under a destination
// folder, at its stored relative path, with its stored modification date, all or nothing.
namespace archive {

struct Entry;

struct Limits {
    // An archive that claims more is refused as damaged before writing. None by default: what
    // bounds an update is the room on the destination's volume, told as a full disk (61)
    // before writing.
    uint64_t maxTotalSize = UINT64_MAX;
    // Asked once the files are staged: true leaves the destination untouched (Abandoned).
    std::function<bool()> abandoned;
    // The files written so far out of the archive's files: called on the calling thread while
    // the workers write (a few times a second), and once when every file is written.
    std::function<void(uint64_t done, uint64_t total)> progress;
    int progressIntervalMs = 250;
    // The registry file of the folders where a commit may be under way, so that a later run
    // finds a commit its run could not finish (recoverInterrupted); empty: none is kept.
    QString registry;
    // When set, only the entries of these paths (Entry::path) are extracted and committed: the
    // others, and what is installed at their places, are left as they are.
    std::optional<QSet<QString>> only;
    // When set, asked (on a worker thread) for each staged file before anything is committed:
    // false leaves the destination untouched (Rejected).
    std::function<bool(const Entry& entry, const QString& stagedHost)> accept;
    // When set, called once on the calling thread as the workers begin staging (the files go
    // into the staging folder only), its own event loops running the window meanwhile: false
    // stops them and leaves the destination untouched (Rejected). No progress is reported before
    // it has said true. Not called when the extraction ends before anything is staged.
    std::function<bool()> meanwhile;
    // When set, asked on the calling thread, its own event loops running the window meanwhile,
    // before the first file moves (an empty path), and before the plan is made again when it
    // found a file of the installation that another program holds (that file's host path). It
    // returns true once what the update replaces may be replaced; false leaves the destination
    // untouched (Declined).
    std::function<bool(const QString& heldHost)> untilFree;
};

// Extracts the archive read through this open file (every worker reads the same file, never
// its path again) under the destination folder (host path). Returns a zipresult code. Raises
// platform::RuntimeError when the host fails (archive unreadable 75, destination missing 76,
// disk full 61, also when the files would not fit, with what they need and what is free). The
// reading, decrypting, inflating and the moves into place run on worker threads while the calling
// (window) thread keeps handling events; `abandoned` and `progress` are called on the calling
// thread.
int16_t extractAll(std::shared_ptr<const platform::files::ReadFile> archive,
                   const QString& destinationHost, const std::optional<QByteArray>& password,
                   const Limits& limits = {});
// The same for the archive at a host path, opened once (53 when it is missing).
int16_t extractAll(const QString& archiveHost, const QString& destinationHost,
                   const std::optional<QByteArray>& password, const Limits& limits = {});

} // namespace archive
