#include "demarrage.h"

#include "aides.h"
#include "ini.h"
#include "paths.h"
#include "reglages.h"
#include "run_lock.h"
#include "system.h"
#include "valeurs_run.h"
#include "vue_maj.h"

namespace {

const QString kSection = QStringLiteral("MajKRV");

QString lire(const QString& cle, const QString& parDefaut = {}) {
    return platform::ini::readString(run().FichierLancement, kSection, cle, parDefaut);
}

void refuserSansParametre(VueMaj& vue) {
    const QString orba = CheminApp() + QStringLiteral("orba.exe");
    QString message = QStringLiteral("MajKRV ne peut être lancé que depuis Korvane.") + kCRLF;
    if (FichierExiste(orba)) {
        message += kCRLF +
                   QStringLiteral("Dans votre cas il faut copier le fichier MajKRV.exe dans le "
                                  "dossier suivant :") +
                   kCRLF + orba.toUpper();
    } else {
        message += kCRLF +
                   QStringLiteral("Vous ne disposez pas de Korvane, ou il n'est pas installé dans "
                                  "le dossier ") +
                   QStringLiteral("par défaut (C:\\Program Files\\ORBA\\), ce fichier ne vous sera "
                                  "donc pas utile.") +
                   kCRLF + kCRLF +
                   QStringLiteral("Détruisez-le ! Ou placez-le dans le dossier de Korvane...");
    }
    vue.avis(message, QStringLiteral("Attention !"), QStringLiteral("Terminer"));
    platform::endProgram(QStringLiteral("lancé sans fichier de paramétrage"));
}

void refuserEnCours(VueMaj& vue) {
    vue.avis(QStringLiteral("Une mise à jour de Korvane est déjà en cours."),
             QStringLiteral("Attention !"));
    platform::endProgram(QStringLiteral("mise à jour déjà en cours"));
}

// Takes the lock of a folder for the run; false when another run holds it. A folder that
// cannot be locked (missing: nothing can be updated there) is no reason to refuse.
bool verrouiller(const QString& dossier, std::shared_ptr<platform::RunLock>& verrou) {
    const ValeursRun& r = run();
    for (const auto& tenu : {r.VerrouProgramme, r.VerrouInstallation})
        if (tenu && tenu->isOn(dossier))
            return true;
    platform::RunLock::Result resultat;
    verrou = platform::RunLock::tryLock(dossier, &resultat);
    return resultat != platform::RunLock::Result::Busy;
}

} // namespace

QString LigneDeCommande(const QStringList& arguments) {
    return arguments.join(u' ');
}

QString CheminFichierVersionCle() {
    return run().ParamLancement.CheminCleUSB + QStringLiteral("ORBA\\VersionClé.txt");
}

QString LireVersionCle() {
    return platform::ini::readString(CheminFichierVersionCle(), QStringLiteral("Version"),
                                     QStringLiteral("CléUSB"));
}

bool Demarrer(VueMaj& vue, const QString& ligneCommande) {
    ValeursRun& r = run();
    r.FichierLancement = ligneCommande;
    if (ligneCommande.isEmpty()) {
        refuserSansParametre(vue);
        return false;
    }
    if (!FichierExiste(ligneCommande)) {
        vue.avis(QStringLiteral("Le fichier de paramétrage spécifié est introuvable."),
                 QStringLiteral("Attention !"));
        platform::endProgram(QStringLiteral("fichier de paramétrage introuvable"));
        return false;
    }

    // One run at a time from this program folder: a second start would share its download,
    // its backup and Korvane.
    if (!verrouiller(platform::paths::programFolder(), r.VerrouProgramme)) {
        refuserEnCours(vue);
        return false;
    }

    ParametresLancement& p = r.ParamLancement;
    p.CleUSB = lire(QStringLiteral("CléUSB"));
    p.Titre = lire(QStringLiteral("Titre"), QStringLiteral("Korvane"));
    p.FenetreAFermer = lire(QStringLiteral("FenêtreAFermer"), QStringLiteral("Korvane"));
    r.ModeCle = p.CleUSB != QStringLiteral("Non");
    if (r.ModeCle) {
        p.CheminCleUSB = lire(QStringLiteral("CheminCléUSB"));
        p.ModeUtil = lire(QStringLiteral("ModeUtil"));
        // A key that is not plugged in (its drive not mapped or not ready) has no version file.
        r.VersionCle = platform::paths::listOrdinaryFiles(CheminFichierVersionCle()) ==
                               platform::paths::Listing::Found
                           ? LireVersionCle()
                           : QStringLiteral("1 du 01/01/2006");
    }
    p.FichierDeMiseAJour = lire(QStringLiteral("FichierDeMiseAJour"));
    if (p.FichierDeMiseAJour.isEmpty())
        p.FichierDeMiseAJour = reglages::AdresseMiseAJourParDefaut();
    p.Version = lire(QStringLiteral("Version"));
    p.CheminKRV = lire(QStringLiteral("CheminKRV"));
    p.PageHTMLVersion = lire(QStringLiteral("PageHTMLVersion"));
    r.VersionLocale = p.Version;

    // And one at a time on the installation, whichever copy of MajKRV runs: the key, or the
    // folder of Korvane's executable (a folder its updaters may write, unlike a drive's root).
    const QString destination =
        r.ModeCle ? p.CheminCleUSB : p.CheminKRV.left(p.CheminKRV.lastIndexOf(u'\\') + 1);
    if (!destination.isEmpty() &&
        !verrouiller(platform::paths::toHost(destination), r.VerrouInstallation)) {
        refuserEnCours(vue);
        return false;
    }
    return true;
}

QString LireVersionNet() {
    return lire(QStringLiteral("VersionNet"));
}
