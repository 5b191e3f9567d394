#include "recuperation.h"

#include "files.h"
#include "paths.h"
#include "runlog.h"
#include "staging.h"
#include "vue_maj.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

QString ligneDe(archive::Recovery issue) {
    switch (issue) {
    case archive::Recovery::Discarded:
        return QStringLiteral(
            "Mise à jour interrompue avant son installation : rien n'a été modifié.");
    case archive::Recovery::Completed:
        return QStringLiteral("Mise à jour interrompue : son installation a été achevée.");
    case archive::Recovery::Cleaned:
        return QStringLiteral("Mise à jour déjà installée : fichiers de travail supprimés.");
    case archive::Recovery::RolledBack:
        return QStringLiteral(
            "Mise à jour interrompue : l'ancienne version a été remise en place.");
    case archive::Recovery::Failed:
        break;
    }
    return QStringLiteral("Mise à jour interrompue : des fichiers n'ont pas pu être remis en "
                          "place ; ils le seront au prochain démarrage.");
}

} // namespace

void RecupererInstallations(VueMaj& vue) {
    for (const auto& dossier : platform::files::LockedFolder::abandoned(
             platform::paths::tempFolder(), QStringLiteral("majkrv-"))) {
        platform::runlog::write(QStringLiteral("recuperation"), {{"temporaire", dossier->path()}});
        dossier->remove();
    }
    // The former images of this program that an update moved aside, since they ran then.
    archive::removeSetAside(
        QDir::cleanPath(QDir::fromNativeSeparators(platform::paths::programFolder())));
    for (const QString& registre : RegistresRecuperation())
        if (QFileInfo::exists(registre))
            for (const archive::Recovered& trouve : archive::recoverInterrupted(registre))
                vue.ajouterLigne(ligneDe(trouve.outcome));
}

QStringList RegistresRecuperation() {
    const QString nom = QStringLiteral("MajKRV.reprise");
    const QString programme = platform::paths::programFolder();
    const QString utilisateur =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/MajKRV/");
    // Whether a file can be made in the program folder, whatever its permissions say.
    QTemporaryFile essai(programme + QStringLiteral(".majkrv-essai-XXXXXX"));
    if (essai.open())
        return {programme + nom, utilisateur + nom};
    QDir().mkpath(utilisateur);
    return {utilisateur + nom, programme + nom};
}
