#include "resultats.h"

#include "aides.h"
#include "fverifmaj.h"
#include "piege.h"
#include "system.h"
#include "telecharger_maj.h"
#include "tibbox.h"
#include "valeurs_run.h"
#include "version_publiee.h"

using platform::Pointer;

namespace {

const QString kCRLF = QStringLiteral("\r\n");

void avis(const QString& texte, const QString& titre, const QString& bouton0 = {}) {
    platform::setPointer(Pointer::Arrow);
    TibBox(texte, {}, titre, bouton0);
}

void aucuneVersion() {
    avis(QStringLiteral("Connexion impossible"),
         QStringLiteral("Attention ! Vérification impossible"), QStringLiteral("Fermer"));
}

void aJour(fVerifMaj& f) {
    const ValeursRun& r = run();
    f.setProgression(100);
    f.journal().ajouter(QStringLiteral("Dernière version : ") + r.VersionSite);
    f.journal().ajouter(QStringLiteral("Votre version est à jour."));
    f.journal().montrerDerniere();
    if (f.caseCochee(0))
        f.cacher();
    const QString debut = QStringLiteral("Dernière version : ") + r.VersionSite + kCRLF;
    if (!r.ModeCle) {
        avis(debut + QStringLiteral("Votre version est à jour !"),
             QStringLiteral("Mise à jour inutile"));
        EtapeVerification([&] {
            platform::startProgram(r.ParamLancement.CheminKRV, platform::WindowStyle::NormalFocus);
        });
    } else {
        avis(debut + QStringLiteral("Votre clé USB est à jour !"),
             QStringLiteral("Mise à jour inutile"));
    }
    platform::endProgram(QStringLiteral("version à jour"));
}

void verificationImpossible(fVerifMaj& f) {
    ValeursRun& r = run();
    const QString& titre = r.ParamLancement.Titre;
    r.EchecMaj = -1;
    f.setProgression(43);
    f.journal().ajouter(QStringLiteral("Vérification impossible !"));
    f.journal().montrerDerniere();
    QStringList lignes = {
        QStringLiteral("Vérification impossible."),
        QStringLiteral("Contrôle impossible à travers votre proxy."),
        QStringLiteral(
            "Vous devez utiliser l'autre système de mise à jour en deux étapes depuis '") +
            titre + QStringLiteral("' :"),
    };
    if (!r.ModeCle) {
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
    avis(lignes.join(kCRLF), QStringLiteral("Attention ! Vérification impossible"),
         QStringLiteral("Fermer"));
}

void versionPlusRecente(fVerifMaj& f) {
    const ValeursRun& r = run();
    const QString message =
        QStringLiteral("Mise à jour inutile, puisque vous êtes mieux équipé que le site de mise à "
                       "jour !!!") +
        kCRLF + QStringLiteral("Votre version est plus récente que celle du site internet.") +
        kCRLF + QStringLiteral("Votre version : ") + r.VersionLocale + kCRLF +
        QStringLiteral("Version du site : ") + r.VersionSite;
    avis(message, message, QStringLiteral("OK"));
    f.Fermer();
}

void telecharger(fVerifMaj& f) {
    const ValeursRun& r = run();
    f.journal().ajouter(QStringLiteral("Téléchargement du fichier"));
    f.journal().montrerDerniere();
    EtapeVerification([&] { TelechargerMAJ(r.ParamLancement.CheminKRV, r.VersionSite); });
}

void perimee(fVerifMaj& f) {
    const ValeursRun& r = run();
    const ParametresLancement& p = r.ParamLancement;
    Journal& j = f.journal();
    j.ajouter(QStringLiteral("Votre version      : ") + p.Version);
    j.ajouter(QStringLiteral("Dernière version : ") + r.VersionSite);
    j.ajouter(QStringLiteral("Votre version n'est plus à jour !"));
    j.montrerDerniere();

    if (f.caseCochee(1)) {
        telecharger(f);
    } else {
        QString message = QStringLiteral("Votre version      : ") + p.Version + kCRLF +
                          QStringLiteral("Dernière version : ") + r.VersionSite + kCRLF +
                          QStringLiteral("Votre version n'est plus à jour.") + kCRLF;
        message += r.ModeCle ? QStringLiteral("Il est recommandé de lancer la mise à jour de votre "
                                              "clé USB pour bénéficier des dernières nouveautés.")
                             : QStringLiteral("Il est recommandé de lancer la mise à jour de '") +
                                   p.Titre +
                                   QStringLiteral("' pour bénéficier des dernières nouveautés.");
        platform::setPointer(Pointer::Arrow);
        const int reponse =
            TibBox(message, {}, QStringLiteral("Lancer la mise à jour"),
                   QStringLiteral("Lancer la mise à jour"), QStringLiteral("Annuler"));
        if (platform::programEnded())
            return;
        if (reponse == 0) {
            if (!r.ModeCle)
                FermerFenetre(p.FenetreAFermer);
            telecharger(f);
        } else {
            j.ajouter(QStringLiteral("Vous avez choisi de ne pas effectuer"));
            j.ajouter(QStringLiteral("la mise à jour."));
            j.deselectionner();
        }
    }
    if (!platform::programEnded())
        platform::setPointer(Pointer::Arrow);
}

} // namespace

void ComparerEtConclure() {
    fVerifMaj* fenetre = fenetrePrincipale();
    if (!fenetre)
        return;
    fVerifMaj& f = *fenetre;
    ValeursRun& r = run();

    if (r.VersionSite.isEmpty()) {
        aucuneVersion();
        return;
    }
    if (!r.VersionCle.isEmpty())
        r.VersionLocale = r.VersionCle;

    if (r.VersionSite == r.VersionLocale) {
        aJour(f);
        return;
    }
    if (r.VersionSite.startsWith(QStringLiteral("En essayant")) ||
        r.VersionSite.startsWith(u'\n')) {
        verificationImpossible(f);
        return;
    }
    // A version whose date cannot be read is never installed over.
    qint64 ecart = 0;
    if (!EtapeVerification(
            [&] { ecart = DateDeVersion(r.VersionSite).daysTo(DateDeVersion(r.VersionLocale)); }))
        return;
    if (ecart > 0)
        versionPlusRecente(f);
    else
        perimee(f);
}
