/*
 * Serialises the ZIP structures around the entries' data and writes them through a buffered file.
 * For each entry, enteteLocal builds a header whose compressed size can be patched later with
 * Sortie::corriger, at the offset tailleCompresseeDansEntete gives. Once the entries are written,
 * ecrireRepertoire appends the directory and end records, using the positions and sizes kept in
 * ArchiveEcrite. Sortie::fermer must come last, because destroying a Sortie does not write out its
 * buffer.
 */
#include "enregistrements_zip.h"

#include "commun.h"

#include <algorithm>
#include <cstring>

namespace signataire {

namespace {

constexpr uint32_t kFichierUnix = 0100000;
constexpr uint32_t kDossierUnix = 0040000;
constexpr uint32_t kDossierDos = 0x10;

bool ascii(QByteArrayView nom) {
    return std::all_of(nom.begin(), nom.end(), [](char c) { return uchar(c) < 0x80; });
}

// Takes 9 bytes: 4 of field header, 1 of flags and 4 of time. Both header writers add this 9 to
// their extra-field length, so the three must change together.
void horodatage(std::vector<uint8_t>& h, const EntreeArbre& e) {
    le16(h, 0x5455); // Info-ZIP's Unix extended timestamp: the modification time
    le16(h, 5);
    h.push_back(1);
    le32(h, uint32_t(int32_t(e.modifie)));
}

} // namespace

Sortie::Sortie(const QString& chemin) : m_fichier(chemin) {
    // Unbuffered because Sortie does its own buffering.
    if (!m_fichier.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw QStringLiteral("impossible de créer %1 : %2")
            .arg(natif(chemin), m_fichier.errorString());
    m_tampon.reserve(kTampon);
}

void Sortie::ecrire(const void* p, size_t n) {
    const auto* o = static_cast<const uint8_t*>(p);
    // Flushing first keeps the bytes in order when a large block bypasses the buffer. With
    // 1,000,000 bytes waiting, 100,000 more would pass the limit of 1,048,576, so the buffer is
    // emptied first.
    if (m_tampon.size() + n > kTampon)
        vider();
    if (n >= kTampon) {
        ecrireFichier(o, n);
        m_ecrits += n;
        return;
    }
    m_tampon.insert(m_tampon.end(), o, o + n);
}

// The range must already have been written in full, since nothing here extends the file or the
// buffer.
void Sortie::corriger(uint64_t position, const void* p, size_t n) {
    if (position >= m_ecrits) {
        std::memcpy(m_tampon.data() + (position - m_ecrits), p, n);
        return;
    }
    // The range may start in the file and end in the buffer; after the flush it is wholly in the
    // file.
    vider();
    if (!m_fichier.seek(qint64(position)))
        echec();
    ecrireFichier(static_cast<const uint8_t*>(p), n);
    // Back to the end, or the next flush would overwrite earlier data.
    if (!m_fichier.seek(qint64(m_ecrits)))
        echec();
}

void Sortie::fermer() {
    vider();
    if (!m_fichier.flush())
        echec();
    m_fichier.close();
}

void Sortie::vider() {
    ecrireFichier(m_tampon.data(), m_tampon.size());
    m_ecrits += m_tampon.size();
    m_tampon.clear();
}

void Sortie::ecrireFichier(const uint8_t* p, size_t n) {
    // A short write counts as a failure, and an empty buffer causes no write.
    if (n > 0 && m_fichier.write(reinterpret_cast<const char*>(p), qint64(n)) != qint64(n))
        echec();
}

void Sortie::echec() {
    throw QStringLiteral("écriture de %1 impossible : %2")
        .arg(natif(m_fichier.fileName()), m_fichier.errorString());
}

std::vector<uint8_t> enteteLocal(const EntreeArbre& e, QByteArrayView nom, const EntreeEcrite& w) {
    std::vector<uint8_t> h;
    le32(h, 0x04034b50);
    le16(h, w.zip64 ? 45 : 20);
    // Bit 0 marks the data as encrypted, which folders are not; bit 11 (0x800) declares a UTF-8
    // name. Bit 3 stays clear, so no data descriptor follows and the sizes and CRC must be right
    // in this header.
    le16(h, (e.dossier ? 0 : 1) | (ascii(nom) ? 0 : 0x800));
    le16(h, w.methode);
    le16(h, e.heureDos);
    le16(h, e.dateDos);
    le32(h, w.crc);
    le32(h, w.zip64 ? k32 : uint32_t(w.tailleCompressee));
    le32(h, w.zip64 ? k32 : uint32_t(e.taille));
    le16(h, uint32_t(nom.size()));
    // A ZIP64 field takes 4 + 16 = 20 bytes, making 29 with the timestamp.
    le16(h, (w.zip64 ? 20 : 0) + 9);
    h.insert(h.end(), nom.begin(), nom.end());
    if (w.zip64) {
        le16(h, 0x0001);
        le16(h, 16);
        le64(h, e.taille);
        le64(h, w.tailleCompressee);
    }
    horodatage(h, e);
    return h;
}

uint64_t tailleCompresseeDansEntete(QByteArrayView nom, bool zip64) {
    // In ZIP64, a 10-byte name gives 30 + 10 + 4 + 8 = 52: fixed part, name, field header,
    // uncompressed size. Otherwise the size follows 18 bytes of fixed fields.
    return zip64 ? 30 + uint64_t(nom.size()) + 4 + 8 : 18;
}

void ecrireRepertoire(Sortie& sortie, const Arbre& arbre, ArchiveEcrite& ecrite) {
    const uint64_t debut = sortie.position();
    std::vector<uint8_t> h;
    for (size_t i = 0; i < arbre.entrees.size(); ++i) {
        const EntreeArbre& e = arbre.entrees[i];
        // The two lists run in parallel: entry i of the tree must be entry i written.
        const EntreeEcrite& w = ecrite.entrees[i];
        const QByteArrayView nom = arbre.nom(e);
        const bool loin = w.position >= k32;
        // Holds only the values whose 32-bit field carries the marker k32, sizes first and then
        // position, as readers expect. A small entry lying far into the archive gets 8 bytes here,
        // not 24.
        std::vector<uint8_t> z64;
        if (w.zip64) {
            le64(z64, e.taille);
            le64(z64, w.tailleCompressee);
        }
        if (loin)
            le64(z64, w.position);
        h.clear();
        le32(h, 0x02014b50);
        le16(h, (3 << 8) | (z64.empty() ? 20 : 45)); // made on Unix
        le16(h, z64.empty() ? 20 : 45);
        le16(h, (e.dossier ? 0 : 1) | (ascii(nom) ? 0 : 0x800));
        le16(h, w.methode);
        le16(h, e.heureDos);
        le16(h, e.dateDos);
        le32(h, w.crc);
        le32(h, w.zip64 ? k32 : uint32_t(w.tailleCompressee));
        le32(h, w.zip64 ? k32 : uint32_t(e.taille));
        le16(h, uint32_t(nom.size()));
        le16(h, uint32_t((z64.empty() ? 0 : 4 + z64.size()) + 9));
        le16(h, 0); // comment
        le16(h, 0); // disk
        le16(h, 0); // internal attributes
        // The Unix type and permissions go in the high half: a folder of mode 0755 gives
        // 0x41ED0010, a file of mode 0644 gives 0x81A40000.
        le32(h, e.dossier ? ((kDossierUnix | e.mode) << 16) | kDossierDos
                          : (kFichierUnix | e.mode) << 16);
        le32(h, loin ? k32 : uint32_t(w.position));
        h.insert(h.end(), nom.begin(), nom.end());
        if (!z64.empty()) {
            le16(h, 0x0001);
            le16(h, uint32_t(z64.size()));
            h.insert(h.end(), z64.begin(), z64.end());
        }
        horodatage(h, e);
        sortie.ecrire(h.data(), h.size());
    }
    const uint64_t taille = sortie.position() - debut;
    const uint64_t n = arbre.entrees.size();
    h.clear();
    // The limits themselves need ZIP64, because 0xFFFF and 0xFFFFFFFF are the markers for "see the
    // ZIP64 record".
    if (n >= 0xFFFF || debut >= k32 || taille >= k32) {
        // Nothing in h has been written yet, so this is where the ZIP64 end record will start; its
        // locator needs that offset.
        const uint64_t fin64 = sortie.position();
        le32(h, 0x06064b50);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
        le64(h, 44);
        le16(h, (3 << 8) | 45);
        le16(h, 45);
        le32(h, 0);
        le32(h, 0);
        le64(h, n);
        le64(h, n);
        le64(h, taille);
        le64(h, debut);
        le32(h, 0x07064b50);
        le32(h, 0);
        le64(h, fin64);
        le32(h, 1);
    }
    le32(h, 0x06054b50);
    le16(h, 0);
    le16(h, 0);
    // Clamping yields the marker by itself: 70,000 entries are written as 65,535.
    le16(h, uint32_t(std::min<uint64_t>(n, 0xFFFF)));
    le16(h, uint32_t(std::min<uint64_t>(n, 0xFFFF)));
    le32(h, uint32_t(std::min<uint64_t>(taille, k32)));
    le32(h, uint32_t(std::min<uint64_t>(debut, k32)));
    le16(h, 0); // comment
    sortie.ecrire(h.data(), h.size());
    ecrite.positionRepertoire = debut;
    ecrite.taille = sortie.position();
}

} // namespace signataire
