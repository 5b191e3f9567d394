/*
 * Stands in for the window in tests: calls from the procedures become plain data that a test reads
 * afterwards. The journal calls share the lines, the selection and a flag saying whether the last
 * line may still be overwritten. Answers must be queued before the procedure runs, because each
 * question takes its answer at once.
 */
#include "vue_enregistreuse.h"

#include "system.h"

#include <gtest/gtest.h>

void VueEnregistreuse::ajouterLigne(const QString& ligne) {
    lignes.append(ligne);
    m_ligneEnCours = false;
}

void VueEnregistreuse::montrerDerniereLigne() {
    selection = int(lignes.size()) - 1;
}

void VueEnregistreuse::effacerJournal() {
    lignes.clear();
    selection = -1;
    m_ligneEnCours = false;
}

void VueEnregistreuse::deselectionnerJournal() {
    selection = -1;
}

void VueEnregistreuse::ligneDeProgression(const QString& ligne) {
    // Two progress lines in a row leave one entry, the second text; after ajouterLigne the next
    // one starts a new entry. The empty test protects last(), since lignes is public and can be
    // cleared without resetting the flag.
    if (m_ligneEnCours && !lignes.isEmpty()) {
        lignes.last() = ligne;
        return;
    }
    lignes.append(ligne);
    m_ligneEnCours = true;
}

void VueEnregistreuse::avancer(Etape etape, qint64 faits, qint64 total) {
    etapes.append({etape, faits, total});
}

void VueEnregistreuse::fermer() {
    // The old count is tested, so the first call ends the program and later ones are just counted.
    if (fermetures++ == 0)
        platform::endProgram(QStringLiteral("fenêtre principale fermée"));
}

int16_t VueEnregistreuse::question(const QString& texte, const QString& titre,
                                   const QString& bouton0, const QString& bouton1,
                                   const QString& bouton2) {
    Avis a{texte,
           titre.isEmpty() ? QStringLiteral("Avis") : titre,
           {bouton0.isEmpty() ? QStringLiteral("OK") : bouton0},
           0};
    for (const QString& b : {bouton1, bouton2})
        if (!b.isEmpty())
            a.boutons << b;
    if (!reponses.isEmpty())
        a.reponse = reponses.takeFirst();
    avis.append(a);
    return a.reponse;
}

int VueEnregistreuse::progression() const {
    if (etapes.isEmpty())
        return 0;
    const Avancement& d = etapes.last();
    return ValeurEtape(d.etape, d.faits, d.total);
}

const VueEnregistreuse::Avis& VueEnregistreuse::dernierAvis() const {
    // Static, so the returned reference outlives the call; ADD_FAILURE does not leave the
    // function.
    static const Avis aucun;
    if (avis.isEmpty()) {
        ADD_FAILURE() << "no notice was shown";
        return aucun;
    }
    return avis.last();
}
