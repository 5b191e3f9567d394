/*
 * Carries a finished version check to its conclusion: ComparerEtConclure picks the installed
 * version to compare, asks DeciderIssue for the outcome and hands over to one function per case.
 * Only the outdated case goes further, from perimee to lancer to telecharger, where the update
 * itself runs inside the error trap. The functions share the state in ValeursRun, above all
 * ModeCle, which selects the wording and whether Korvane is closed and started again. Control can
 * come back here after the program has been told to end, so programEnded is tested before going
 * on.
 */
#include "resultats.h"

#include "aides.h"
#include "droits.h"
#include "issue.h"
#include "korvane.h"
#include "piege.h"
#include "runtime_error.h"
#include "system.h"
#include "telecharger_maj.h"
#include "valeurs_run.h"
#include "vue_maj.h"

#include <optional>

using platform::Pointer;

namespace {

// The arrow is set before the notice opens because the notice puts back the pointer it found: set
// afterwards, a busy pointer would show while the user reads.
void avis(VueMaj& vue, const QString& texte, const QString& titre, const QString& bouton0 = {}) {
    platform::setPointer(Pointer::Arrow);
    vue.avis(texte, titre, bouton0);
}

void aucuneVersion(VueMaj& vue) {
    avis(vue, QStringLiteral("Connexion impossible"),
         QStringLiteral("Attention ! Vérification impossible"), QStringLiteral("Fermer"));
}

void aJour(VueMaj& vue, const ValeursRun& run) {
    vue.avancer(Etape::Terminee);
    vue.ajouterLigne(QStringLiteral("Dernière version : ") + run.VersionSite);
    vue.ajouterEtMontrer(QStringLiteral("Votre version est à jour."));
    // Hiding comes after the journal lines and before the notice, so with the box ticked the user
    // sees the notice without the window behind it.
    if (vue.caseCochee(0))
        vue.cacher();
    const QString debut = QStringLiteral("Dernière version : ") + run.VersionSite + kCRLF;
    if (!run.ModeCle) {
        avis(vue, debut + QStringLiteral("Votre version est à jour !"),
             QStringLiteral("Mise à jour inutile"));
        // Korvane is started inside the trap so that a failed start is reported and the run still
        // reaches endProgram below. In key mode nothing is started.
        EtapeVerification(vue, [&] {
            platform::startProgram(run.ParamLancement.CheminKRV,
                                   platform::WindowStyle::NormalFocus);
        });
    } else {
        avis(vue, debut + QStringLiteral("Votre clé USB est à jour !"),
             QStringLiteral("Mise à jour inutile"));
    }
    platform::endProgram(QStringLiteral("version à jour"));
}

// Leaves the window open with the journal in it: the user is told how to update in two steps, and
// nothing here ends the program. The steps depend on ModeCle because the two modes use different
// menus.
void verificationImpossible(VueMaj& vue, ValeursRun& run) {
    const QString& titre = run.ParamLancement.Titre;
    run.EchecMaj = -1;
    vue.avancer(Etape::VerificationImpossible);
    vue.ajouterEtMontrer(QStringLiteral("Vérification impossible !"));
    QStringList lignes = {
        QStringLiteral("Vérification impossible."),
        QStringLiteral("Contrôle impossible à travers votre proxy."),
        QStringLiteral(
            "Vous devez utiliser l'autre système de mise à jour en deux étapes depuis '") +
            titre + QStringLiteral("' :"),
    };
    if (!run.ModeCle) {
        lignes << QStringLiteral("Ouvrez le menu 'Internet' puis choisissez 'Télécharger les mises "
                                 "à jour de '") +
                      titre + QStringLiteral("' sur le Web'")
               << QStringLiteral("Téléchargez la dernière version de '") + titre +
                      QStringLiteral("' (si nécessaire)")
               << QStringLiteral("Puis exécutez le menu 'Lancer la mise à jour de '") + titre +
                      QStringLiteral("' depuis un fichier téléchargé.'");
    } else {
        lignes << QStringLiteral("Ouvrez le menu 'Ma Clé USB' puis choisissez 'Télécharger la "
                                 "dernière mise à jour de ma clé USB sur internet'")
               << QStringLiteral("Enregistrez le fichier sur votre Bureau ") +
                      QStringLiteral("puis exécutez le menu 'Mettre ma clé USB à jour depuis un "
                                     "fichier téléchargé.'");
    }
    avis(vue, lignes.join(kCRLF), QStringLiteral("Attention ! Vérification impossible"),
         QStringLiteral("Fermer"));
}

void versionPlusRecente(VueMaj& vue, const ValeursRun& run) {
    const QString message =
        QStringLiteral("Mise à jour inutile, puisque vous êtes mieux équipé que le site de mise à "
                       "jour !!!") +
        kCRLF + QStringLiteral("Votre version est plus récente que celle du site internet.") +
        kCRLF + QStringLiteral("Votre version : ") + run.VersionLocale + kCRLF +
        QStringLiteral("Version du site : ") + run.VersionSite;
    avis(vue, message, message, QStringLiteral("OK"));
    // Reached once the notice has been answered; the window is closed here without a call to
    // endProgram, unlike in aJour.
    vue.fermer();
}

// Runs the download and installation as one trapped step, then sorts out what an error left
// behind. garde is null in key mode, where no Korvane window was asked to close.
void telecharger(VueMaj& vue, ValeursRun& run, platform::Transfer& inet, GardeKorvane* garde) {
    vue.ajouterEtMontrer(QStringLiteral("Téléchargement du fichier"));
    // True only means that no error was raised, in which case nothing is left to do here. False
    // needs InstallationModifiee to tell an error before the installation was touched from one
    // after.
    const bool installee = EtapeVerification(vue, [&] {
        TelechargerMAJ(vue, run, inet, run.ParamLancement.CheminKRV, run.VersionSite, garde);
    });
    if (installee || platform::programEnded())
        return;
    // The installation is as it was: the guard, if there is one, is told so, and the run goes on
    // with the window still there.
    if (!run.InstallationModifiee) {
        if (garde)
            garde->signalerIntact(vue);
        return;
    }
    // Installed, and the error of its last steps reported: the window is gone and nothing is
    // left to do, so the run ends as after the report.
    platform::endProgram(QStringLiteral("Korvane mis à jour, erreur à la fin"));
}

// Accepted, by the answer or by the option: in normal mode Korvane's window is asked to close
// first, since its running executable is what the update replaces; its guard starts it again
// however the update ends. Korvane stays open when the installation cannot be changed by this
// process.
void lancer(VueMaj& vue, ValeursRun& run, platform::Transfer& inet) {
    // The rights are checked before the guard exists, so a refusal returns with Korvane still
    // open.
    if (!DroitsSuffisants(vue, run))
        return;
    // Declared in this function so that the guard outlives the whole of telecharger and is
    // destroyed on each way out of it, an exception included. It stays empty in key mode, and
    // telecharger then receives a null pointer.
    std::optional<GardeKorvane> garde;
    if (!run.ModeCle)
        garde.emplace(run.ParamLancement.FenetreAFermer, run.ParamLancement.CheminKRV);
    telecharger(vue, run, inet, garde ? &*garde : nullptr);
}

void perimee(VueMaj& vue, ValeursRun& run, platform::Transfer& inet) {
    const ParametresLancement& p = run.ParamLancement;
    vue.ajouterLigne(QStringLiteral("Votre version      : ") + p.Version);
    vue.ajouterLigne(QStringLiteral("Dernière version : ") + run.VersionSite);
    vue.ajouterEtMontrer(QStringLiteral("Votre version n'est plus à jour !"));

    // A ticked box 1 stands for the user's consent: the question is skipped and the update starts
    // at once.
    if (vue.caseCochee(1)) {
        lancer(vue, run, inet);
    } else {
        QString message = QStringLiteral("Votre version      : ") + p.Version + kCRLF +
                          QStringLiteral("Dernière version : ") + run.VersionSite + kCRLF +
                          QStringLiteral("Votre version n'est plus à jour.") + kCRLF;
        message += run.ModeCle
                       ? QStringLiteral("Il est recommandé de lancer la mise à jour de votre "
                                        "clé USB pour bénéficier des dernières nouveautés.")
                       : QStringLiteral("Il est recommandé de lancer la mise à jour de '") +
                             p.Titre +
                             QStringLiteral("' pour bénéficier des dernières nouveautés.");
        platform::setPointer(Pointer::Arrow);
        const int reponse =
            vue.question(message, QStringLiteral("Lancer la mise à jour"),
                         QStringLiteral("Lancer la mise à jour"), QStringLiteral("Annuler"));
        // The program can end while the question is open; the value returned is then not taken for
        // an answer, and neither the update nor the refusal lines follow.
        if (platform::programEnded())
            return;
        // Answers are numbered from 0 in the order of the buttons passed above, so 0 is the launch
        // and anything else counts as a refusal.
        if (reponse == 0) {
            lancer(vue, run, inet);
        } else {
            vue.ajouterLigne(QStringLiteral("Vous avez choisi de ne pas effectuer"));
            vue.ajouterLigne(QStringLiteral("la mise à jour."));
            vue.deselectionnerJournal();
        }
    }
    // lancer may have ended the program, in which case the pointer is left alone.
    if (!platform::programEnded())
        platform::setPointer(Pointer::Arrow);
}

} // namespace

void ComparerEtConclure(VueMaj& vue, ValeursRun& run, platform::Transfer& inet) {
    // A key's version takes the place of the installed one, and is written to run so that later
    // messages quote the version that was compared. Without a published version the outcome is
    // AucuneVersion whatever the local text, so nothing is replaced.
    if (!run.VersionSite.isEmpty() && !run.VersionCle.isEmpty())
        run.VersionLocale = run.VersionCle;

    switch (DeciderIssue(run.VersionSite, run.VersionLocale)) {
    case Issue::AucuneVersion:
        aucuneVersion(vue);
        break;
    case Issue::AJour:
        aJour(vue, run);
        break;
    case Issue::Impossible:
        verificationImpossible(vue, run);
        break;
    case Issue::PlusRecente:
        versionPlusRecente(vue, run);
        break;
    case Issue::Perimee:
        perimee(vue, run, inet);
        break;
    case Issue::DateIllisible:
        // A version whose date cannot be read is never installed over. The check ends here,
        // like every outcome, on the arrow: the notice puts back the pointer it found.
        platform::setPointer(Pointer::Arrow);
        // Nothing was raised here, so the trap's notice is called directly, with the number and
        // standard text of a type mismatch. It looks like a trapped error and, like one, stays
        // silent when the program is ending.
        SignalerErreurVerification(vue, platform::err::TypeMismatch,
                                   platform::standardDescription(platform::err::TypeMismatch));
        break;
    }
}
