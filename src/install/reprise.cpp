/*
 * Settles at start-up what interrupted updates left: it removes abandoned download folders and
 * set-aside program images, then has each registered commit recovered and reports its outcome in
 * the journal. Without leftovers it adds no line to the view.
 */
#include "reprise.h"

#include "files.h"
#include "moteur_zip.h"
#include "paths.h"
#include "runlog.h"
#include "staging.h"
#include "vue_maj.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString ligneDe(archive::Recovery issue) {
    switch (issue) {
    case archive::Recovery::Discarded:
        return QStringLiteral(
            "Mise à jour interrompue avant son installation : rien n'a été modifié.");
    case archive::Recovery::Completed:
        return QStringLiteral("Mise à jour interrompue : son installation a été achevée.");
    case archive::Recovery::RolledBack:
        return QStringLiteral(
            "Mise à jour interrompue : l'ancienne version a été remise en place.");
    // Failed leaves the switch for the final return, whose message promises another attempt at the
    // next start.
    case archive::Recovery::Failed:
        break;
    }
    return QStringLiteral("Mise à jour interrompue : des fichiers n'ont pas pu être remis en "
                          "place ; ils le seront au prochain démarrage.");
}

} // namespace

void ReprendreInstallations(VueMaj& vue) {
    for (const auto& dossier : platform::files::LockedFolder::abandoned(
             platform::paths::tempFolder(), QStringLiteral("majkrv-"))) {
        // Logged before the removal, while the folder is still there to be named.
        platform::runlog::write(QStringLiteral("reprise"), {{"temporaire", dossier->path()}});
        dossier->remove();
    }
    // The former images of this program that an update moved aside, since they ran then.
    archive::removeSetAside(
        QDir::cleanPath(QDir::fromNativeSeparators(platform::paths::programFolder())));
    // A registry that does not exist is skipped; one holding several commits yields one line for
    // each.
    for (const QString& registre : RegistresReprise())
        if (QFileInfo::exists(registre))
            for (const archive::Recovered& trouve : archive::recoverInterrupted(registre))
                vue.ajouterLigne(ligneDe(trouve.outcome));
}
