/*
 * Settles whether the update can write into its folder and, if not, leads the user to a restart
 * with higher rights or to a stop. A writable folder passes without a word. Otherwise the journal
 * and a dialog explain, and an elevated restart returns false just as a refusal does, so the
 * caller stops in both cases.
 */
#include "droits.h"

#include "lignes_journal.h"

#include "files.h"
#include "paths.h"
#include "system.h"
#include "valeurs_run.h"
#include "vue_maj.h"

namespace {

// The folder the update writes into: Korvane's own in normal mode, the key's root otherwise.
QString dossierInstallation(const ValeursRun& run) {
    if (run.ModeCle)
        return run.ParamLancement.CheminCleUSB;
    const QString& exe = run.ParamLancement.CheminKRV;
    // Keeps the final backslash: C:\Korvane\Korvane.exe gives C:\Korvane\. Without any backslash,
    // lastIndexOf gives -1, the length becomes 0 and the folder comes out empty, which the check
    // below lets pass.
    return exe.left(exe.lastIndexOf(u'\\') + 1);
}

} // namespace

bool DroitsSuffisants(VueMaj& vue, const ValeursRun& run) {
    const QString dossier = dossierInstallation(run);
    // A folder that is not there is reported by the steps that need it, as before.
    if (dossier.isEmpty() ||
        platform::files::kindOf(platform::paths::toHost(dossier)) !=
            platform::files::Kind::Folder ||
        platform::folderWritable(dossier))
        return true;

    const QString titre = QStringLiteral("Attention ! Droits insuffisants");
    const QString constat = QStringLiteral("Le dossier ") + dossier +
                            QStringLiteral(" ne peut pas être modifié avec vos droits actuels.");
    platform::setPointer(platform::Pointer::Arrow);
    AjouterLignes(vue, LignesDroitsInsuffisants(dossier));
    if (!platform::canStartElevated()) {
        vue.avis(constat + kCRLF + QStringLiteral("La mise à jour de '") +
                     run.ParamLancement.Titre +
                     QStringLiteral("' doit être faite par un administrateur."),
                 titre);
        vue.ajouterLigne(QStringLiteral("La mise à jour n'a pas été faite."));
        return false;
    }
    const int16_t reponse = vue.question(
        constat + kCRLF + QStringLiteral("La mise à jour de '") + run.ParamLancement.Titre +
            QStringLiteral("' demande les droits d'administrateur.") + kCRLF + kCRLF +
            QStringLiteral("Voulez-vous relancer MajKRV en tant qu'administrateur ?"),
        titre, QStringLiteral("Oui"), QStringLiteral("Non"));
    // The program can end while the question is open; the answer then no longer counts.
    if (platform::programEnded())
        return false;
    // 0 is the first button, "Oui". Any other answer goes straight to the closing line, where a
    // restart that did not succeed ends up too.
    if (reponse == 0) {
        AjouterLignes(vue, kLignesRelanceAdministrateur);
        if (platform::startElevated(run.FichierLancement)) {
            platform::endProgram(QStringLiteral("relancé en administrateur"));
            return false;
        }
        vue.ajouterLigne(QStringLiteral("La relance a été refusée."));
    }
    vue.ajouterLigne(QStringLiteral("La mise à jour n'a pas été faite."));
    return false;
}
