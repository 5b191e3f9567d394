/*
 * Builds the journal messages that carry run-time values, already split into lines for
 * AjouterLignes to pass on.
 */
#include "lignes_journal.h"

#include "vue_maj.h"

// Each arg() fills the lowest marker left, so essai must come before essais.
QStringList LignesReprise(int essai, int essais) {
    return {QStringLiteral("Connexion interrompue :"),
            QStringLiteral("reprise du téléchargement (essai %1 sur %2)").arg(essai).arg(essais)};
}

QStringList LignesDroitsInsuffisants(const QString& dossier) {
    return {QStringLiteral("Droits insuffisants pour modifier"), dossier};
}

void AjouterLignes(VueMaj& vue, const QStringList& lignes) {
    for (const QString& ligne : lignes)
        vue.ajouterLigne(ligne);
}
