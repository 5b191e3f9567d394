#include "plan_partiel.h"

#include "archive_zip.h"

#include <QSet>

#include <algorithm>

QByteArray EmpreinteCrc(uint32_t crc) {
    QByteArray octets(4, '\0');
    for (int i = 0; i < 4; ++i)
        octets[i] = char((crc >> (24 - 8 * i)) & 0xff);
    return octets;
}

bool CatalogueCoherent(const Catalogue& c) {
    if (c.positionRepertoire > c.tailleArchive ||
        c.longueurRepertoire > c.tailleArchive - c.positionRepertoire || c.longueurRepertoire == 0)
        return false;
    std::vector<const EntreeCatalogue*> parPosition;
    QSet<QString> chemins;
    for (const EntreeCatalogue& e : c.entrees) {
        const std::optional<QString> sur = archive::safeRelativePath(e.chemin);
        if (!sur || sur->isEmpty() || *sur != e.chemin)
            return false;
        // Names differing by case are one file where Korvane lives.
        const QString cle = e.chemin.toCaseFolded();
        if (chemins.contains(cle))
            return false;
        chemins.insert(cle);
        if (e.position > c.positionRepertoire || e.longueur > c.positionRepertoire - e.position)
            return false;
        // Folders hold no bytes that are fetched.
        if (e.dossier)
            continue;
        if (e.longueur == 0)
            return false;
        parPosition.push_back(&e);
    }
    std::sort(parPosition.begin(), parPosition.end(),
              [](const EntreeCatalogue* a, const EntreeCatalogue* b) {
                  return a->position < b->position;
              });
    for (size_t i = 1; i < parPosition.size(); ++i)
        if (parPosition[i - 1]->position + parPosition[i - 1]->longueur >
                parPosition[i]->position ||
            parPosition[i - 1]->position == parPosition[i]->position)
            return false;
    return true;
}

std::vector<Plage> PlagesDe(const Catalogue& catalogue, const std::vector<size_t>& entrees,
                            uint64_t ecart) {
    std::vector<Plage> une;
    for (size_t n : entrees)
        if (!catalogue.entrees[n].dossier)
            une.push_back({catalogue.entrees[n].position, catalogue.entrees[n].longueur});
    std::sort(une.begin(), une.end(),
              [](const Plage& a, const Plage& b) { return a.position < b.position; });
    std::vector<Plage> plages;
    for (const Plage& p : une) {
        if (!plages.empty()) {
            Plage& derniere = plages.back();
            const uint64_t fin = derniere.position + derniere.longueur;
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
    if (!CatalogueCoherent(catalogue)) {
        plan.repli = Repli::CatalogueIncoherent;
        return plan;
    }
    for (size_t n = 0; n < catalogue.entrees.size(); ++n) {
        const EntreeCatalogue& e = catalogue.entrees[n];
        const FichierEnPlace en = installation.fichier(e);
        // A folder needs no bytes; one missing is made, even when empty.
        if (e.dossier) {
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
            plan.repli = Repli::FichierIllisible;
            return plan;
        case FichierEnPlace::Etat::Present:
            if (en.taille != e.taille) {
                change = true;
            } else {
                const std::optional<QByteArray> empreinte = installation.empreinte(e);
                if (!empreinte) {
                    plan.repli = Repli::FichierIllisible;
                    return plan;
                }
                change = *empreinte != e.empreinte;
            }
            break;
        }
        if (change) {
            plan.changees.push_back(n);
            ++plan.fichiersChanges;
            plan.octetsChanges += e.longueur;
        }
    }
    plan.plages = PlagesDe(catalogue, plan.changees, ecart);
    plan.octetsAPrendre = catalogue.longueurRepertoire;
    for (const Plage& p : plan.plages)
        plan.octetsAPrendre += p.longueur;
    if (plan.octetsAPrendre > catalogue.tailleArchive / 2)
        plan.repli = Repli::TropDOctets;
    return plan;
}
