#include "telecharger_maj.h"

#include "aides.h"
#include "authenticite.h"
#include "compresseur.h"
#include "demarrage.h"
#include "etapes.h"
#include "fichiers.h"
#include "fverifmaj.h"
#include "ini.h"
#include "nom_telechargement.h"
#include "paths.h"
#include "system.h"
#include "tibbox.h"
#include "transfer.h"
#include "valeurs_run.h"

#include <QFile>

using namespace platform;

namespace {

const QString kImpossible = QStringLiteral("Attention ! Mise à jour impossible");
const QString kNonEffectuee = QStringLiteral("Attention ! Mise à jour non effectuée");
const QString kTerminee = QStringLiteral("Mise à jour terminée");

void fichierManquant(const QString& chemin) {
    run().EchecMaj = -1;
    AjouterAuJournal(QStringLiteral("Fichier manquant !"));
    TibBox(QStringLiteral("Le fichier ") + chemin + QStringLiteral(" n'existe pas !"), {},
           kImpossible);
}

void telecharger(const QString& fichier) {
    setPointer(Pointer::Hourglass);
    AjouterAuJournal(QStringLiteral("Téléchargement de la mise à jour en cours..."));
    AjouterAuJournal(QStringLiteral("Selon la taille de la mise à jour et la vitesse"));
    AjouterAuJournal(QStringLiteral("de votre connexion, le téléchargement peut"));
    AjouterAuJournal(QStringLiteral("durer quelques minutes..."));
    AjouterAuJournal(QStringLiteral("Veuillez patienter..."));
    LaisserPasser();
    try {
        // Streamed to disk under a temporary name: nothing is left of a failed download.
        fenetrePrincipale()->Inet1().openUrl(run().ParamLancement.FichierDeMiseAJour,
                                             paths::toHost(fichier));
    } catch (...) {
        setPointer(Pointer::Arrow);
        throw;
    }
    setPointer(Pointer::Arrow);
}

// Normal mode: the executable now in place must not be older than the one it replaced.
void verifierDates(const QString& CheminKRV, const QString& sauvegarde) {
    AjouterAuJournal(QStringLiteral("Vérification des données"));
    LaisserPasser();
    const QDateTime nouvelle = DateFichier(CheminKRV);
    const QDateTime ancienne = DateFichier(sauvegarde);
    if (nouvelle.secsTo(ancienne) <= 0)
        return;
    const QString texte = QStringLiteral("Attention ! Le fichier de la mise à jour est plus ancien "
                                         "que celui en votre possession.\r\n"
                                         "- Nouvelle version ") +
                          TexteDateHeure(nouvelle) + QStringLiteral("\r\n- Votre version      ") +
                          TexteDateHeure(ancienne) +
                          QStringLiteral("\r\n\r\nVoulez-vous quand même le remplacer ?");
    if (TibBox(texte, {}, QStringLiteral("Attention !"), QStringLiteral("Oui"),
               QStringLiteral("Non")) == 1) {
        SupprimerFichier(CheminKRV);
        CopierFichier(sauvegarde, CheminKRV);
    }
}

} // namespace

void TelechargerMAJ(const QString& CheminKRV, const QString& VersionSite) {
    const bool modeCle = run().ModeCle;
    const QString CheminCleUSB = run().ParamLancement.CheminCleUSB;

    // 1. The download file, a plain name in the temporary folder; an old one goes first.
    const QString fichier =
        DossierTemp() + NomFichierTelechargement(run().ParamLancement.FichierDeMiseAJour);
    if (FichierExiste(fichier))
        SupprimerFichier(fichier);

    // 2 to 6. Closing the window during a long step ends the program there.
    telecharger(fichier);
    if (programEnded())
        return;
    // However the program ends from here on (the window closed during the extraction), the
    // download does not stay in the temporary folder.
    const AtEnd oublier([fichier] { QFile::remove(paths::toHost(fichier)); });

    // 7 and 8.
    if (!modeCle && !FichierExiste(CheminKRV)) {
        fichierManquant(CheminKRV);
        endProgram(QStringLiteral("exécutable de Korvane manquant"));
        return;
    }
    if (!FichierExiste(fichier)) {
        fichierManquant(fichier);
        if (!modeCle)
            startProgram(CheminKRV, WindowStyle::MinimizedFocus);
        endProgram(QStringLiteral("fichier de mise à jour manquant"));
        return;
    }

    // Nothing is changed on disk before the archive is known to come from the maker.
    if (!ControlerAuthenticite(fichier, CheminKRV, VersionSite))
        return;

    // 9. The destination, and the backup of the executable in normal mode.
    QString destination;
    const QString sauvegarde = CheminKRV.left(CheminKRV.size() - 3) + QStringLiteral("bak");
    if (modeCle) {
        destination = CheminCleUSB;
    } else {
        destination = CheminKRV.left(3);
        AjouterAuJournal(QStringLiteral("Sauvegarde de l'ancienne version"));
        LaisserPasser();
        if (FichierExiste(sauvegarde))
            SupprimerFichier(sauvegarde);
        CopierFichier(CheminKRV, sauvegarde);
    }

    // 10.
    AjouterAuJournal(QStringLiteral("Décompression des données"));
    LaisserPasser();
    Decompresser(destination, fichier);
    if (programEnded())
        return;
    NoterVersionAuthentique(VersionSite);

    // 11, whatever the extraction gave.
    if (!modeCle)
        verifierDates(CheminKRV, sauvegarde);

    // 12 to 14.
    AjouterAuJournal(QStringLiteral("Nettoyage"));
    LaisserPasser();
    if (FichierExiste(fichier))
        SupprimerFichier(fichier);
    fenetrePrincipale()->setProgression(100);
    fenetrePrincipale()->cacher();
    LaisserPasser();

    // 15.
    const bool echec = run().EchecMaj == -1;
    if (modeCle && !echec) {
        TibBox(QStringLiteral("Vous disposez maintenant d'une clé USB à jour !"), {}, kTerminee);
        ini::writeString(CheminFichierVersionCle(), QStringLiteral("Version"),
                         QStringLiteral("CléUSB"), VersionSite);
        endProgram(QStringLiteral("clé USB mise à jour"));
    } else if (modeCle) {
        TibBox(QStringLiteral("Une erreur est survenue pendant la mise à jour de votre clé USB.\r\n"
                              "Votre clé n'a pas été mise à jour."),
               {}, kNonEffectuee);
        endProgram(QStringLiteral("échec de la mise à jour de la clé USB"));
    } else if (!echec) {
        startProgram(CheminKRV, WindowStyle::NormalFocus);
        TibBox(QStringLiteral("Vous disposez maintenant de Korvane dans sa dernière version !"), {},
               kTerminee);
        endProgram(QStringLiteral("Korvane mis à jour"));
    } else {
        TibBox(QStringLiteral("Une erreur est survenue pendant la mise à jour de Korvane.\r\n"
                              "Votre version n'a pas été mise à jour."),
               {}, kNonEffectuee);
        endProgram(QStringLiteral("échec de la mise à jour de Korvane"));
    }
}
