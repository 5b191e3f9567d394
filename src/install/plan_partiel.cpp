/*
 * Decides which byte ranges of an archive to fetch so that the installed files become its own, or
 * why the whole archive is taken instead. PlanifierPartiel first has CatalogueCoherent vet the
 * catalogue, since the later sums rely on its bounds, then asks the caller's functions about each
 * installed file and hands the changed entries to PlagesDe, which turns them into merged ranges.
 * Digests are compared by value through Empreinte, whatever their kind. Nothing is kept between
 * calls.
 */
#include "plan_partiel.h"

#include "archive_zip.h"

#include <QHashFunctions>

#include <algorithm>

Empreinte::Empreinte(QByteArrayView octets) {
    // Past 32 bytes only the marker is stored: octets() then gives an empty view, and the digest
    // is unequal even to itself.
    if (octets.size() > kTailleMax) {
        m_taille = kTropLongue;
        return;
    }
    std::copy(octets.begin(), octets.end(), m_octets.begin());
    m_taille = uint8_t(octets.size());
}

QByteArrayView Empreinte::octets() const {
    return QByteArrayView(m_octets.data(), m_taille == kTropLongue ? 0 : m_taille);
}

bool operator==(const Empreinte& a, const Empreinte& b) {
    // Testing the marker on one side is enough, as a marked b then differs in size. It also keeps
    // the compared length within the 32-byte array.
    return a.m_taille != Empreinte::kTropLongue && a.m_taille == b.m_taille &&
           std::equal(a.m_octets.begin(), a.m_octets.begin() + a.m_taille, b.m_octets.begin());
}

Empreinte EmpreinteCrc(uint32_t crc) {
    std::array<char, 4> octets;
    // 0x12345678 gives the bytes 12 34 56 78, whatever the machine's byte order.
    for (int i = 0; i < 4; ++i)
        octets[size_t(i)] = char((crc >> (24 - 8 * i)) & 0xff);
    return Empreinte(QByteArrayView(octets.data(), 4));
}

namespace {

// Names differing by case are one file where Korvane lives. The entries are sorted by a hash
// of their folded path, a few bytes each, rather than every folded path kept in a set; only
// the paths of one hash are folded again and compared.
bool cheminsUniques(const std::vector<EntreeCatalogue>& entrees) {
    const auto plie = [&](uint32_t n) { return entrees[n].chemin.toString().toCaseFolded(); };
    struct Cle {
        uint32_t hash;
        uint32_t entree;
    };
    std::vector<Cle> cles;
    cles.reserve(entrees.size());
    // Cutting the hash to 32 bits can only put more paths in one group, never part two equal ones;
    // the comparison below settles the collisions.
    for (uint32_t n = 0; n < entrees.size(); ++n)
        cles.push_back({uint32_t(qHash(plie(n), QHashSeed::globalSeed())), n});
    std::sort(cles.begin(), cles.end(), [](const Cle& a, const Cle& b) { return a.hash < b.hash; });
    std::vector<QString> memeHash;
    for (size_t debut = 0; debut < cles.size();) {
        size_t fin = debut + 1;
        while (fin < cles.size() && cles[fin].hash == cles[debut].hash)
            ++fin;
        if (fin - debut > 1) {
            memeHash.clear();
            for (size_t i = debut; i < fin; ++i)
                memeHash.push_back(plie(cles[i].entree));
            // Sorting brings equal folded paths side by side, where adjacent_find sees them.
            std::sort(memeHash.begin(), memeHash.end());
            if (std::adjacent_find(memeHash.begin(), memeHash.end()) != memeHash.end())
                return false;
        }
        debut = fin;
    }
    return true;
}

} // namespace

bool CatalogueCoherent(const Catalogue& c) {
    // The first test keeps the subtraction from wrapping, and subtracting rather than adding
    // position and length keeps huge values from overflowing into a small sum.
    if (c.positionRepertoire > c.tailleArchive ||
        c.longueurRepertoire > c.tailleArchive - c.positionRepertoire || c.longueurRepertoire == 0)
        return false;
    // Entries are counted in 32 bits below, as in the central directory.
    if (c.entrees.size() > UINT32_MAX)
        return false;
    std::vector<uint32_t> parPosition;
    QString propre; // one buffer for every path's clean form
    for (uint32_t n = 0; n < c.entrees.size(); ++n) {
        const EntreeCatalogue& e = c.entrees[n];
        propre.resize(0);
        // A path that differs from its clean form is refused, not corrected.
        if (!archive::appendRelativePath(e.chemin, propre) || propre.isEmpty() ||
            propre != e.chemin)
            return false;
        // With the directory at 1000, an entry at 900 may be 100 bytes long, not 101.
        if (e.position > c.positionRepertoire || e.longueur > c.positionRepertoire - e.position)
            return false;
        // Folders hold no bytes that are fetched.
        if (e.dossier)
            continue;
        if (e.longueur == 0)
            return false;
        parPosition.push_back(n);
    }
    std::sort(parPosition.begin(), parPosition.end(), [&](uint32_t a, uint32_t b) {
        return c.entrees[a].position < c.entrees[b].position;
    });
    // In order of position, checking neighbours covers all pairs. The sum cannot overflow: each
    // entry was found to end by the central directory's start.
    for (size_t i = 1; i < parPosition.size(); ++i) {
        const EntreeCatalogue& avant = c.entrees[parPosition[i - 1]];
        const EntreeCatalogue& apres = c.entrees[parPosition[i]];
        if (avant.position + avant.longueur > apres.position || avant.position == apres.position)
            return false;
    }
    return cheminsUniques(c.entrees);
}

std::vector<Plage> PlagesDe(const Catalogue& catalogue, const std::vector<size_t>& entrees,
                            uint64_t ecart) {
    std::vector<Plage> une;
    for (size_t n : entrees)
        if (!catalogue.entrees[n].dossier)
            une.push_back({catalogue.entrees[n].position, catalogue.entrees[n].longueur});
    // The merge below looks only at the last range kept, so it needs them in order of position.
    std::sort(une.begin(), une.end(),
              [](const Plage& a, const Plage& b) { return a.position < b.position; });
    std::vector<Plage> plages;
    for (const Plage& p : une) {
        if (!plages.empty()) {
            Plage& derniere = plages.back();
            const uint64_t fin = derniere.position + derniere.longueur;
            // The first test guards the unsigned subtraction. With `ecart` 10, 0+100 and 105+20
            // become 0+125; a gap of exactly 10 stays apart.
            if (p.position <= fin || p.position - fin < ecart) {
                derniere.longueur = std::max(fin, p.position + p.longueur) - derniere.position;
                continue;
            }
        }
        plages.push_back(p);
    }
    return plages;
}

PlanPartiel PlanifierPartiel(const Catalogue& catalogue, const FichiersInstalles& installation,
                             uint64_t ecart) {
    PlanPartiel plan;
    // Clears the lists but leaves the counters as they stood when the plan gave up, so they may
    // cover only the first entries.
    const auto replier = [&plan](Repli repli) {
        plan.repli = repli;
        plan.changees = {};
        plan.plages = {};
        return plan;
    };
    if (!CatalogueCoherent(catalogue))
        return replier(Repli::CatalogueIncoherent);
    for (size_t n = 0; n < catalogue.entrees.size(); ++n) {
        const EntreeCatalogue& e = catalogue.entrees[n];
        const FichierEnPlace en = installation.fichier(e);
        // A folder needs no bytes; one missing is made, even when empty.
        if (e.dossier) {
            // Listed for extraction, yet left out of the file counters and the byte totals.
            if (en.etat == FichierEnPlace::Etat::Absent)
                plan.changees.push_back(n);
            continue;
        }
        ++plan.fichiers;
        bool change = false;
        switch (en.etat) {
        case FichierEnPlace::Etat::Absent:
            change = true;
            break;
        case FichierEnPlace::Etat::Illisible:
            return replier(Repli::FichierIllisible);
        case FichierEnPlace::Etat::Present:
            if (en.taille != e.taille) {
                change = true;
            } else {
                // Reached only for equal sizes, so a file of another size is never read through
                // for its digest.
                const std::optional<Empreinte> empreinte = installation.empreinte(e);
                if (!empreinte)
                    return replier(Repli::FichierIllisible);
                change = *empreinte != e.empreinte;
            }
            break;
        }
        if (change) {
            plan.changees.push_back(n);
            ++plan.fichiersChanges;
            // For an archive of 1000 bytes with a directory of 50, 450 changed bytes still pass
            // and 451 fall back.
            plan.octetsChanges += e.longueur;
            // The ranges hold at least the changed entries' bytes (they do not overlap): the
            // files after them cannot bring the plan back under half the archive.
            if (catalogue.longueurRepertoire + plan.octetsChanges > catalogue.tailleArchive / 2)
                return replier(Repli::TropDOctets);
        }
    }
    plan.plages = PlagesDe(catalogue, plan.changees, ecart);
    plan.octetsAPrendre = catalogue.longueurRepertoire;
    for (const Plage& p : plan.plages)
        plan.octetsAPrendre += p.longueur;
    // Checked again because the merged gaps count too: 450 changed bytes, 20 of gaps and a
    // directory of 50 make 520, over the half of 1000 that the loop's test allowed.
    if (plan.octetsAPrendre > catalogue.tailleArchive / 2)
        return replier(Repli::TropDOctets);
    return plan;
}
