#pragma once

#include "arbre.h"
#include "archive_publiee.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A written archive read back by the updater's own engine before it is published.
namespace signataire {

struct Relue {
    QByteArray empreinteArchive;    // BLAKE2b-256 of the whole file
    QByteArray empreinteRepertoire; // of its central directory and the records after it
};

// Reads the archive's central directory entry by entry against what was written of the tree
// (names, sizes, CRCs, dates, modes, offsets), decodes every file with the extraction's own
// reader (decrypted with the password, inflated) on every core and compares its content's hash
// with the tree's, and meanwhile hashes the whole file. nullopt after saying what differs;
// `quoi` names the archive in the messages ("l'archive du mode DTE").
std::optional<Relue> relire(const QString& chemin, const Arbre& arbre, const ArchiveEcrite& ecrite,
                            const QByteArray& motDePasse, const QString& quoi);

} // namespace signataire
