/*
 * Checks a finished archive against the tree it was made from, and returns two hashes of its bytes
 * only when nothing differs. relire starts one thread that hashes the file, compares the central
 * directory itself through Comparaison, then shares groups of files among workers that decode
 * them. The tree and the record of the writing are parallel lists: index i is the same entry in
 * both, in the directory's order. The hashing thread fills the result meanwhile, so it must be
 * joined before that result is read.
 */
#include "relecture.h"

#include "commun.h"

#include "archive_zip.h"
#include "central_directory.h"
#include "extractor.h"
#include "files.h"
#include "index_archive.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "stages.h"

#include <QScopeGuard>
#include <QThread>

#include <sodium.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace signataire {

namespace {

// Entries read at once, in one read of the archive, by one worker.
constexpr uint64_t kGroupe = 256u << 10;
constexpr size_t kLecture = 1u << 20;

// The central directory as it is read, against what the writer wrote.
class Comparaison : public archive::DirectoryVisitor {
public:
    // Keeps references only, so the tree and the record must outlive the comparison.
    Comparaison(const Arbre& arbre, const ArchiveEcrite& ecrite)
        : m_arbre(arbre), m_ecrite(ecrite) {}
    void begin(uint64_t count, uint64_t offset) override {
        if (count != m_arbre.entrees.size() || offset != m_ecrite.positionRepertoire)
            m_difference = QStringLiteral("son répertoire");
    }
    void entry(const archive::DirectoryEntry& d, QStringView nom, QByteArrayView stocke) override {
        // Counted even once a difference is known or the tree has run out, so that the total can
        // be checked at the end.
        const size_t i = m_vues++;
        if (!m_difference.isEmpty() || i >= m_arbre.entrees.size())
            return;
        const EntreeArbre& e = m_arbre.entrees[i];
        const EntreeEcrite& w = m_ecrite.entrees[i];
        QByteArrayView attendu = m_arbre.nom(e);
        m_chemin.clear();
        // The name is checked twice: its stored bytes, and the relative path built from it. The
        // path is appended, hence the clear before.
        const bool propre = archive::appendRelativePath(nom, m_chemin);
        const QByteArrayView sansBarre = e.dossier ? attendu.chopped(1) : attendu;
        // Unix file types, kept with the mode in the upper 16 bits of the external attributes: a
        // file of mode 0644 must give 0100644.
        const uint32_t type = e.dossier ? 0040000u : 0100000u;
        const bool pareil =
            stocke == attendu && propre && m_chemin == QString::fromUtf8(sansBarre) &&
            d.system == 3 && d.method == w.methode &&
            d.encryption ==
                (e.dossier ? archive::Encryption::None : archive::Encryption::ZipCrypto) &&
            d.dosTime == e.heureDos && d.dosDate == e.dateDos && d.crc == w.crc &&
            d.compressedSize == w.tailleCompressee && d.size == e.taille &&
            d.localOffset == w.position && (d.externalAttributes >> 16) == (type | e.mode) &&
            d.modified == std::optional<int64_t>(int64_t(int32_t(e.modifie)));
        if (!pareil)
            m_difference = QString::fromUtf8(sansBarre);
    }
    // What differs, the first of it; empty when everything is the same.
    QString difference() const {
        // A directory that stops early shows no wrong entry, only a count that falls short.
        if (m_difference.isEmpty() && m_vues != m_arbre.entrees.size())
            return QStringLiteral("son répertoire");
        return m_difference;
    }

private:
    const Arbre& m_arbre;
    const ArchiveEcrite& m_ecrite;
    size_t m_vues = 0;
    QString m_chemin;
    QString m_difference;
};

// The hash of the whole file and of its part from `repertoire` on, in one reading.
bool empreintes(const platform::files::ReadFile& f, uint64_t repertoire, Relue& r) {
    crypto_generichash_state tout, fin;
    crypto_generichash_init(&tout, nullptr, 0, 32);
    crypto_generichash_init(&fin, nullptr, 0, 32);
    std::vector<uint8_t> morceau(kLecture);
    for (uint64_t lu = 0; lu < f.size();) {
        const size_t n = size_t(std::min<uint64_t>(morceau.size(), f.size() - lu));
        if (!f.readExactly(lu, morceau.data(), n))
            return false;
        crypto_generichash_update(&tout, morceau.data(), n);
        // The second hash starts inside the block where the directory begins. With the directory
        // at 1500000, the block from 1048576 skips its first 451424 bytes, and later blocks skip
        // none.
        if (lu + n > repertoire) {
            const uint64_t saut = repertoire > lu ? repertoire - lu : 0;
            crypto_generichash_update(&fin, morceau.data() + saut, n - size_t(saut));
        }
        lu += n;
    }
    r.empreinteArchive = QByteArray(32, Qt::Uninitialized);
    r.empreinteRepertoire = QByteArray(32, Qt::Uninitialized);
    crypto_generichash_final(&tout, reinterpret_cast<unsigned char*>(r.empreinteArchive.data()),
                             32);
    crypto_generichash_final(&fin, reinterpret_cast<unsigned char*>(r.empreinteRepertoire.data()),
                             32);
    return true;
}

} // namespace

std::optional<Relue> relire(const QString& chemin, const Arbre& arbre, const ArchiveEcrite& ecrite,
                            const QByteArray& motDePasse, const QString& quoi) {
    std::shared_ptr<const platform::files::ReadFile> f;
    if (const auto panne =
            platform::capture([&] { f = platform::files::ReadFile::open(chemin); })) {
        erreur(QStringLiteral("relecture de %1 impossible : %2").arg(quoi, panne->description));
        return std::nullopt;
    }
    const auto differe = [&](const QString& nom) {
        erreur(QStringLiteral("%1 ne rend pas %2 tel qu'il est dans l'arbre").arg(quoi, nom));
        return std::nullopt;
    };
    // Compared before the thread starts, so a wrong length costs no reading.
    if (f->size() != ecrite.taille)
        return differe(QStringLiteral("sa taille"));

    // Both belong to the hashing thread until it is joined; no lock protects them.
    Relue relue;
    bool lue = false;
    std::thread hacheur([&] {
        // An exception must not leave the thread, which would end the program; lue then stays
        // false.
        platform::capture([&] { lue = empreintes(*f, ecrite.positionRepertoire, relue); });
    });
    // Every early return passes here: destroying a thread that is still joinable ends the program,
    // and this one still uses the locals above.
    const auto attendre = qScopeGuard([&] {
        if (hacheur.joinable())
            hacheur.join();
    });

    Comparaison comparaison(arbre, ecrite);
    // Starts as a failure, so an exception that leaves it unset is not taken for success.
    int16_t code = zipresult::Damaged;
    platform::capture([&] { code = archive::readDirectory(*f, comparaison); });
    if (code != zipresult::Ok)
        return differe(QStringLiteral("son répertoire"));
    if (const QString d = comparaison.difference(); !d.isEmpty())
        return differe(d);

    // Every file decoded, by groups of neighbours read at once.
    struct Groupe {
        size_t premier = 0, nombre = 0;
    };
    std::vector<Groupe> groupes;
    // A group spans at most 256 KiB, save that its first file is taken whatever its length. Three
    // neighbours of 100 KiB give a group of two, then one of one. Folders are skipped between
    // groups but may be counted inside one.
    for (size_t i = 0; i < arbre.entrees.size();) {
        if (arbre.entrees[i].dossier) {
            ++i;
            continue;
        }
        Groupe g{i, 0};
        const uint64_t debut = ecrite.entrees[i].position;
        while (i < arbre.entrees.size() &&
               (g.nombre == 0 ||
                ecrite.entrees[i].position + ecrite.entrees[i].longueur - debut <= kGroupe)) {
            ++g.nombre;
            ++i;
        }
        groupes.push_back(g);
    }
    const std::optional<QByteArray> mot(motDePasse);
    archive::LibzipReader secours(f, mot);
    // Hands each group to a single worker.
    std::atomic<size_t> suivant{0};
    std::atomic<bool> arret{false};
    std::mutex verrou;
    QString difference;
    const auto travailler = [&] {
        archive::Extractor lecteur(*f, mot, secours);
        for (size_t n; !arret && (n = suivant++) < groupes.size();) {
            const Groupe& g = groupes[n];
            const EntreeEcrite& premier = ecrite.entrees[g.premier];
            const EntreeEcrite& dernier = ecrite.entrees[g.premier + g.nombre - 1];
            const uint64_t fin = dernier.position + dernier.longueur;
            // Only a file alone in its group can exceed the limit; an empty range is asked for
            // instead of its whole length.
            if (fin - premier.position <= kGroupe)
                lecteur.prefetch(premier.position, fin);
            else
                lecteur.prefetch(0, 0);
            for (size_t i = g.premier; i < g.premier + g.nombre; ++i) {
                const EntreeArbre& e = arbre.entrees[i];
                const EntreeEcrite& w = ecrite.entrees[i];
                if (e.dossier)
                    continue;
                // Built from the tree and the record, which the directory has already been found
                // to match.
                archive::Entry entree;
                entree.localOffset = w.position;
                entree.compressedSize = w.tailleCompressee;
                entree.size = e.taille;
                entree.crc = w.crc;
                entree.compressionMethod = w.methode;
                entree.dosTime = e.heureDos;
                entree.encryption = archive::Encryption::ZipCrypto;
                EmpreinteDuContenu contenu(e.taille, w.crc);
                int16_t rendu = zipresult::Damaged;
                platform::capture([&] { rendu = lecteur.decode(entree, contenu); });
                if (rendu != zipresult::Ok ||
                    contenu.resultat() !=
                        QByteArrayView(reinterpret_cast<const char*>(w.empreinte.data()),
                                       qsizetype(w.empreinte.size()))) {
                    // Keeps the first difference found in time, not in archive order, so the name
                    // reported can vary between runs. The other workers stop before their next
                    // group.
                    std::lock_guard garde(verrou);
                    QByteArrayView nom = arbre.nom(e);
                    if (difference.isEmpty())
                        difference = QString::fromUtf8(nom);
                    arret = true;
                }
            }
        }
    };
    std::vector<std::thread> ouvriers;
    const size_t n = std::clamp<size_t>(size_t(QThread::idealThreadCount()), 1, groupes.size());
    // The calling thread works too: 8 cores and 3 groups start 2 more threads.
    for (size_t i = 1; i < n; ++i)
        ouvriers.emplace_back(travailler);
    travailler();
    for (std::thread& t : ouvriers)
        t.join();
    // Read without the lock, since the workers have all been joined.
    if (!difference.isEmpty())
        return differe(difference);
    // Joined here and not left to the guard, which would run only after the result had been taken.
    hacheur.join();
    if (!lue)
        return differe(QStringLiteral("ses octets"));
    return relue;
}

} // namespace signataire
