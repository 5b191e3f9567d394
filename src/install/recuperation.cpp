/*
 * Clears up at start-up what earlier runs left behind and turns the outcome of each interrupted
 * commit into journal lines. Temporary folders go first, then the images an update set aside, and
 * then the registries are read. RegistresRecuperation gives their paths in order of preference,
 * but recovery reads both when they exist, so a commit noted in either place is found.
 */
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
                for (const QString& ligne : LignesRecuperation(trouve.outcome))
                    vue.ajouterLigne(ligne);
}

QStringList LignesRecuperation(archive::Recovery issue) {
    const QString interrompue = QStringLiteral("Mise à jour interrompue :");
    switch (issue) {
    case archive::Recovery::Discarded:
        return {interrompue, QStringLiteral("rien n'a été modifié.")};
    case archive::Recovery::Completed:
        return {interrompue, QStringLiteral("son installation a été achevée.")};
    case archive::Recovery::Cleaned:
        return {QStringLiteral("Mise à jour déjà installée :"),
                QStringLiteral("ses fichiers de travail ont été supprimés.")};
    case archive::Recovery::RolledBack:
        return {interrompue, QStringLiteral("l'ancienne version a été remise en place.")};
    case archive::Recovery::Failed:
        break;
    }
    // Failed comes here. The switch has no default label, so a compiler that checks enumerations
    // can point out an outcome added later.
    return {interrompue, QStringLiteral("des fichiers restent à remettre en place ;"),
            QStringLiteral("ce sera fait au prochain démarrage.")};
}

QStringList RegistresRecuperation() {
    const QString nom = QStringLiteral("MajKRV.reprise");
    const QString programme = platform::paths::programFolder();
    const QString utilisateur =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/MajKRV/");
    // Whether a file can be made in the program folder, whatever its permissions say.
    QTemporaryFile essai(programme + QStringLiteral(".majkrv-essai-XXXXXX"));
    // QTemporaryFile deletes the probe when essai goes out of scope. The names are appended
    // without a separator, so programme has to end with one.
    if (essai.open())
        return {programme + nom, utilisateur + nom};
    // The user's folder now comes first, so it must exist before a commit writes there.
    QDir().mkpath(utilisateur);
    return {utilisateur + nom, programme + nom};
}
