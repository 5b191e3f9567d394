#include "archive_publiee.h"

#include "commun.h"
#include "enregistrements_zip.h"

#include "files.h"
#include "runtime_error.h"
#include "stages.h"

#include <QFile>
#include <QThread>

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace signataire {

namespace {

// A file is read, deflated and encrypted in pieces of this size: one task each.
constexpr uint64_t kMorceau = 256u << 10;
// What a piece of a file takes of the one before, as its dictionary.
constexpr uint64_t kFenetre = 32u << 10;
// From this size on a file's sizes go in a ZIP64 field: its compressed size may pass 4 GiB.
constexpr uint64_t kGrand = 0xF0000000u;
constexpr int kOuvriersMax = 16;
// What waits to be written: at most this many results, and this many bytes.
constexpr size_t kResultatsMax = 4096;
constexpr size_t kEnAttenteMax = 4u << 20;

using Empreinte = std::array<uint8_t, 32>;

// Bytes whose every value comes about as often as any other: random, or compressed already.
// Deflating them costs much and gains nothing; they are stored. Counted in whole numbers, so
// that the same bytes give the same answer everywhere.
bool sansRedondance(const uint8_t* p, size_t n) {
    if (n < 4096)
        return false;
    uint32_t comptes[256] = {};
    for (size_t i = 0; i < n; ++i)
        ++comptes[p[i]];
    const auto [min, max] = std::minmax_element(std::begin(comptes), std::end(comptes));
    return uint64_t(*max) * 256 * 4 <= uint64_t(n) * 5 &&
           uint64_t(*min) * 256 * 4 >= uint64_t(n) * 3;
}

// One task, in the archive's order: a small file whole, or the hash of a large one, or one of
// its pieces.
struct Tache {
    enum Genre : uint8_t { Petit, Empreintes, Piece };
    Genre genre = Petit;
    uint32_t entree = 0;
    uint64_t piece = 0;
};

// What a task gives the writer.
struct Resultat {
    bool pret = false;
    std::vector<uint8_t> donnees; // the entry's data (Petit), or the piece's (Piece)
    uint32_t crc = 0;             // of the content (Petit, Empreintes) or of the piece
    uint64_t lus = 0;             // the piece's own bytes
    uint16_t methode = kDeflate;
    Empreinte empreinte{};
    std::array<uint8_t, archive::ZipCrypto::HeaderSize> entete{}; // before encryption
};

class Ecrivain {
public:
    Ecrivain(const Arbre& arbre, const QByteArray& motDePasse)
        : m_arbre(arbre), m_motDePasse(motDePasse) {
        // Keyed by the password, so that nobody without it can tell a header from random.
        crypto_generichash(m_cle.data(), m_cle.size(),
                           reinterpret_cast<const unsigned char*>(motDePasse.constData()),
                           size_t(motDePasse.size()), nullptr, 0);
        for (uint32_t i = 0; i < arbre.entrees.size(); ++i) {
            const EntreeArbre& e = arbre.entrees[i];
            if (e.dossier)
                continue;
            if (e.taille <= kMorceau) {
                m_taches.push_back({Tache::Petit, i, 0});
                continue;
            }
            m_taches.push_back({Tache::Empreintes, i, 0});
            for (uint64_t k = 0; k * kMorceau < e.taille; ++k)
                m_taches.push_back({Tache::Piece, i, k});
        }
        // Each worker holds about a megabyte, each result waiting a piece at most: a machine of
        // many cores does not make the memory grow beyond that of sixteen.
        m_ouvriers = size_t(std::clamp(QThread::idealThreadCount(), 1, kOuvriersMax));
        m_anneau.resize(kResultatsMax);
    }
    ~Ecrivain() { sodium_memzero(m_cle.data(), m_cle.size()); }

    void ecrire(const QString& chemin, ArchiveEcrite& ecrite) {
        std::vector<std::thread> ouvriers;
        for (size_t i = 0; i < m_ouvriers; ++i)
            ouvriers.emplace_back([this] { travailler(); });
        try {
            Sortie sortie(chemin);
            ecrireEntrees(sortie, ecrite);
            ecrireRepertoire(sortie, m_arbre, ecrite);
            sortie.fermer();
        } catch (...) {
            arreter();
            for (std::thread& t : ouvriers)
                t.join();
            throw;
        }
        arreter();
        for (std::thread& t : ouvriers)
            t.join();
    }

private:
    // ---- the workers ----

    void travailler() {
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            echouer(QStringLiteral("mémoire insuffisante"));
            return;
        }
        std::vector<uint8_t> entree(kFenetre + kMorceau);
        for (;;) {
            size_t n;
            {
                std::unique_lock verrou(m_verrou);
                m_change.wait(verrou, [&] {
                    return m_arret || (m_suivante < m_taches.size() &&
                                       m_suivante < m_ecrite + m_anneau.size() &&
                                       (m_enAttente < kEnAttenteMax || m_suivante == m_ecrite));
                });
                if (m_arret || m_suivante >= m_taches.size())
                    break;
                n = m_suivante++;
            }
            Resultat r;
            try {
                faire(m_taches[n], z, entree, r);
            } catch (const QString& probleme) {
                echouer(probleme);
                break;
            } catch (const platform::RuntimeError& e) {
                echouer(QStringLiteral("lecture de %1 impossible : %2")
                            .arg(natif(m_arbre.chemin(m_arbre.entrees[m_taches[n].entree])),
                                 e.description()));
                break;
            } catch (const std::bad_alloc&) {
                echouer(QStringLiteral("mémoire insuffisante"));
                break;
            }
            // What waits holds its bytes only, not the room its compression took.
            if (r.donnees.capacity() > r.donnees.size() + r.donnees.size() / 4)
                r.donnees.shrink_to_fit();
            std::lock_guard verrou(m_verrou);
            r.pret = true;
            m_enAttente += r.donnees.capacity();
            m_anneau[n % m_anneau.size()] = std::move(r);
            m_change.notify_all();
        }
        deflateEnd(&z);
    }

    void faire(const Tache& t, z_stream& z, std::vector<uint8_t>& entree, Resultat& r) {
        const EntreeArbre& e = m_arbre.entrees[t.entree];
        const QString chemin = m_arbre.chemin(e);
        const auto change = [&] {
            return QStringLiteral("%1 a changé pendant la publication : publiez un arbre que rien "
                                  "ne modifie")
                .arg(natif(chemin));
        };
        const std::shared_ptr<const platform::files::ReadFile> f =
            platform::files::ReadFile::open(chemin);
        switch (t.genre) {
        case Tache::Petit: {
            uint8_t* p = entree.data();
            if (f->size() != e.taille || !f->readExactly(0, p, size_t(e.taille)))
                throw change();
            r.crc = uint32_t(crc32_z(crc32(0, nullptr, 0), p, size_t(e.taille)));
            crypto_generichash(r.empreinte.data(), r.empreinte.size(), p, size_t(e.taille), nullptr,
                               0);
            // The encryption header first, then the data, encrypted in place.
            constexpr size_t h = archive::ZipCrypto::HeaderSize;
            r.methode = kDeflate;
            if (e.taille > 0 && !sansRedondance(p, size_t(e.taille))) {
                deflater(z, p, size_t(e.taille), 0, true, r.donnees, h);
            } else if (e.taille == 0) {
                r.donnees = std::vector<uint8_t>(h); // then an empty deflate stream, as other
                r.donnees.push_back(0x03);           // archivers write it
                r.donnees.push_back(0x00);
            }
            if (e.taille > 0 && (r.donnees.empty() || r.donnees.size() - h >= e.taille)) {
                r.methode = kStocke;
                r.donnees.resize(h);
                r.donnees.insert(r.donnees.end(), p, p + e.taille);
            }
            r.entete = entete(e, r.crc, r.empreinte);
            std::copy(r.entete.begin(), r.entete.end(), r.donnees.begin());
            archive::ZipCrypto(m_motDePasse).encrypt(r.donnees.data(), r.donnees.size());
            return;
        }
        case Tache::Empreintes: {
            if (f->size() != e.taille)
                throw change();
            crypto_generichash_state etat;
            crypto_generichash_init(&etat, nullptr, 0, r.empreinte.size());
            uLong crc = crc32(0, nullptr, 0);
            for (uint64_t lu = 0; lu < e.taille;) {
                const size_t n = size_t(std::min<uint64_t>(entree.size(), e.taille - lu));
                if (!f->readExactly(lu, entree.data(), n))
                    throw change();
                crc = crc32_z(crc, entree.data(), n);
                crypto_generichash_update(&etat, entree.data(), n);
                lu += n;
            }
            crypto_generichash_final(&etat, r.empreinte.data(), r.empreinte.size());
            r.crc = uint32_t(crc);
            r.entete = entete(e, r.crc, r.empreinte);
            return;
        }
        case Tache::Piece: {
            const uint64_t debut = t.piece * kMorceau;
            const uint64_t avant = std::min(debut, kFenetre);
            const uint64_t fin = std::min(debut + kMorceau, e.taille);
            const bool derniere = fin == e.taille;
            const size_t n = size_t(avant + fin - debut);
            if (f->size() != e.taille || !f->readExactly(debut - avant, entree.data(), n))
                throw change();
            const uint8_t* piece = entree.data() + avant;
            r.lus = fin - debut;
            r.crc = uint32_t(crc32_z(crc32(0, nullptr, 0), piece, size_t(r.lus)));
            if (sansRedondance(piece, size_t(r.lus)))
                stocker(piece, size_t(r.lus), derniere, r.donnees);
            else
                deflater(z, entree.data(), size_t(r.lus), size_t(avant), derniere, r.donnees);
            return;
        }
        }
    }

    // Deflates n bytes that follow `avant` bytes of dictionary; a piece that is not the last
    // ends on a byte boundary (a sync flush), so that the next one follows it as it is.
    static void deflater(z_stream& z, const uint8_t* p, size_t n, size_t avant, bool derniere,
                         std::vector<uint8_t>& sortie, size_t devant = 0) {
        deflateReset(&z);
        if (avant > 0)
            deflateSetDictionary(&z, p, uInt(avant));
        sortie.resize(devant + deflateBound(&z, uLong(n)) + 16);
        z.next_in = const_cast<Bytef*>(p + avant);
        z.avail_in = uInt(n);
        z.next_out = sortie.data() + devant;
        z.avail_out = uInt(sortie.size() - devant);
        const int r = deflate(&z, derniere ? Z_FINISH : Z_SYNC_FLUSH);
        if (r != (derniere ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
            throw QStringLiteral("compression impossible");
        sortie.resize(sortie.size() - z.avail_out);
    }

    // The bytes as deflate's stored blocks.
    static void stocker(const uint8_t* p, size_t n, bool derniere, std::vector<uint8_t>& sortie) {
        sortie.clear();
        sortie.reserve(n + (n / 65535 + 1) * 5);
        for (size_t fait = 0; fait < n;) {
            const size_t bloc = std::min<size_t>(65535, n - fait);
            sortie.push_back(derniere && fait + bloc == n ? 1 : 0);
            le16(sortie, uint32_t(bloc));
            le16(sortie, uint32_t(~bloc & 0xffff));
            sortie.insert(sortie.end(), p + fait, p + fait + bloc);
            fait += bloc;
        }
    }

    std::array<uint8_t, archive::ZipCrypto::HeaderSize> entete(const EntreeArbre& e, uint32_t crc,
                                                               const Empreinte& empreinte) const {
        std::array<uint8_t, archive::ZipCrypto::HeaderSize> h{};
        crypto_generichash_state etat;
        crypto_generichash_init(&etat, m_cle.data(), m_cle.size(), h.size() - 1);
        const QByteArrayView nom = m_arbre.nom(e);
        crypto_generichash_update(&etat, reinterpret_cast<const unsigned char*>(nom.data()),
                                  size_t(nom.size()));
        const unsigned char nul = 0; // ends the name
        crypto_generichash_update(&etat, &nul, 1);
        crypto_generichash_update(&etat, empreinte.data(), empreinte.size());
        crypto_generichash_final(&etat, h.data(), h.size() - 1);
        // The byte a reader checks the password with: the CRC's high byte, as there is no data
        // descriptor.
        h.back() = uint8_t(crc >> 24);
        return h;
    }

    void echouer(const QString& probleme) {
        std::lock_guard verrou(m_verrou);
        if (m_probleme.isEmpty())
            m_probleme = probleme;
        m_arret = true;
        m_change.notify_all();
    }
    void arreter() {
        std::lock_guard verrou(m_verrou);
        m_arret = true;
        m_change.notify_all();
    }

    // ---- the writer ----

    // The next task's result, once its worker is done.
    Resultat prendre() {
        std::unique_lock verrou(m_verrou);
        Resultat& r = m_anneau[m_ecrite % m_anneau.size()];
        m_change.wait(verrou, [&] { return m_arret || r.pret; });
        if (!r.pret)
            throw m_probleme;
        Resultat pris = std::move(r);
        r = Resultat();
        m_enAttente -= pris.donnees.capacity();
        ++m_ecrite;
        m_change.notify_all();
        return pris;
    }

    void ecrireEntrees(Sortie& sortie, ArchiveEcrite& ecrite) {
        ecrite.entrees.assign(m_arbre.entrees.size(), EntreeEcrite());
        for (size_t i = 0; i < m_arbre.entrees.size(); ++i) {
            const EntreeArbre& e = m_arbre.entrees[i];
            EntreeEcrite& w = ecrite.entrees[i];
            w.position = sortie.position();
            if (e.dossier) {
                w.methode = kStocke;
                crypto_generichash(w.empreinte.data(), w.empreinte.size(), nullptr, 0, nullptr, 0);
                const std::vector<uint8_t> h = enteteLocal(e, m_arbre.nom(e), w);
                sortie.ecrire(h.data(), h.size());
                w.longueur = h.size();
                continue;
            }
            if (e.taille <= kMorceau) {
                const Resultat r = prendre();
                w.crc = r.crc;
                w.methode = r.methode;
                w.empreinte = r.empreinte;
                w.tailleCompressee = r.donnees.size();
                const std::vector<uint8_t> h = enteteLocal(e, m_arbre.nom(e), w);
                sortie.ecrire(h.data(), h.size());
                sortie.ecrire(r.donnees.data(), r.donnees.size());
                w.longueur = h.size() + w.tailleCompressee;
                continue;
            }
            // A large file: its header once its hash is known, its pieces encrypted as they
            // come, its compressed size written into its header at the end.
            const Resultat empreintes = prendre();
            w.crc = empreintes.crc;
            w.methode = kDeflate;
            w.empreinte = empreintes.empreinte;
            w.zip64 = e.taille >= kGrand;
            const std::vector<uint8_t> h = enteteLocal(e, m_arbre.nom(e), w);
            sortie.ecrire(h.data(), h.size());
            archive::ZipCrypto crypto(m_motDePasse);
            auto entete = empreintes.entete;
            crypto.encrypt(entete.data(), entete.size());
            sortie.ecrire(entete.data(), entete.size());
            uint64_t compresses = entete.size();
            uLong crc = crc32(0, nullptr, 0);
            for (uint64_t k = 0; k * kMorceau < e.taille; ++k) {
                Resultat piece = prendre();
                crc = crc32_combine(crc, piece.crc, z_off_t(piece.lus));
                crypto.encrypt(piece.donnees.data(), piece.donnees.size());
                sortie.ecrire(piece.donnees.data(), piece.donnees.size());
                compresses += piece.donnees.size();
            }
            if (uint32_t(crc) != w.crc)
                throw QStringLiteral("%1 a changé pendant la publication : publiez un arbre que "
                                     "rien ne modifie")
                    .arg(natif(m_arbre.chemin(e)));
            w.tailleCompressee = compresses;
            w.longueur = h.size() + compresses;
            std::vector<uint8_t> taille;
            if (w.zip64) {
                le64(taille, compresses);
                sortie.corriger(w.position + tailleCompresseeDansEntete(m_arbre.nom(e), true),
                                taille.data(), taille.size());
            } else {
                if (compresses >= k32)
                    throw QStringLiteral("%1 : trop grand une fois compressé")
                        .arg(natif(m_arbre.chemin(e)));
                le32(taille, uint32_t(compresses));
                sortie.corriger(w.position + tailleCompresseeDansEntete(m_arbre.nom(e), false),
                                taille.data(), taille.size());
            }
        }
    }

    const Arbre& m_arbre;
    const QByteArray m_motDePasse;
    std::array<uint8_t, crypto_generichash_KEYBYTES> m_cle{};
    std::vector<Tache> m_taches;
    size_t m_ouvriers = 1;

    std::mutex m_verrou;
    std::condition_variable m_change;
    std::vector<Resultat> m_anneau; // the results of the tasks from m_ecrite on
    size_t m_suivante = 0;          // the next task to start
    size_t m_ecrite = 0;            // the next task to write
    size_t m_enAttente = 0;         // the bytes of the results waiting
    bool m_arret = false;
    QString m_probleme;
};

} // namespace

std::optional<QString> ecrireArchive(const QString& chemin, const Arbre& arbre,
                                     const QByteArray& motDePasse, ArchiveEcrite& ecrite) {
    QFile::remove(chemin);
    try {
        Ecrivain(arbre, motDePasse).ecrire(chemin, ecrite);
    } catch (const QString& probleme) {
        QFile::remove(chemin);
        return probleme;
    }
    return std::nullopt;
}

} // namespace signataire
