#pragma once

#include "arbre.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The update archive of a tree, the same bytes for the same tree: its entries in the tree's
// order, folders as entries of their own, each with its modification date (DOS and a Unix
// timestamp field) and Unix mode, files ZipCrypto-encrypted with the password and deflated, or
// stored when deflating would not make them smaller. The twelve bytes that ZipCrypto puts
// before each entry's data, random elsewhere, are drawn here from the password, the name and the
// content's hash, so that they differ wherever the content does and stay the same for the same
// file.
//
// The files are read, hashed and compressed on every core, a file of many pieces in pieces of
// its own (each deflated with the end of the one before as its dictionary), and written in
// order by one thread; what waits to be written is bounded, so that the memory stays the same
// whatever the count of files and their sizes.
namespace signataire {

// An entry as the archive holds it.
struct EntreeEcrite {
    uint64_t position = 0;         // of its local header
    uint64_t longueur = 0;         // its local header and its data
    uint64_t tailleCompressee = 0; // its data, the encryption header included
    uint32_t crc = 0;
    uint16_t methode = 0;                // 0 stored, 8 deflated
    bool zip64 = false;                  // its sizes in a ZIP64 field
    std::array<uint8_t, 32> empreinte{}; // BLAKE2b-256 of its content
};

struct ArchiveEcrite {
    uint64_t taille = 0;
    uint64_t positionRepertoire = 0;
    std::vector<EntreeEcrite> entrees; // those of the tree, in its order
};

// Writes the archive of the tree at `chemin` (replaced) and what it wrote of each entry.
// nullopt when done, else what went wrong (the file is then removed).
std::optional<QString> ecrireArchive(const QString& chemin, const Arbre& arbre,
                                     const QByteArray& motDePasse, ArchiveEcrite& ecrite);

} // namespace signataire
