/*
 * Builds, signs and reads back a text index of a ZIP archive, holding the hashes of the archive
 * and of its directory, then each entry's byte range, size and content hash. IndexerArchive fills
 * an IndexArchive from an open archive, and EcrireIndex turns one into signed text. LireIndex
 * parses that text, writes it again from the parsed values and verifies the signature over the
 * rewritten bytes. Both directions go through texteSigne, so a change of format there has to be
 * matched in the parsing. A failure gives no partial index: the results are nullopt, an empty
 * text, or a status with an empty index.
 */
#include "index_archive.h"

#include "archive_zip.h"
#include "central_directory.h"
#include "files.h"
#include "lignes_signees.h"
#include "little_endian.h"
#include "result_codes.h"
#include "stages.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace {

using namespace lignes_signees;

// Each field's prefix includes its separating space, because champ removes exactly these bytes.
// The header line is compared whole, number included, so a text with another number is unreadable
// here.
const QByteArray kEntete = "MajKRV index 1";
const QByteArray kVersion = "version: ";
const QByteArray kTaille = "taille: ";
const QByteArray kEmpreinte = "blake2b: ";
const QByteArray kRepertoire = "repertoire: ";
const QByteArray kEntrees = "entrees: ";
const QByteArray kEntree = "entree: ";
const QByteArray kSignature = "signature: ";
// The lines around the entries': the header, five fields, the signature.
constexpr qsizetype kLignesFixes = 7;

QByteArray nombre(uint64_t n) {
    return QByteArray::number(qulonglong(n));
}

qsizetype chiffres(uint64_t n) {
    // Starts at one because zero is still written with one digit; 1234 is divided three times and
    // gives 4.
    qsizetype c = 1;
    for (; n >= 10; n /= 10)
        ++c;
    return c;
}

// The bytes of an entry's line, its line feed included.
qsizetype longueurLigne(const EntreeIndex& e) {
    // Must follow ajouterLigne term by term. A name of 5 bytes takes 4 * ((5 + 2) / 3) = 8 Base64
    // characters, padding included, and a hash takes two hex digits per byte. The sum only sizes
    // the buffer: a wrong one would cost memory or a reallocation, not change the text.
    return kEntree.size() + chiffres(e.position) + 1 + chiffres(e.longueur) + 1 +
           chiffres(e.taille) + 1 + 2 * TailleEmpreinte + 1 + 4 * ((e.nom.size() + 2) / 3) + 1;
}

// The name goes in as Base64 because a ZIP name may hold spaces or line feeds, which would break
// the split into fields and lines.
void ajouterLigne(QByteArray& texte, const EntreeIndex& e) {
    texte += kEntree;
    texte += nombre(e.position);
    texte += ' ';
    texte += nombre(e.longueur);
    texte += ' ';
    texte += nombre(e.taille);
    texte += ' ';
    texte += e.empreinte.toHex();
    texte += ' ';
    texte += EncoderBase64(e.nom);
    texte += '\n';
}

// The lines the signature covers, each with its line feed, the entries given one by one; room
// is kept for the signature's line, so that the text is never copied as it grows.
QByteArray texteSigne(const IndexArchive& index, size_t compte,
                      const std::function<EntreeIndex(size_t)>& entree) {
    // LireIndex finds these six lines by their position, 0 to 5. The count written is `compte`,
    // not index.entrees.size(), since the entries may come from the callback alone.
    QByteArray texte =
        kEntete + '\n' + kVersion + index.version.toUtf8() + '\n' + kTaille +
        nombre(index.tailleArchive) + '\n' + kEmpreinte + index.empreinteArchive.toHex() + '\n' +
        kRepertoire + nombre(index.positionRepertoire) + ' ' + nombre(index.longueurRepertoire) +
        ' ' + index.empreinteRepertoire.toHex() + '\n' + kEntrees + nombre(compte) + '\n';
    // The signature's 64 bytes take 4 * ((64 + 2) / 3) = 88 Base64 characters, and the last 1 is
    // the line feed.
    qsizetype taille = texte.size() + kSignature.size() + 4 * ((crypto_sign_BYTES + 2) / 3) + 1;
    for (size_t n = 0; n < compte; ++n)
        taille += longueurLigne(entree(n));
    texte.reserve(taille);
    for (size_t n = 0; n < compte; ++n)
        ajouterLigne(texte, entree(n));
    return texte;
}

QByteArray texteSigne(const IndexArchive& index) {
    return texteSigne(index, index.entrees.size(), [&](size_t n) { return index.entrees[n]; });
}

// Base64 of any length, in its one writing with padding.
std::optional<QByteArray> lireNom(const QByteArray& texte) {
    // The decoder accepts several writings of the same bytes: "YR==" gives "a" just as "YQ=="
    // does. Encoding again and comparing keeps one of them, which matters because the signature is
    // checked on rewritten text.
    auto decode = QByteArray::fromBase64Encoding(texte, QByteArray::AbortOnBase64DecodingErrors);
    if (!decode || decode.decoded.isEmpty() || EncoderBase64(decode.decoded) != texte)
        return std::nullopt;
    return decode.decoded;
}

std::optional<EntreeIndex> lireEntree(const QByteArray& champs) {
    // The split keeps empty parts, so a doubled space yields a sixth part and the line is refused.
    const QList<QByteArray> parts = champs.split(' ');
    if (parts.size() != 5)
        return std::nullopt;
    const auto position = lireNombre(parts[0]);
    const auto longueur = lireNombre(parts[1]);
    const auto taille = lireNombre(parts[2]);
    const auto empreinte = lireEmpreinte(parts[3]);
    const auto nom = lireNom(parts[4]);
    if (!position || !longueur || !taille || !empreinte || !nom)
        return std::nullopt;
    return EntreeIndex{*nom, *position, *longueur, *taille, *empreinte};
}

// The directory ends the archive, and every entry lies before it.
bool tientEnsemble(const IndexArchive& index) {
    // The position is compared first so that the subtraction cannot wrap. In an archive of 1000
    // bytes with its directory at 900, the directory's length must be 100, and an entry at 850 may
    // take at most 50.
    if (index.positionRepertoire > index.tailleArchive ||
        index.longueurRepertoire != index.tailleArchive - index.positionRepertoire)
        return false;
    return std::all_of(index.entrees.begin(), index.entrees.end(), [&](const EntreeIndex& e) {
        return e.position <= index.positionRepertoire &&
               e.longueur <= index.positionRepertoire - e.position;
    });
}

bool ecrivable(const IndexArchive& index, size_t compte,
               const std::function<EntreeIndex(size_t)>& entree) {
    // The same bounds as tientEnsemble, plus the hash sizes and the version, checked before
    // signing so that no index is signed that LireIndex would refuse on these points.
    if (index.positionRepertoire > index.tailleArchive ||
        index.longueurRepertoire != index.tailleArchive - index.positionRepertoire ||
        !versionSignable(index.version) || index.empreinteArchive.size() != TailleEmpreinte ||
        index.empreinteRepertoire.size() != TailleEmpreinte)
        return false;
    for (size_t n = 0; n < compte; ++n) {
        const EntreeIndex e = entree(n);
        if (e.nom.isEmpty() || e.empreinte.size() != TailleEmpreinte ||
            e.position > index.positionRepertoire ||
            e.longueur > index.positionRepertoire - e.position)
            return false;
    }
    return true;
}

} // namespace

// The checks run in a fixed order that decides the status: the key, then a missing text, then its
// form, then the signature. The index is filled only with Valide.
IndexLu LireIndex(const QByteArray& texte, const QByteArray& clePubliqueBase64) {
    const auto cle = DecoderBase64(clePubliqueBase64, crypto_sign_PUBLICKEYBYTES);
    if (!cle)
        return {Authenticite::CleIllisible, {}};
    if (texte.trimmed().isEmpty())
        return {Authenticite::Absente, {}};

    const IndexLu illisible{Authenticite::Illisible, {}};
    const auto lignes = lignesExactes(texte);
    if (!lignes || lignes->size() < kLignesFixes || (*lignes)[0] != kEntete)
        return illisible;
    const auto champ = [&](qsizetype i, const QByteArray& nom) -> std::optional<QByteArray> {
        if (!(*lignes)[i].startsWith(nom))
            return std::nullopt;
        return (*lignes)[i].mid(nom.size());
    };
    const auto version = champ(1, kVersion);
    const auto taille = champ(2, kTaille);
    const auto empreinte = champ(3, kEmpreinte);
    const auto repertoire = champ(4, kRepertoire);
    const auto compte = champ(5, kEntrees);
    if (!version || !taille || !empreinte || !repertoire || !compte)
        return illisible;
    const auto n = lireNombre(*compte);
    // A text of 10 lines must announce 3 entries. Since the count equals the lines really present,
    // the later reserve cannot be inflated by an invented number.
    if (!n || *n != uint64_t(lignes->size() - kLignesFixes))
        return illisible;

    IndexArchive index;
    const auto versionLue = utf8Exact(*version);
    const auto octets = lireNombre(*taille);
    const auto hash = lireEmpreinte(*empreinte);
    const QList<QByteArray> rep = repertoire->split(' ');
    if (!versionLue || !versionSignable(*versionLue) || !octets || !hash || rep.size() != 3)
        return illisible;
    const auto positionRep = lireNombre(rep[0]);
    const auto longueurRep = lireNombre(rep[1]);
    const auto hashRep = lireEmpreinte(rep[2]);
    if (!positionRep || !longueurRep || !hashRep)
        return illisible;
    index.version = *versionLue;
    index.tailleArchive = *octets;
    index.empreinteArchive = *hash;
    index.positionRepertoire = *positionRep;
    index.longueurRepertoire = *longueurRep;
    index.empreinteRepertoire = *hashRep;
    index.entrees.reserve(size_t(*n));
    for (qsizetype i = 6; i < lignes->size() - 1; ++i) {
        const auto entree = champ(i, kEntree);
        const auto lue = entree ? lireEntree(*entree) : std::nullopt;
        if (!lue)
            return illisible;
        index.entrees.push_back(*lue);
    }
    const auto signature = champ(lignes->size() - 1, kSignature);
    // The signature's line is outside the signed text, so surrounding spaces have to be refused
    // here; the verification would not notice them.
    const auto sig = signature && signature->trimmed() == *signature
                         ? DecoderBase64(*signature, crypto_sign_BYTES)
                         : std::nullopt;
    // Ranges that contradict each other make the text unreadable whatever its signature, so
    // Invalide is kept for a well-formed index whose signature does not match.
    if (!sig || !tientEnsemble(index))
        return illisible;

    // Every field read is the one canonical writing of its value: these are the signed bytes.
    const QByteArray message = texteSigne(index);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
                                    reinterpret_cast<const unsigned char*>(message.constData()),
                                    static_cast<unsigned long long>(message.size()),
                                    reinterpret_cast<const unsigned char*>(cle->constData())) != 0)
        return {Authenticite::Invalide, {}};
    return {Authenticite::Valide, std::move(index)};
}

QByteArray EcrireIndex(const IndexArchive& index, const QByteArray& cleSecrete) {
    return EcrireIndex(
        index, index.entrees.size(), [&](size_t n) { return index.entrees[n]; }, cleSecrete);
}

// Takes the entries from the callback and ignores index.entrees, so a caller need not hold them
// all in a vector. The callback is asked up to three times for each n (check, length, writing) and
// must give the same entry each time, or what is signed is not what was checked.
QByteArray EcrireIndex(const IndexArchive& index, size_t compte,
                       const std::function<EntreeIndex(size_t n)>& entree,
                       const QByteArray& cleSecrete) {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0 || !ecrivable(index, compte, entree) ||
        cleSecrete.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray texte = texteSigne(index, compte, entree);
    QByteArray sig(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(texte.constData()),
                         static_cast<unsigned long long>(texte.size()),
                         reinterpret_cast<const unsigned char*>(cleSecrete.constData()));
    // Added after signing, so the signature does not cover its own line; LireIndex leaves it out
    // of the message likewise.
    texte += kSignature;
    texte += EncoderBase64(sig);
    texte += '\n';
    return texte;
}

namespace {

constexpr uint32_t kEnteteLocal = 0x04034b50;
constexpr uint32_t kDescripteur = 0x08074b50;
constexpr size_t kTailleEnteteLocal = 30;
// With this flag the CRC and sizes follow the data in a descriptor, so the entry goes on past its
// compressed bytes.
constexpr uint16_t kAvecDescripteur = 1u << 3;
constexpr size_t kMorceau = 64 * 1024;

// Hashes a range of the file without a key, one chunk at a time, or gives nullopt as soon as a
// read fails. For 100000 bytes it reads 65536 at `position`, then 34464 at `position` + 65536. An
// empty range gives the hash of no bytes.
std::optional<QByteArray> empreintePlage(const platform::files::ReadFile& fichier,
                                         uint64_t position, uint64_t longueur) {
    crypto_generichash_state etat;
    crypto_generichash_init(&etat, nullptr, 0, TailleEmpreinte);
    std::array<uint8_t, kMorceau> morceau;
    for (uint64_t reste = longueur; reste > 0;) {
        const size_t n = size_t(std::min<uint64_t>(reste, morceau.size()));
        if (!fichier.readExactly(position + (longueur - reste), morceau.data(), n))
            return std::nullopt;
        crypto_generichash_update(&etat, morceau.data(), n);
        reste -= n;
    }
    QByteArray h(TailleEmpreinte, Qt::Uninitialized);
    crypto_generichash_final(&etat, reinterpret_cast<unsigned char*>(h.data()), size_t(h.size()));
    return h;
}

// From the local header to the end of the data and of its descriptor, which must match the
// directory's sizes and CRC (with or without its signature, 32- or 64-bit sizes); all of it
// before `limite`, where the next header or the directory begins.
std::optional<uint64_t> longueurEntree(const platform::files::ReadFile& fichier,
                                       const archive::DirectoryEntry& d, uint64_t limite) {
    uint8_t h[kTailleEnteteLocal];
    if (d.localOffset > limite || limite - d.localOffset < kTailleEnteteLocal ||
        !fichier.readExactly(d.localOffset, h, sizeof h) || archive::le32(h) != kEnteteLocal)
        return std::nullopt;
    // The name and extra lengths come from the local header because they may differ from the
    // directory's.
    uint64_t fin =
        d.localOffset + kTailleEnteteLocal + archive::le16(h + 26) + archive::le16(h + 28);
    if (fin > limite || d.compressedSize > limite - fin)
        return std::nullopt;
    fin += d.compressedSize;
    if (!(d.flags & kAvecDescripteur))
        return fin - d.localOffset;

    // The longest descriptor takes 24 bytes: signature 4, CRC 4, and two sizes of 8. Near `limite`
    // fewer are read, and the layouts that need more than `n` are skipped.
    uint8_t q[24] = {};
    const size_t n = size_t(std::min<uint64_t>(sizeof q, limite - fin));
    if (!fichier.readExactly(fin, q, n))
        return std::nullopt;
    const bool marque = n >= 4 && archive::le32(q) == kDescripteur;
    // The signature is optional, and a CRC may happen to have its value, so a marked descriptor is
    // also tried from offset 0. The layouts take 12 or 20 bytes without the signature, 16 or 24
    // with it.
    for (const size_t debut : {marque ? size_t(4) : size_t(0), size_t(0)}) {
        for (const bool large : {false, true}) {
            const size_t taille = debut + 4 + (large ? 16 : 8);
            if (taille > n)
                continue;
            const uint8_t* p = q + debut;
            const uint64_t compresse = large ? archive::le64(p + 4) : archive::le32(p + 4);
            const uint64_t decompresse = large ? archive::le64(p + 12) : archive::le32(p + 8);
            // All three values must agree, which is what tells the layouts apart. A size of 4 GiB
            // or more can match only the 64-bit one.
            if (archive::le32(p) == d.crc && compresse == d.compressedSize && decompresse == d.size)
                return fin + taille - d.localOffset;
        }
    }
    return std::nullopt;
}

} // namespace

EmpreinteDuContenu::EmpreinteDuContenu(uint64_t taille, uint32_t crc)
    : m_taille(taille), m_crcAttendu(crc), m_crc(crc32(0, nullptr, 0)) {
    crypto_generichash_init(&m_etat, nullptr, 0, TailleEmpreinte);
}

void EmpreinteDuContenu::take(uint8_t* data, size_t n) {
    // Refused before it is hashed, so an entry that decodes to too much stops early: with 10 bytes
    // declared and 8 received, a block of 3 throws. The check also keeps m_recu at or below
    // m_taille, so the subtraction does not wrap.
    if (n > m_taille - m_recu)
        throw archive::Refusal{zipresult::Damaged};
    crypto_generichash_update(&m_etat, data, n);
    m_crc = crc32_z(m_crc, data, n);
    m_recu += n;
}

void EmpreinteDuContenu::end() {
    if (m_recu != m_taille || uint32_t(m_crc) != m_crcAttendu)
        throw archive::Refusal{zipresult::Damaged};
    // The result is set only once size and CRC agree; IndexerArchive takes an empty one as a
    // content that was not completed.
    m_resultat = QByteArray(TailleEmpreinte, Qt::Uninitialized);
    crypto_generichash_final(&m_etat, reinterpret_cast<unsigned char*>(m_resultat.data()),
                             size_t(m_resultat.size()));
}

std::optional<IndexArchive> IndexerArchive(const platform::files::ReadFile& archive,
                                           const QString& version,
                                           const std::optional<QByteArray>& motDePasse) {
    if (sodium_init() < 0)
        return std::nullopt;
    const archive::Directory repertoire = archive::readDirectory(archive);
    if (repertoire.result != zipresult::Ok)
        return std::nullopt;

    IndexArchive index;
    index.version = version;
    index.tailleArchive = archive.size();
    index.positionRepertoire = repertoire.offset;
    // Runs to the end of the file, so the closing records and the archive's comment count as
    // directory; tientEnsemble requires exactly this length.
    index.longueurRepertoire = archive.size() - repertoire.offset;
    const auto empreinteArchive = EmpreinteFichier(archive);
    const auto empreinteRepertoire =
        empreintePlage(archive, index.positionRepertoire, index.longueurRepertoire);
    if (!empreinteArchive || !empreinteRepertoire)
        return std::nullopt;
    index.empreinteArchive = *empreinteArchive;
    index.empreinteRepertoire = *empreinteRepertoire;

    std::vector<uint64_t> debuts;
    for (const archive::DirectoryEntry& d : repertoire.entries)
        debuts.push_back(d.localOffset);
    // The directory's offset serves as the limit of the last entry. Sorting is needed because the
    // directory may list entries in another order than the file holds them.
    debuts.push_back(repertoire.offset);
    std::sort(debuts.begin(), debuts.end());

    // The reader does not own the file: it lives only for this call.
    archive::LibzipReader lecteur(
        std::shared_ptr<const platform::files::ReadFile>(&archive, [](auto*) {}), motDePasse);
    for (size_t i = 0; i < repertoire.entries.size(); ++i) {
        const archive::DirectoryEntry& d = repertoire.entries[i];
        // The limit is the next greater start: with entries at 0 and 500 and the directory at 900,
        // they get 500 and 900. Leaving the last element out of the search means that a search
        // finding nothing stops on it, which can still be read.
        const uint64_t limite = *std::upper_bound(debuts.begin(), debuts.end() - 1, d.localOffset);
        const auto longueur = longueurEntree(archive, d, limite);
        if (!longueur || repertoire.storedName(i).isEmpty())
            return std::nullopt;
        archive::Entry entree;
        entree.index = uint32_t(i);
        EmpreinteDuContenu empreinte(d.size, d.crc);
        // No bytes means nothing to decode, and the CRC of nothing is 0, so any other value is
        // refused. An empty file that still has compressed bytes, such as an encrypted one with
        // its header, goes through the reader.
        if (d.size == 0 && d.compressedSize == 0) {
            if (d.crc != 0)
                return std::nullopt;
            empreinte.end(); // a folder, or an empty file stored in clear
        } else if (lecteur.extract(entree, empreinte, nullptr) != zipresult::Ok ||
                   empreinte.resultat().isEmpty()) {
            return std::nullopt;
        }
        // Position and length describe the raw bytes in the archive, headers and descriptor
        // included, while size and hash describe the decoded content.
        index.entrees.push_back({repertoire.storedName(i).toByteArray(), d.localOffset, *longueur,
                                 d.size, empreinte.resultat()});
    }
    return index;
}
