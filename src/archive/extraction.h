#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The extraction engine: every entry of a password-protected ZIP archive under a destination
// folder, at its stored relative path, with its stored modification date, all or nothing.
namespace archive {

struct Limits {
    // No update comes near this; an archive that claims more is refused before writing.
    uint64_t maxTotalSize = uint64_t(4) << 30;
    // Asked once the files are staged: true leaves the destination untouched (Abandoned).
    std::function<bool()> abandoned;
    // The files written so far out of the archive's files: called on the calling thread while
    // the workers write (a few times a second), and once when every file is written.
    std::function<void(uint64_t done, uint64_t total)> progress;
    int progressIntervalMs = 250;
};

// Host paths. Returns a zipresult code. Raises platform::RuntimeError when the host fails
// (archive unreadable 53/75, destination missing 76, disk full 61). The reading, decrypting and
// inflating run on worker threads while the calling (window) thread keeps handling events; the
// files are moved into place on the calling thread, without letting events run.
int16_t extractAll(const QString& archiveHost, const QString& destinationHost,
                   const std::optional<QByteArray>& password, const Limits& limits = {});

} // namespace archive
