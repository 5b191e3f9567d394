#pragma once

#include "index_archive.h"
#include "plan_partiel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace archive {
struct Entry;
}
namespace platform {
class Transfer;
}

// An update by ranges: only the entries that differ from the installed files cross the network,
// written at their offsets into a sparse file of the archive's size, with its central directory,
// so that the extraction engine reads it as it reads a whole archive.

// The published archive, as ranges of its bytes.
struct ArchiveDistante {
    // Fetches these ranges, each byte given to the sink at its offset in the archive (a sink that
    // returns false stops the transfer). False when the server does not answer ranges. A failed
    // transfer raises platform::RuntimeError.
    std::function<bool(const std::vector<Plage>& plages,
                       const std::function<bool(uint64_t position, QByteArrayView octets)>& sink)>
        plages;
    struct Fin {
        uint64_t tailleArchive = 0;
        QByteArray octets;
    };
    // The archive's size and its last `longueur` bytes (all of it when it is shorter); nullopt
    // when the server does not answer ranges.
    std::function<std::optional<Fin>(uint64_t longueur)> fin;
};

// The archive at that address through the transfer (its connection settings), every range of
// the file whose end was read first.
ArchiveDistante ArchiveParTransfer(platform::Transfer& inet, const QString& adresse);

// What an update by ranges extracts, once its bytes are on disk.
struct MajPartielle {
    QString fichier;                    // host path of the sparse archive
    QSet<QString> chemins;              // the entries to extract (archive::Entry::path)
    QHash<QString, Empreinte> attendus; // with the index: each of their files' BLAKE2b-256
    uint64_t fichiers = 0;              // the archive's files
    uint64_t fichiersChanges = 0;       // those fetched
    uint64_t octetsPris = 0;            // bytes fetched, the central directory included
    uint64_t tailleArchive = 0;
};

struct PreparationPartielle {
    std::optional<MajPartielle> maj;
    QString repli; // why the whole archive is downloaded instead, for the run log
};

// Reads the central directory (checked against the index's hash; without an index, read from
// the archive's end), plans against the installed files under `destination` (a program path:
// the drive root or the key's root), and fetches the changed entries into `fichierHote`.
// `annonce` is called once the plan is known, before the entries are fetched; `progression`
// with the bytes fetched out of those to fetch. `index`, when given, was checked against the
// signature and the version; the entries' content is then that of its hashes, otherwise the
// central directory's sizes and CRC-32. Raises platform::RuntimeError when a transfer fails
// otherwise than by not answering ranges, or the sparse file cannot be written. However it
// ends, what it built for the plan is freed and given back to the system before it returns.
PreparationPartielle
PreparerMajPartielle(const ArchiveDistante& source, const std::optional<IndexArchive>& index,
                     const QString& destination, const QString& fichierHote,
                     const std::function<void(const MajPartielle&)>& annonce,
                     const std::function<void(uint64_t pris, uint64_t total)>& progression);

// Whether a staged file holds what the update expects of its entry: its signed hash, when the
// index gave one.
bool ContenuAttendu(const MajPartielle& maj, const archive::Entry& entree,
                    const QString& fichierHote);
