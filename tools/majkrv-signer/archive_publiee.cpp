/*
 * Writes an encrypted zip by reading each file twice. The first reading, in lirePremiere, takes
 * the CRC and size and derives the encryption header, because the header comes before the data and
 * depends on all of it. The second happens inside zip_close, when libzip calls rappel and a Source
 * deflates and encrypts the file piece by piece. A Source belongs to libzip once it is wrapped in
 * a zip source, and is deleted through the callback. A file that changes between the two readings
 * makes zip_close fail, and ecrireArchive then removes what was written.
 */
#include "archive_publiee.h"

#include "commun.h"

#include "stages.h"

#include <QFile>

#include <sodium.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <memory>

namespace signataire {

namespace {

constexpr uint32_t kFichierUnix = 0100000;
constexpr uint32_t kDossierUnix = 0040000;
constexpr uint32_t kDossierDos = 0x10;
constexpr uint16_t kChampHorodatage = 0x5455; // Info-ZIP's Unix extended timestamp
constexpr size_t kMorceau = 256 * 1024;

// What the first reading of a file gives: its CRC and the encryption header it gets.
struct Empreintes {
    uint32_t crc = 0;
    uint64_t taille = 0;
    std::array<uint8_t, archive::ZipCrypto::HeaderSize> entete{};
};

// One pass feeds both the CRC and a keyed hash of the name and content. The hash fills the header
// except its last byte, which is taken from the CRC once the whole file is read. Gives nullopt if
// the file cannot be opened or read to its end.
std::optional<Empreintes> lirePremiere(const EntreeArbre& e, const QByteArray& motDePasse) {
    QFile f(e.chemin);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Keyed by the password, so that nobody without it can tell the header from random.
    std::array<uint8_t, crypto_generichash_KEYBYTES> cle;
    crypto_generichash(cle.data(), cle.size(),
                       reinterpret_cast<const unsigned char*>(motDePasse.constData()),
                       size_t(motDePasse.size()), nullptr, 0);
    crypto_generichash_state etat;
    crypto_generichash_init(&etat, cle.data(), cle.size(), archive::ZipCrypto::HeaderSize - 1);
    // Without the NUL, a file "a" holding "bc" and a file "ab" holding "c" would feed the same
    // bytes to the hash and get the same header.
    crypto_generichash_update(&etat, reinterpret_cast<const unsigned char*>(e.nom.constData()),
                              size_t(e.nom.size()) + 1); // its NUL ends the name
    Empreintes r;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<char> morceau(kMorceau);
    for (qint64 n; (n = f.read(morceau.data(), qint64(morceau.size()))) > 0;) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(morceau.data()), size_t(n));
        crypto_generichash_update(&etat, reinterpret_cast<const unsigned char*>(morceau.data()),
                                  size_t(n));
        r.taille += uint64_t(n);
    }
    sodium_memzero(cle.data(), cle.size());
    // The loop stops both at the end of the file and on a failed read, so only the error state
    // tells a complete CRC from a partial one.
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    r.crc = uint32_t(crc);
    crypto_generichash_final(&etat, r.entete.data(), r.entete.size() - 1);
    // The byte a reader checks the password with: the CRC's high byte, as there is no data
    // descriptor.
    r.entete.back() = uint8_t(r.crc >> 24);
    return r;
}

// A file's data as the archive holds it: the encryption header, then its bytes deflated and
// encrypted, made as libzip reads them. libzip is told they are already compressed and
// encrypted, and copies them as they are.
struct Source {
    QString chemin;
    int64_t modifie = 0;
    Empreintes empreintes;
    QByteArray motDePasse;

    QFile fichier;
    z_stream z{};
    bool zPret = false;
    std::optional<archive::ZipCrypto> crypto;
    // The encrypted copy of the header, and how much of it has been handed out: a short read may
    // take only part of it.
    std::array<uint8_t, archive::ZipCrypto::HeaderSize> entete{};
    size_t enteteDonne = 0;
    std::vector<uint8_t> entree;
    // finLue: the file has no more bytes. fini: deflate has also given its last byte. Between the
    // two, compressed output may still be waiting for room.
    bool finLue = false;
    bool fini = false;
    uint64_t lu = 0;
    uLong crc = crc32(0, nullptr, 0);
    zip_error_t erreur{};

    ~Source() {
        fermer();
        sodium_memzero(motDePasse.data(), size_t(motDePasse.size()));
    }
    // Can be called twice, by the close command and then by the destructor: zPret keeps deflateEnd
    // from running on a stream that is not set up.
    void fermer() {
        if (zPret)
            deflateEnd(&z);
        zPret = false;
        fichier.close();
    }
    // Resets every counter and the cipher, so that a second opening gives the same bytes as the
    // first.
    bool ouvrir() {
        fichier.setFileName(chemin);
        if (!fichier.open(QIODevice::ReadOnly))
            return false;
        z = {};
        // Negative window bits ask zlib for raw deflate, without the zlib header and checksum,
        // which is the form a zip entry holds.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        zPret = true;
        crypto.emplace(motDePasse);
        entete = empreintes.entete;
        // The cipher's state moves on with each byte, so the header must go through it before any
        // data. The copy is encrypted and the one in empreintes stays plain for another opening.
        crypto->encrypt(entete.data(), entete.size());
        enteteDonne = 0;
        entree.resize(kMorceau);
        finLue = fini = false;
        lu = 0;
        crc = crc32(0, nullptr, 0);
        return true;
    }
    // Up to n bytes of the data; -1 on a read failure, or a file that changed since its CRC.
    zip_int64_t lire(uint8_t* vers, size_t n) {
        size_t donnes = 0;
        while (enteteDonne < entete.size() && donnes < n)
            vers[donnes++] = entete[enteteDonne++];
        z.next_out = vers + donnes;
        z.avail_out = uInt(std::min<size_t>(n - donnes, UINT32_MAX));
        while (z.avail_out > 0 && !fini) {
            // The next piece is read only when deflate has used up the last one; what is left of
            // it stays in entree between calls. An empty file gives 0 at once and still gets its
            // closing deflate block.
            if (z.avail_in == 0 && !finLue) {
                const qint64 m =
                    fichier.read(reinterpret_cast<char*>(entree.data()), qint64(entree.size()));
                if (m < 0)
                    return echec(ZIP_ER_READ);
                crc = crc32_z(crc, entree.data(), size_t(m));
                lu += uint64_t(m);
                finLue = m == 0;
                z.next_in = entree.data();
                z.avail_in = uInt(m);
                // Tested at the end of the file, before Z_FINISH, so the deflate stream of a
                // changed file is never completed.
                if (finLue && (lu != empreintes.taille || uint32_t(crc) != empreintes.crc))
                    return echec(ZIP_ER_CHANGED);
            }
            // Z_FINISH is repeated, over several calls of lire if the buffer is small, until
            // Z_STREAM_END. Z_BUF_ERROR only means that no progress was possible this time.
            const int r = deflate(&z, finLue ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                fini = true;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                return echec(ZIP_ER_INTERNAL);
        }
        const size_t produits = size_t(z.next_out - (vers + donnes));
        crypto->encrypt(vers + donnes, produits);
        return zip_int64_t(donnes + produits);
    }
    zip_int64_t echec(int code) {
        zip_error_set(&erreur, code, 0);
        return -1;
    }
};

// The operations libzip asks of a source, with the Source as `etat`. A failure is kept in its
// `erreur`, which libzip fetches with ZIP_SOURCE_ERROR.
zip_int64_t rappel(void* etat, void* donnees, zip_uint64_t longueur, zip_source_cmd_t commande) {
    auto* s = static_cast<Source*>(etat);
    switch (commande) {
    case ZIP_SOURCE_OPEN:
        return s->ouvrir() ? 0 : s->echec(ZIP_ER_OPEN);
    case ZIP_SOURCE_READ:
        return s->lire(static_cast<uint8_t*>(donnees), size_t(longueur));
    case ZIP_SOURCE_CLOSE:
        s->fermer();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(donnees);
        zip_stat_init(st);
        // The size before compression, as the CRC is that of the plain bytes, although lire gives
        // compressed and encrypted ones.
        st->size = s->empreintes.taille;
        st->crc = s->empreintes.crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_TRAD_PKWARE;
        st->mtime = time_t(s->modifie);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->erreur, donnees, longueur);
    case ZIP_SOURCE_FREE:
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return s->echec(ZIP_ER_OPNOTSUPP);
    }
}

QString message(zip_t* za) {
    return QString::fromUtf8(zip_strerror(za));
}

// Date, mode and the Unix timestamp of one entry.
bool decrire(zip_t* za, zip_uint64_t i, const EntreeArbre& e) {
    // The Unix mode takes the high 16 bits and the DOS attributes the low ones: a file of mode
    // 0644 gives 0x81A40000, a folder of mode 0755 gives 0x41ED0010.
    const uint32_t attributs =
        e.dossier ? ((kDossierUnix | e.mode) << 16) | kDossierDos : (kFichierUnix | e.mode) << 16;
    const uint32_t secondes = uint32_t(int32_t(e.modifie));
    // The leading 1 says that only the modification time follows, in four bytes with the lowest
    // first: 0x665A6580 is written 80 65 5A 66.
    const uint8_t horodatage[5] = {1, uint8_t(secondes), uint8_t(secondes >> 8),
                                   uint8_t(secondes >> 16), uint8_t(secondes >> 24)};
    return zip_file_set_mtime(za, i, time_t(e.modifie), 0) == 0 &&
           zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, attributs) == 0 &&
           zip_file_extra_field_set(za, i, kChampHorodatage, ZIP_EXTRA_FIELD_NEW, horodatage,
                                    sizeof horodatage, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

} // namespace

std::optional<QString> ecrireArchive(const QString& chemin, const std::vector<EntreeArbre>& entrees,
                                     const QByteArray& motDePasse) {
    // ZIP_EXCL makes zip_open fail on an existing file, so if this removal fails the old archive
    // is reported, not added to.
    QFile::remove(chemin);
    int code = 0;
    // libzip takes UTF-8 names on every system.
    zip_t* za = zip_open(chemin.toUtf8().constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        const QString texte = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        return QStringLiteral("impossible de créer %1 : %2").arg(natif(chemin), texte);
    }
    const auto abandonner = [&](const QString& texte) {
        zip_discard(za);
        QFile::remove(chemin);
        return std::optional<QString>(texte);
    };
    for (const EntreeArbre& e : entrees) {
        zip_int64_t i;
        if (e.dossier) {
            i = zip_dir_add(za, e.nom.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            const auto empreintes = lirePremiere(e, motDePasse);
            if (!empreintes)
                return abandonner(QStringLiteral("lecture de %1 impossible").arg(natif(e.chemin)));
            auto* s = new Source;
            s->chemin = e.chemin;
            s->modifie = e.modifie;
            s->empreintes = *empreintes;
            s->motDePasse = motDePasse;
            zip_error_t erreur;
            zip_error_init(&erreur);
            zip_source_t* source = zip_source_function_create(rappel, s, &erreur);
            zip_error_fini(&erreur);
            if (!source) {
                // libzip did not take the Source, so it is still ours to delete. After a success,
                // only ZIP_SOURCE_FREE may delete it.
                delete s;
                return abandonner(QStringLiteral("mémoire insuffisante"));
            }
            i = zip_file_add(za, e.nom.constData(), source, ZIP_FL_ENC_UTF_8);
            // A failed add leaves the source with the caller, and freeing it deletes the Source
            // too. After a successful add the archive owns it, so the encryption failure below
            // must not free it.
            if (i < 0) {
                zip_source_free(source);
            } else if (zip_file_set_encryption(za, zip_uint64_t(i), ZIP_EM_TRAD_PKWARE, nullptr) !=
                       0) {
                i = -1;
            }
        }
        if (i < 0 || !decrire(za, zip_uint64_t(i), e))
            return abandonner(QStringLiteral("%1 : %2").arg(natif(e.chemin), message(za)));
    }
    // The data is read and written here, so read errors and changed files show up now. A failed
    // close leaves `za` open; its message is copied before zip_discard frees it.
    if (zip_close(za) != 0) {
        const QString texte = message(za);
        return abandonner(
            QStringLiteral("écriture de %1 impossible : %2").arg(natif(chemin), texte));
    }
    return std::nullopt;
}

} // namespace signataire
