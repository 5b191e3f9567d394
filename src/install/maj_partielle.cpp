#include "maj_partielle.h"

#include "archive_zip.h"
#include "central_directory.h"
#include "fichiers_en_place.h"
#include "files.h"
#include "memory.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "signature.h"
#include "transfer.h"

#include <QFile>
#include <QScopeGuard>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <variant>

using namespace platform;
namespace files = platform::files;

namespace {

// Enough for the central directory of most updates, read at once with the end record.
constexpr uint64_t kFinLue = 64u << 10;

uint32_t lire32(const char* p) {
    const auto* o = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
}
uint64_t lire64(const char* p) {
    return uint64_t(lire32(p)) | uint64_t(lire32(p + 4)) << 32;
}

// Where the central directory begins, from the end record in the archive's last bytes (those
// from `debut` on); nullopt when no end record is there.
std::optional<uint64_t> debutRepertoire(const QByteArray& fin, uint64_t debut) {
    constexpr qsizetype kFinRecord = 22;
    for (qsizetype at = fin.size() - kFinRecord; at >= 0; --at) {
        const char* p = fin.constData() + at;
        if (lire32(p) != 0x06054b50u ||
            at + kFinRecord + (uint8_t(p[20]) | uint8_t(p[21]) << 8) != fin.size())
            continue;
        const uint32_t position = lire32(p + 16);
        if (position != 0xffffffffu)
            return position;
        // ZIP64: its locator just before, naming its own end record.
        if (at < 20 || lire32(p - 20) != 0x07064b50u)
            return std::nullopt;
        const uint64_t record = lire64(p - 20 + 8);
        if (record < debut || record - debut + 56 > uint64_t(fin.size()) ||
            lire32(fin.constData() + (record - debut)) != 0x06064b50u)
            return std::nullopt;
        return lire64(fin.constData() + (record - debut) + 48);
    }
    return std::nullopt;
}

std::optional<Empreinte> crc32De(const files::ReadFile& fichier) {
    uLong crc = crc32(0, nullptr, 0);
    std::array<char, 256 * 1024> morceau;
    for (uint64_t lu = 0; lu < fichier.size();) {
        const int64_t n = fichier.readAt(lu, morceau.data(), morceau.size());
        if (n <= 0)
            return std::nullopt;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(morceau.data()), uInt(n));
        lu += uint64_t(n);
    }
    return EmpreinteCrc(uint32_t(crc));
}

// The installed files under the destination, read through one handle each.
FichiersInstalles installationSous(const QString& destination, bool blake) {
    const auto enPlace = std::make_shared<FichiersEnPlace>(destination);
    FichiersInstalles i;
    i.fichier = [enPlace](const EntreeCatalogue& e) {
        const FichiersEnPlace::Trouve trouve = enPlace->trouver(e.chemin);
        if (trouve.genre == files::Kind::Missing)
            return FichierEnPlace{FichierEnPlace::Etat::Absent, 0};
        if (e.dossier || trouve.genre == files::Kind::Folder)
            // A folder where a file goes is the extraction's to refuse.
            return FichierEnPlace{trouve.genre == files::Kind::Folder
                                      ? FichierEnPlace::Etat::Present
                                      : FichierEnPlace::Etat::Absent,
                                  0};
        std::shared_ptr<const files::ReadFile> ouvert;
        if (capture([&] { ouvert = files::ReadFile::open(trouve.hote); }))
            return FichierEnPlace{FichierEnPlace::Etat::Illisible, 0};
        return FichierEnPlace{FichierEnPlace::Etat::Present, ouvert->size()};
    };
    i.empreinte = [enPlace, blake](const EntreeCatalogue& e) -> std::optional<Empreinte> {
        std::shared_ptr<const files::ReadFile> ouvert;
        if (capture([&] { ouvert = files::ReadFile::open(enPlace->trouver(e.chemin).hote); }))
            return std::nullopt;
        if (!blake)
            return crc32De(*ouvert);
        const std::optional<QByteArray> empreinte = EmpreinteFichier(*ouvert);
        if (!empreinte)
            return std::nullopt;
        return Empreinte(*empreinte);
    };
    return i;
}

// The sparse archive: bytes written at their offsets, only inside the ranges asked for. Removed
// when it goes unless kept: the whole download that follows a fallback then writes a new file
// (renamed over this one, its bytes would have to reach the disk first).
class Creuse {
public:
    Creuse(const QString& chemin, uint64_t taille) : m_fichier(chemin) {
        if (!m_fichier.open(QIODevice::ReadWrite | QIODevice::Truncate))
            platform::raise(err::PathFileAccess);
        if (!m_fichier.resize(qint64(taille))) {
            m_fichier.remove();
            platform::raise(err::PathFileAccess);
        }
    }
    ~Creuse() {
        if (!m_garder)
            m_fichier.remove();
    }
    Creuse(const Creuse&) = delete;
    Creuse& operator=(const Creuse&) = delete;
    void garder() { m_garder = true; }
    void attendre(const std::vector<Plage>& plages) { m_plages = plages; }
    // False for bytes outside the ranges asked for.
    bool ecrire(uint64_t position, QByteArrayView octets) {
        const uint64_t n = uint64_t(octets.size());
        const bool dedans = std::any_of(m_plages.begin(), m_plages.end(), [&](const Plage& p) {
            return position >= p.position && position - p.position <= p.longueur &&
                   n <= p.longueur - (position - p.position);
        });
        if (!dedans)
            return false;
        if (!m_fichier.seek(qint64(position)) ||
            m_fichier.write(octets.data(), qint64(n)) != qint64(n))
            platform::raise(err::DiskFull);
        m_pris += n;
        return true;
    }
    uint64_t pris() const { return m_pris; }
    // What is written is seen by a reader of the path.
    void vider() {
        if (!m_fichier.flush())
            platform::raise(err::DiskFull);
    }

private:
    QFile m_fichier;
    std::vector<Plage> m_plages;
    uint64_t m_pris = 0;
    bool m_garder = false;
};

// Fetches the ranges into the sparse file; false when they were not all given.
bool prendre(const ArchiveDistante& source, Creuse& creuse, const std::vector<Plage>& plages,
             const std::function<void(uint64_t)>& apres) {
    creuse.attendre(plages);
    uint64_t attendu = 0;
    for (const Plage& p : plages)
        attendu += p.longueur;
    const uint64_t avant = creuse.pris();
    bool horsPlage = false;
    const bool servies = source.plages(plages, [&](uint64_t position, QByteArrayView octets) {
        if (!creuse.ecrire(position, octets)) {
            horsPlage = true;
            return false;
        }
        if (apres)
            apres(creuse.pris() - avant);
        return true;
    });
    return servies && !horsPlage && creuse.pris() - avant == attendu;
}

} // namespace

ArchiveDistante ArchiveParTransfer(Transfer& inet, const QString& adresse) {
    const auto validateur = std::make_shared<QByteArray>();
    const auto taille = std::make_shared<qint64>(-1);
    ArchiveDistante a;
    a.plages = [&inet, adresse, validateur, taille](const std::vector<Plage>& plages,
                                                    const auto& sink) {
        std::vector<ByteRange> demandees;
        for (const Plage& p : plages)
            demandees.push_back({qint64(p.position), qint64(p.longueur)});
        return inet.openUrlRanges(
                   adresse, demandees,
                   [&sink](qint64 position, QByteArrayView octets) {
                       return position >= 0 && sink(uint64_t(position), octets);
                   },
                   *validateur, *taille) == RangesOutcome::Done;
    };
    a.fin = [&inet, adresse, validateur,
             taille](uint64_t longueur) -> std::optional<ArchiveDistante::Fin> {
        const std::optional<Suffix> fin = inet.openUrlSuffix(adresse, qint64(longueur));
        // Another file than the one whose end was read first is no part of this update.
        if (!fin || fin->tailleTotale < 0 ||
            (!validateur->isEmpty() && fin->validateur != *validateur))
            return std::nullopt;
        *validateur = fin->validateur;
        *taille = fin->tailleTotale;
        return ArchiveDistante::Fin{uint64_t(fin->tailleTotale), fin->octets};
    };
    return a;
}

namespace {

// Where each signed entry lies, sorted by its offset: a number each, no node per entry.
class IndexParPosition {
public:
    explicit IndexParPosition(const std::vector<EntreeIndex>& entrees) : m_entrees(entrees) {
        m_ordre.resize(entrees.size());
        for (size_t n = 0; n < m_ordre.size(); ++n)
            m_ordre[n] = n;
        std::stable_sort(m_ordre.begin(), m_ordre.end(), [&](size_t a, size_t b) {
            return entrees[a].position < entrees[b].position;
        });
    }
    // The entry at that offset (the last one listed, when the index names it twice).
    const EntreeIndex* trouver(uint64_t position) const {
        const auto apres =
            std::upper_bound(m_ordre.begin(), m_ordre.end(), position,
                             [&](uint64_t p, size_t n) { return p < m_entrees[n].position; });
        if (apres == m_ordre.begin() || m_entrees[*std::prev(apres)].position != position)
            return nullptr;
        return &m_entrees[*std::prev(apres)];
    }

private:
    const std::vector<EntreeIndex>& m_entrees;
    std::vector<size_t> m_ordre;
};

PreparationPartielle repli(const char* pourquoi) {
    return PreparationPartielle{std::nullopt, QString::fromUtf8(pourquoi)};
}

// Writes the central directory and the records after it at their place in the sparse file;
// the bytes fetched, or why the update by ranges gives way.
std::variant<uint64_t, PreparationPartielle>
ecrireRepertoire(const ArchiveDistante& source, const std::optional<IndexArchive>& index,
                 const QString& fichierHote, Catalogue& catalogue,
                 std::unique_ptr<Creuse>& creuse) {
    if (index) {
        catalogue.tailleArchive = index->tailleArchive;
        catalogue.positionRepertoire = index->positionRepertoire;
        catalogue.longueurRepertoire = index->longueurRepertoire;
        if (catalogue.positionRepertoire > catalogue.tailleArchive ||
            catalogue.longueurRepertoire != catalogue.tailleArchive - catalogue.positionRepertoire)
            return repli("index incohérent");
        creuse = std::make_unique<Creuse>(fichierHote, catalogue.tailleArchive);
        // Straight to its place in the sparse file, hashed as it arrives: a directory of many
        // thousand entries is never held whole.
        const Plage repertoire{catalogue.positionRepertoire, catalogue.longueurRepertoire};
        creuse->attendre({repertoire});
        EmpreinteEnCours empreinte;
        const bool servi =
            source.plages({repertoire}, [&](uint64_t position, QByteArrayView octets) {
                if (position != repertoire.position + empreinte.octets() ||
                    !creuse->ecrire(position, octets))
                    return false;
                empreinte.ajouter(octets);
                return true;
            });
        if (!servi)
            return repli("plages refusées");
        if (empreinte.octets() != repertoire.longueur ||
            empreinte.empreinte() != index->empreinteRepertoire)
            return repli("répertoire non conforme à l'index");
        return empreinte.octets();
    }
    std::optional<ArchiveDistante::Fin> fin = source.fin(kFinLue);
    if (!fin || uint64_t(fin->octets.size()) > fin->tailleArchive)
        return repli("plages refusées");
    uint64_t recus = uint64_t(fin->octets.size());
    const uint64_t taille = fin->tailleArchive;
    std::optional<uint64_t> debut = debutRepertoire(fin->octets, taille - fin->octets.size());
    if (!debut || *debut >= taille)
        return repli("fin d'archive illisible");
    catalogue.tailleArchive = taille;
    catalogue.positionRepertoire = *debut;
    catalogue.longueurRepertoire = taille - *debut;
    creuse = std::make_unique<Creuse>(fichierHote, taille);
    const Plage lue{taille - fin->octets.size(), uint64_t(fin->octets.size())};
    creuse->attendre({lue});
    creuse->ecrire(lue.position, fin->octets);
    // The rest of a longer directory goes straight to its place, never held whole.
    if (*debut < lue.position) {
        const Plage reste{*debut, lue.position - *debut};
        const auto avant = creuse->pris();
        if (!prendre(source, *creuse, {reste}, {}))
            return repli("fin d'archive changée");
        recus += creuse->pris() - avant;
    }
    return recus;
}

// The catalogue of the entries as the extraction will read them from the sparse file, its
// paths those of the listing's block; false when the index and the directory disagree.
bool cataloguer(const archive::Listing& liste, const std::optional<IndexArchive>& index,
                Catalogue& catalogue) {
    std::optional<IndexParPosition> signees;
    if (index)
        signees.emplace(index->entrees);
    catalogue.chemins = liste.paths;
    catalogue.entrees.reserve(liste.entries.size());
    for (const archive::Entry& e : liste.entries) {
        EntreeCatalogue c;
        c.chemin = e.path();
        c.dossier = e.directory;
        c.position = e.localOffset;
        // The last entry's bytes end where the directory begins.
        const uint64_t limite = std::min(e.dataLimit, catalogue.positionRepertoire);
        c.longueur = limite > e.localOffset ? limite - e.localOffset : 0;
        c.taille = e.size;
        c.empreinte = EmpreinteCrc(e.crc);
        if (signees && !e.directory) {
            const EntreeIndex* signee = signees->trouver(e.localOffset);
            if (!signee || signee->taille != e.size || signee->longueur > c.longueur)
                return false;
            c.longueur = signee->longueur;
            c.empreinte = Empreinte(signee->empreinte);
        }
        catalogue.entrees.push_back(c);
    }
    return true;
}

PreparationPartielle
preparer(const ArchiveDistante& source, const std::optional<IndexArchive>& index,
         const QString& destination, const QString& fichierHote,
         const std::function<void(const MajPartielle&)>& annonce,
         const std::function<void(uint64_t pris, uint64_t total)>& progression) {
    Catalogue catalogue;
    std::unique_ptr<Creuse> creuse;
    // Bytes fetched before the plan: the directory's, freed once on disk.
    uint64_t recusRepertoire = 0;
    {
        auto ecrit = ecrireRepertoire(source, index, fichierHote, catalogue, creuse);
        if (auto* echec = std::get_if<PreparationPartielle>(&ecrit))
            return std::move(*echec);
        recusRepertoire = std::get<uint64_t>(ecrit);
    }
    creuse->vider();

    {
        std::shared_ptr<const files::ReadFile> lue = files::ReadFile::open(fichierHote);
        const archive::Listing liste = archive::readListing(*lue);
        lue.reset();
        if (liste.result != zipresult::Ok || liste.directoryOffset != catalogue.positionRepertoire)
            return repli("répertoire illisible");
        if (!cataloguer(liste, index, catalogue))
            return repli("index et répertoire en désaccord");
    }

    PlanPartiel plan =
        PlanifierPartiel(catalogue, installationSous(destination, index.has_value()));
    switch (plan.repli) {
    case Repli::Aucun:
        break;
    case Repli::CatalogueIncoherent:
        return repli("répertoire incohérent");
    case Repli::FichierIllisible:
        return repli("fichier installé illisible");
    case Repli::TropDOctets:
        return repli("plus de la moitié de l'archive");
    }
    MajPartielle maj;
    maj.fichier = fichierHote;
    maj.chemins.reserve(qsizetype(plan.changees.size()));
    for (size_t n : plan.changees) {
        const EntreeCatalogue& e = catalogue.entrees[n];
        const QString chemin = e.chemin.toString();
        maj.chemins.insert(chemin);
        if (index && !e.dossier)
            maj.attendus.insert(chemin, e.empreinte);
    }
    maj.fichiers = plan.fichiers;
    maj.fichiersChanges = plan.fichiersChanges;
    maj.octetsPris = recusRepertoire + (plan.octetsAPrendre - catalogue.longueurRepertoire);
    maj.tailleArchive = catalogue.tailleArchive;
    // The fetch needs the ranges only.
    const std::vector<Plage> plages = std::move(plan.plages);
    plan = {};
    catalogue = {};
    if (annonce)
        annonce(maj);

    // The changed entries, at their offsets.
    const uint64_t recus = recusRepertoire;
    if (!plages.empty() && !prendre(source, *creuse, plages, [&](uint64_t pris) {
            if (progression)
                progression(recus + pris, maj.octetsPris);
        }))
        return repli("plages refusées");
    creuse->vider();
    creuse->garder();
    return {std::move(maj), {}};
}

} // namespace

PreparationPartielle
PreparerMajPartielle(const ArchiveDistante& source, const std::optional<IndexArchive>& index,
                     const QString& destination, const QString& fichierHote,
                     const std::function<void(const MajPartielle&)>& annonce,
                     const std::function<void(uint64_t pris, uint64_t total)>& progression) {
    // The listing and the catalogue are gone by now, however it ended: what they held goes
    // back to the system rather than stay with the allocator under the download or the
    // extraction that follows.
    const auto rendre = qScopeGuard([] { platform::releaseFreedMemory(); });
    return preparer(source, index, destination, fichierHote, annonce, progression);
}

bool ContenuAttendu(const MajPartielle& maj, const archive::Entry& entree,
                    const QString& fichierHote) {
    const auto attendu = maj.attendus.constFind(entree.path().toString());
    if (attendu == maj.attendus.constEnd())
        return true;
    std::shared_ptr<const files::ReadFile> ouvert;
    if (capture([&] { ouvert = files::ReadFile::open(fichierHote); }))
        return false;
    const std::optional<QByteArray> empreinte = EmpreinteFichier(*ouvert);
    return empreinte && Empreinte(*empreinte) == *attendu;
}
