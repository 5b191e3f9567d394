/*
 * Looks at where the archive's files would land and turns away an update that would miss Korvane's
 * folder altogether. A refusal follows a fixed order: the texts are built first, then come the
 * failure code and the run log, the archive's deletion, the window's journal and notice, the
 * guard, and last the end of the program.
 */
#include "destination_korvane.h"

#include "atterrissage.h"
#include "files.h"
#include "korvane.h"
#include "runlog.h"
#include "system.h"
#include "valeurs_run.h"
#include "vue_maj.h"

#include <QFile>

using namespace platform;

bool ControlerDestination(VueMaj& vue, ValeursRun& run, const files::ReadFile& archive,
                          const QString& CheminKRV, GardeKorvane* garde) {
    const bool modeCle = run.ModeCle;
    // Landing places are counted from a root: in normal mode the first three characters of
    // C:\Korvane\Korvane.exe give C:\, in key mode it is the key's path.
    const QString destination = modeCle ? run.ParamLancement.CheminCleUSB : CheminKRV.left(3);
    const std::optional<Atterrissage> atterrissage =
        AtterrissageDe(archive, DossierDeKorvane(modeCle, CheminKRV));
    if (!atterrissage || atterrissage->atteintKorvane())
        return true;

    const QString dossier = CheminSousDestination(destination, atterrissage->dossier()) +
                            (atterrissage->dossier().isEmpty() ? QString() : QStringLiteral("\\"));
    QString ailleurs;
    if (!atterrissage->premiersAilleurs().isEmpty())
        ailleurs = QStringLiteral(", comme ") +
                   CheminSousDestination(destination, atterrissage->premiersAilleurs().first());
    // Singular for exactly one file. With no file at all, the text built here is dropped below for
    // "elle n'a aucun fichier".
    const QString fichiers =
        atterrissage->fichiers() == 1
            ? QStringLiteral("son fichier irait ailleurs")
            : QStringLiteral("ses %1 fichiers iraient ailleurs").arg(atterrissage->fichiers());
    // The three values go in through a single arg call, so a percent sign in a folder name is not
    // taken for a marker.
    const QString texte =
        (modeCle ? QStringLiteral("Cette mise à jour ne contient aucun fichier pour le dossier "
                                  "ORBA de votre clé (%1) : %2%3.")
                 : QStringLiteral("Cette mise à jour ne contient aucun fichier pour le dossier "
                                  "de Korvane (%1) : %2%3."))
            .arg(dossier,
                 atterrissage->fichiers() == 0 ? QStringLiteral("elle n'a aucun fichier")
                                               : fichiers,
                 ailleurs) +
        kCRLF +
        (modeCle ? QStringLiteral("Votre clé n'a pas été modifiée.")
                 : QStringLiteral("Votre version n'a pas été modifiée.")) +
        kCRLF + kCRLF +
        QStringLiteral("Signalez-le à l'éditeur de Korvane : cette mise à jour est mal publiée.");

    run.EchecMaj = -1;
    runlog::write(QStringLiteral("destination"),
                  {{"dossier", dossier}, {"fichiers", qint64(atterrissage->fichiers())}});
    QFile::remove(archive.path());
    vue.ajouterLigne(QStringLiteral("Aucun fichier pour le dossier de Korvane !"));
    processEvents();
    setPointer(Pointer::Arrow);
    vue.avis(texte, QStringLiteral("Attention ! Mise à jour non effectuée"));
    // Told before the program ends: the guard disarms itself in this call, so its own hook on the
    // end finds nothing left to start.
    if (garde)
        garde->signalerIntact(vue);
    endProgram(QStringLiteral("mise à jour mal publiée"));
    return false;
}
