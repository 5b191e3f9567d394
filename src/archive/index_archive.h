#pragma once

#include "signature.h"
#include "stages.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::files {
class ReadFile;
}

// The index of an update archive: where each entry lies in it and what it holds, signed like
// the signature file and published beside the archive (at its address followed by ".index"),
// so that an installed copy can fetch only the entries that changed, by HTTP ranges.
//
//   MajKRV index 1
//   version: 2 du 01/06/2024
//   taille: <the archive's size in bytes>
//   blake2b: <BLAKE2b-256 of the archive, 64 lower-case hexadecimal digits>
//   repertoire: <position> <longueur> <BLAKE2b-256 of those bytes, hex>
//   entrees: <count>
//   entree: <position> <longueur> <taille> <BLAKE2b-256 of the content, hex> <name, base64>
//   ... (count lines, in archive order)
//   signature: <standard base64 of the Ed25519 signature of every line above, LFs included>
//
// Numbers are plain decimal, the name is standard base64 (with padding) of its bytes as the
// archive stores them. The lines end as in the signature file (LF, or CR LF when read), and
// nothing else may differ.

// The most of an index's text that is read, whole, before its signature is checked: an entry's
// line takes about 150 bytes, so this is room for some 200,000 entries.
constexpr qint64 kTailleIndexMax = 32 << 20;

struct EntreeIndex {
    QByteArray nom;        // the entry's name as stored in the archive (bytes)
    uint64_t position = 0; // offset of its local header in the archive
    uint64_t longueur =
        0;               // bytes from the local header to the end of its data (and data descriptor)
    uint64_t taille = 0; // uncompressed size
    QByteArray empreinte; // BLAKE2b-256 of the uncompressed content, 32 bytes
    friend bool operator==(const EntreeIndex&, const EntreeIndex&) = default;
};

struct IndexArchive {
    QString version; // as in the .sig
    uint64_t tailleArchive = 0;
    QByteArray empreinteArchive;      // BLAKE2b-256 of the whole archive (as in the .sig)
    uint64_t positionRepertoire = 0;  // offset of the central directory
    uint64_t longueurRepertoire = 0;  // from there to the end of the archive (EOCD, ZIP64 records)
    QByteArray empreinteRepertoire;   // BLAKE2b-256 of those bytes
    std::vector<EntreeIndex> entrees; // in archive order

    // What the .sig of the same archive states.
    VersionSignee signee() const { return {version, tailleArchive, empreinteArchive}; }
    friend bool operator==(const IndexArchive&, const IndexArchive&) = default;
};

struct IndexLu {
    Authenticite etat = Authenticite::Absente;
    IndexArchive index; // when Valide
};

// Reads and checks an index's text with the public key (base64 text, blanks around ignored).
// An index whose parts do not hold together (the directory not at the archive's end, an entry
// past the directory) is Illisible.
IndexLu LireIndex(const QByteArray& texte, const QByteArray& clePubliqueBase64);

// The text of the index, signed with libsodium's 64-byte secret key. Empty when it cannot be
// written (a version that cannot be signed, a hash that is not 32 bytes, an empty name, parts
// that do not hold together).
QByteArray EcrireIndex(const IndexArchive& index, const QByteArray& cleSecrete);
// The same for an index whose entries are given one by one, in their order: `entree(n)` for
// each n below `compte` (the index's own list is not read), so that they are never all held at
// once.
QByteArray EcrireIndex(const IndexArchive& index, size_t compte,
                       const std::function<EntreeIndex(size_t n)>& entree,
                       const QByteArray& cleSecrete);

// An entry's content as the extraction decodes it, checked against the size and CRC-32 the
// archive declares (a Refusal when it is not that), and its BLAKE2b-256: for a reader that hashes
// entries instead of writing them.
class EmpreinteDuContenu : public archive::Stage {
public:
    EmpreinteDuContenu(uint64_t taille, uint32_t crc);
    void take(uint8_t* data, size_t n) override;
    void end() override;
    // Empty until end() has taken the whole content.
    const QByteArray& resultat() const { return m_resultat; }

private:
    crypto_generichash_state m_etat;
    uint64_t m_taille;
    uint32_t m_crcAttendu;
    uint64_t m_recu = 0;
    unsigned long m_crc;
    QByteArray m_resultat;
};

// The index of an archive on disk: offsets from its central directory; content hashes need
// the password (decrypt + inflate each entry). nullopt when the archive is not readable as one,
// an entry does not decode to its size and CRC, or the password does not open it. Raises
// RuntimeError 75 when the file cannot be read.
std::optional<IndexArchive> IndexerArchive(const platform::files::ReadFile& archive,
                                           const QString& version,
                                           const std::optional<QByteArray>& motDePasse);
