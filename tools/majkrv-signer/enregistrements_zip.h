#pragma once

#include "arbre.h"
#include "archive_publiee.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

// The records of the archive as the tool writes them: local headers, the central directory and
// the end records (ZIP64 ones when the entries, sizes or offsets need them), and the file they
// go to.
namespace signataire {

constexpr uint16_t kStocke = 0;
constexpr uint16_t kDeflate = 8;
constexpr uint32_t k32 = 0xFFFFFFFFu;

// Little-endian numbers appended.
inline void le16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
inline void le32(std::vector<uint8_t>& o, uint32_t v) {
    le16(o, v & 0xffff);
    le16(o, v >> 16);
}
inline void le64(std::vector<uint8_t>& o, uint64_t v) {
    le32(o, uint32_t(v));
    le32(o, uint32_t(v >> 32));
}

// The output file, written through a buffer; a local header already written can be corrected.
// A failure throws the message that says it (a QString).
class Sortie {
public:
    explicit Sortie(const QString& chemin);
    uint64_t position() const { return m_ecrits + m_tampon.size(); }
    void ecrire(const void* p, size_t n);
    // Bytes written earlier, at this position, replaced.
    void corriger(uint64_t position, const void* p, size_t n);
    void fermer();

private:
    static constexpr size_t kTampon = 1u << 20;
    void vider();
    void ecrireFichier(const uint8_t* p, size_t n);
    [[noreturn]] void echec();
    QFile m_fichier;
    std::vector<uint8_t> m_tampon;
    uint64_t m_ecrits = 0;
};

// An entry's local header: sizes, CRC and dates of what was written (the compressed size may be
// corrected later at tailleCompresseeDansEntete), its name, a ZIP64 field with both sizes when
// `w.zip64`, the Unix modification time.
std::vector<uint8_t> enteteLocal(const EntreeArbre& e, QByteArrayView nom, const EntreeEcrite& w);
// Where the compressed size lies in that header, from its start: 8 bytes in its ZIP64 field, else
// 4 bytes.
uint64_t tailleCompresseeDansEntete(QByteArrayView nom, bool zip64);

// The central directory of the entries written, then the end records; sets the directory's
// position and the archive's size.
void ecrireRepertoire(Sortie& sortie, const Arbre& arbre, ArchiveEcrite& ecrite);

} // namespace signataire
