// The proxy password's key on Windows: a random key that the system protects for the current
// user (DPAPI, CryptProtectData) rather than file permissions. The key file holds only what
// CryptProtectData made of the key: another user, or the same file on another machine, cannot turn
// it back into the key.
//
// The password itself is not given to CryptProtectData: what that makes of even one character
// is some 230 bytes, more than an INI value read back (254 characters) can hold once in text.
#include "cle_mot_de_passe.h"
#include "mot_de_passe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <windows.h>

#include <dpapi.h>

namespace {

// Binds the protected key to this use: another program's DPAPI data is no key of ours.
const QByteArray kEntropie = QByteArrayLiteral("MajKRV cle-mot-de-passe 1");

DATA_BLOB blob(const QByteArray& a) {
    DATA_BLOB b;
    b.cbData = DWORD(a.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(a.constData()));
    return b;
}

// What the system's protection gives back, wiped from its buffer before that is freed.
std::optional<QByteArray> appliquer(bool proteger, const QByteArray& entree) {
    DATA_BLOB in = blob(entree);
    DATA_BLOB entropie = blob(kEntropie);
    DATA_BLOB out{};
    const DWORD drapeaux = CRYPTPROTECT_UI_FORBIDDEN;
    const BOOL fait =
        proteger ? CryptProtectData(&in, L"MajKRV", &entropie, nullptr, nullptr, drapeaux, &out)
                 : CryptUnprotectData(&in, nullptr, &entropie, nullptr, nullptr, drapeaux, &out);
    if (!fait)
        return std::nullopt;
    QByteArray resultat(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return resultat;
}

// A new random key, written atomically so that a crash never leaves half a key behind.
QByteArray creerCle() {
    const QString chemin = cheminFichierCle();
    if (!QDir().mkpath(QFileInfo(chemin).absolutePath()))
        echecCle(QFileInfo(chemin).absolutePath());
    QByteArray cle(kTailleCle, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(cle.data()));
    const std::optional<QByteArray> protegee = appliquer(true, cle);
    if (!protegee)
        echecCle(QStringLiteral("CryptProtectData, erreur %1").arg(GetLastError()));
    QSaveFile fichier(chemin);
    if (!fichier.open(QIODevice::WriteOnly) || fichier.write(*protegee) != protegee->size() ||
        !fichier.commit())
        echecCle(fichier.errorString());
    return cle;
}

} // namespace

QString cheminFichierCle() {
    // The user's local application data, as the environment of the session names it.
    QString dossier = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (dossier.isEmpty())
        dossier = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dossier + QStringLiteral("/MajKRV/cle-mot-de-passe");
}

std::optional<QByteArray> lireCle() {
    QFile fichier(cheminFichierCle());
    if (!fichier.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> cle = appliquer(false, fichier.read(64 * 1024));
    if (!cle || cle->size() != kTailleCle)
        return std::nullopt;
    return cle;
}

QByteArray cleAUtiliser() {
    const std::optional<QByteArray> lue = lireCle();
    return lue ? *lue : creerCle();
}
