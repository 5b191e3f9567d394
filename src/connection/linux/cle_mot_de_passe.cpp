#include "cle_mot_de_passe.h"
#include "mot_de_passe.h"

#include "files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString dossierCle() {
    return QFileInfo(cheminFichierCle()).absolutePath();
}

// A new random key in a folder of the user alone (0700, an existing folder's mode corrected),
// written atomically so that a crash never leaves half a key behind. What stood at the key's
// path (a file others could read, a link) goes first, so that nothing of it is written through.
QByteArray creerCle() {
    const QString chemin = cheminFichierCle();
    if (!platform::files::makePrivateFolder(dossierCle()))
        echecCle(dossierCle());
    if (platform::files::exists(chemin) && !QFile::remove(chemin))
        echecCle(chemin);

    QByteArray cle(kTailleCle, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(cle.data()));
    QSaveFile fichier(chemin);
    // The permissions go on the temporary file before the key is in it.
    if (!fichier.open(QIODevice::WriteOnly) ||
        !fichier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        fichier.write(cle) != cle.size() || !fichier.commit())
        echecCle(fichier.errorString());
    return cle;
}

} // namespace

QString cheminFichierCle() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/MajKRV/cle-mot-de-passe");
}

// The key only from a file that no one but the user can have read or written: a regular file
// (not a link) of this user, with no access for the group or others. Any other file is no key.
std::optional<QByteArray> lireCle() {
    const std::optional<QByteArray> cle =
        platform::files::readPrivateFile(cheminFichierCle(), kTailleCle);
    if (!cle || cle->size() != kTailleCle)
        return std::nullopt;
    return cle;
}

QByteArray cleAUtiliser() {
    const std::optional<QByteArray> lue = lireCle();
    if (!lue)
        return creerCle();
    // The key's folder stays the user's alone, whatever became of its mode.
    if (!platform::files::makePrivateFolder(dossierCle()))
        echecCle(dossierCle());
    return *lue;
}
