#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What an update by ranges fetches: the entries whose installed file differs from the
// archive's, and the byte ranges of the archive that hold them. Pure decisions, with the
// installed files seen through functions, so that the tables of the tests need no disk.

// A digest held in place, of at most 32 bytes: the CRC-32's four (EmpreinteCrc) or a
// BLAKE2b-256. An archive lists many entries: none gets a heap block of its own.
class Empreinte {
public:
    static constexpr qsizetype kTailleMax = 32;
    Empreinte() = default;
    // A longer digest is kept as one that matches none.
    explicit Empreinte(QByteArrayView octets);
    QByteArrayView octets() const;
    friend bool operator==(const Empreinte& a, const Empreinte& b);

private:
    static constexpr uint8_t kTropLongue = 0xff;
    std::array<char, kTailleMax> m_octets{};
    uint8_t m_taille = 0;
};

// One entry of the archive, as the signed index or (without a key) the central directory gives it.
struct EntreeCatalogue {
    // Relative, "/"-separated, as the extraction places it under its destination; a view into
    // the catalogue's block.
    QStringView chemin;
    uint64_t position = 0; // of its local header in the archive
    uint64_t longueur = 0; // local header and data, up to the next entry's header at most
    uint64_t taille = 0;   // of its content
    // Of its content: BLAKE2b-256 from the index, or the CRC-32 from the central directory
    // (EmpreinteCrc); the installed file's digest is taken the same way.
    Empreinte empreinte;
    bool dossier = false;
};

struct Catalogue {
    uint64_t tailleArchive = 0;
    uint64_t positionRepertoire = 0;
    uint64_t longueurRepertoire = 0;
    QString chemins; // the block the entries' paths view (shared with the listing's)
    std::vector<EntreeCatalogue> entrees;
};

// The CRC-32 as a digest: four bytes, most significant first.
Empreinte EmpreinteCrc(uint32_t crc);

// What is installed where an entry goes.
struct FichierEnPlace {
    enum class Etat { Absent, Illisible, Present };
    Etat etat = Etat::Absent;
    uint64_t taille = 0;
};

// The installed files, as the plan asks for them: the state of the file at an entry's place, and
// (asked only when its size is the entry's) the digest of its content, nullopt when it cannot be
// read.
struct FichiersInstalles {
    std::function<FichierEnPlace(const EntreeCatalogue&)> fichier;
    std::function<std::optional<Empreinte>(const EntreeCatalogue&)> empreinte;
};

// Why the whole archive is downloaded instead.
enum class Repli {
    Aucun,
    CatalogueIncoherent, // offsets outside the archive, entries overlapping, a path twice
    FichierIllisible,    // an installed file is there but cannot be read
    TropDOctets,         // more than half the archive's bytes would be fetched anyway
};

struct Plage {
    uint64_t position = 0;
    uint64_t longueur = 0;
    bool operator==(const Plage&) const = default;
};

struct PlanPartiel {
    Repli repli = Repli::Aucun;
    // The entries to extract, by index in the catalogue: the files that differ, the folders
    // that are missing. Empty, as the ranges, once the plan falls back.
    std::vector<size_t> changees;
    std::vector<Plage> plages;    // the archive's bytes that hold them, in order, merged
    uint64_t octetsChanges = 0;   // the changed entries' own bytes
    uint64_t octetsAPrendre = 0;  // what is fetched: the ranges and the central directory
    uint64_t fichiers = 0;        // the archive's file entries
    uint64_t fichiersChanges = 0; // of them, those that differ
};

// Neighbouring ranges closer than this are fetched as one: a request costs more than the bytes.
constexpr uint64_t kEcartFusion = 64u << 10;

// Whether the catalogue can describe an archive: the central directory inside the archive, each
// entry inside the bytes before it, no two overlapping, no path twice (a later entry of the same
// path would win in the extraction), every path a safe relative one.
bool CatalogueCoherent(const Catalogue& catalogue);

// The ranges that hold these entries (folders have none), in the order of the archive, neighbours
// less than `ecart` apart merged (the gap is fetched too).
std::vector<Plage> PlagesDe(const Catalogue& catalogue, const std::vector<size_t>& entrees,
                            uint64_t ecart = kEcartFusion);

// Compares each file entry with the installed file at its place: missing, another size, or
// another digest of its content is a change; a folder entry changes when nothing is at its place.
// Falls back (Repli) as its values say, at the first entry that decides it: once the changed
// entries' own bytes are more than half the archive, the files after them are not looked at.
PlanPartiel PlanifierPartiel(const Catalogue& catalogue, const FichiersInstalles& installation,
                             uint64_t ecart = kEcartFusion);
