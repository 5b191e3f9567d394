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

QString lire(const ValeursRun& run, const QString& cle, const QString& parDefaut = {}) {
    return platform::ini::readString(run.FichierLancement, kSection, cle, parDefaut);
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
bool verrouiller(const ValeursRun& run, const QString& dossier,
                 std::shared_ptr<platform::RunLock>& verrou) {
    for (const auto& tenu : {run.VerrouProgramme, run.VerrouInstallation})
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

QString CheminFichierVersionCle(const ValeursRun& run) {
    return run.ParamLancement.CheminCleUSB + QStringLiteral("ORBA\\VersionClé.txt");
}

QString LireVersionCle(const ValeursRun& run) {
    return platform::ini::readString(CheminFichierVersionCle(run), QStringLiteral("Version"),
                                     QStringLiteral("CléUSB"));
}

QString CheminDeLaLigne(const QString& ligneCommande) {
    if (ligneCommande.size() >= 2 && ligneCommande.startsWith(u'"') && ligneCommande.endsWith(u'"'))
        return ligneCommande.mid(1, ligneCommande.size() - 2);
    return ligneCommande;
}

bool Demarrer(VueMaj& vue, ValeursRun& run, const QString& ligneCommande) {
    const QString chemin = CheminDeLaLigne(ligneCommande);
    run.FichierLancement = chemin;
    if (chemin.isEmpty()) {
        refuserSansParametre(vue);
        return false;
    }
    if (!FichierExiste(chemin)) {
        vue.avis(QStringLiteral("Le fichier de paramétrage spécifié est introuvable."),
                 QStringLiteral("Attention !"));
        platform::endProgram(QStringLiteral("fichier de paramétrage introuvable"));
        return false;
    }
    // Read as USB-key mode with empty values, such a file would open an empty window.
    if (!platform::ini::sectionHasKeys(chemin, kSection)) {
        vue.avis(QStringLiteral("Le fichier de paramétrage spécifié ne peut pas être lu, ou ne "
                                "contient pas de section [MajKRV] :") +
                     kCRLF + chemin,
                 QStringLiteral("Attention !"));
        platform::endProgram(QStringLiteral("fichier de paramétrage illisible"));
        return false;
    }

    // One run at a time from this program folder: a second start would share its download,
    // its backup and Korvane.
    if (!verrouiller(run, platform::paths::programFolder(), run.VerrouProgramme)) {
        refuserEnCours(vue);
        return false;
    }

    ParametresLancement& p = run.ParamLancement;
    p.CleUSB = lire(run, QStringLiteral("CléUSB"));
    p.Titre = lire(run, QStringLiteral("Titre"), QStringLiteral("Korvane"));
    p.FenetreAFermer = lire(run, QStringLiteral("FenêtreAFermer"), QStringLiteral("Korvane"));
    run.ModeCle = p.CleUSB != QStringLiteral("Non");
    if (run.ModeCle) {
        p.CheminCleUSB = lire(run, QStringLiteral("CheminCléUSB"));
        p.ModeUtil = lire(run, QStringLiteral("ModeUtil"));
        // A key that is not plugged in (its drive not mapped or not ready) has no version file.
        run.VersionCle = platform::paths::listOrdinaryFiles(CheminFichierVersionCle(run)) ==
                                 platform::paths::Listing::Found
                             ? LireVersionCle(run)
                             : QStringLiteral("1 du 01/01/2006");
    }
    p.FichierDeMiseAJour = lire(run, QStringLiteral("FichierDeMiseAJour"));
    if (p.FichierDeMiseAJour.isEmpty())
        p.FichierDeMiseAJour = reglages::AdresseMiseAJourParDefaut();
    p.Version = lire(run, QStringLiteral("Version"));
    p.CheminKRV = lire(run, QStringLiteral("CheminKRV"));
    p.PageHTMLVersion = lire(run, QStringLiteral("PageHTMLVersion"));
    run.VersionLocale = p.Version;

    // And one at a time on the installation, whichever copy of MajKRV runs: the key, or the
    // folder of Korvane's executable (a folder its updaters may write, unlike a drive's root).
    const QString destination =
        run.ModeCle ? p.CheminCleUSB : p.CheminKRV.left(p.CheminKRV.lastIndexOf(u'\\') + 1);
    if (!destination.isEmpty() &&
        !verrouiller(run, platform::paths::toHost(destination), run.VerrouInstallation)) {
        refuserEnCours(vue);
        return false;
    }
    return true;
}

QString LireVersionNet(const ValeursRun& run) {
    return lire(run, QStringLiteral("VersionNet"));
}
