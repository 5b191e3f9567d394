/*
 * Resolves the archive password of a user mode and the default update address, each read from the
 * settings file at every call with a built-in value to fall back on. The password goes from mode
 * to text, then to the bytes the archives use.
 */
#include "reglages.h"

#include "codepage.h"
#include "ini.h"
#include "paths.h"

namespace reglages {

namespace {
const QString kSectionMotsDePasse = QStringLiteral("MotsDePasse");
const QString kSectionMiseAJour = QStringLiteral("MiseAJour");
const QString kCheminArchive = QStringLiteral("/krv/maj/fichiers/majkrv.zip");
} // namespace

QString cheminFichier() {
    return platform::paths::programFolder() + QStringLiteral("MajKRV.ini");
}

std::optional<QString> MotDePasseArchive(const QString& modeUtil, const QString& fichier) {
    // The user modes and the passwords the published archives were made with.
    struct Mode {
        QString mode, cle, parDefaut;
    };
    static const Mode modes[] = {
        {QString(), QStringLiteral("Normal"), QStringLiteral("qW7rTz4Lp9!€")},
        {QStringLiteral("DTE"), QStringLiteral("DTE"), QStringLiteral("KM€xRtu284Qvw")},
        {QStringLiteral("Formateur"), QStringLiteral("Formateur"), QStringLiteral("Hq7€wLm3zR5Kp")},
        {QStringLiteral("ORBA"), QStringLiteral("ORBA"), QStringLiteral("Zu€4nPèy72sMdV")},
    };
    for (const Mode& m : modes) {
        // A null QString equals an empty one, so the first row answers for the normal mode in
        // either form.
        if (m.mode == modeUtil) // exact, case counts
            return platform::ini::readString(fichier, kSectionMotsDePasse, m.cle, m.parDefaut);
    }
    return std::nullopt;
}

std::optional<QByteArray> OctetsMotDePasseArchive(const QString& modeUtil, const QString& fichier) {
    const std::optional<QString> texte = MotDePasseArchive(modeUtil, fichier);
    if (!texte)
        return std::nullopt;
    // The encoding matters: the euro sign is one byte here, 0x80, but three in UTF-8, which would
    // be another password.
    return platform::cp1252::encode(*texte);
}

QString AdresseMiseAJourParDefaut() {
    QString serveur =
        platform::ini::readString(cheminFichier(), kSectionMiseAJour, QStringLiteral("Serveur"),
                                  QStringLiteral("https://maj.korvane.fr"));
    // The archive path starts with a slash, so those that end the server are dropped first.
    while (serveur.endsWith(u'/'))
        serveur.chop(1);
    return serveur + kCheminArchive;
}

} // namespace reglages
