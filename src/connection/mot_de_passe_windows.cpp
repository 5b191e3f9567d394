// The Windows form of the stored proxy password: the same "sb1:" values as on Linux, under a
// random key that the system protects for the current user (DPAPI, CryptProtectData) rather
// than file permissions. The key file holds only what CryptProtectData made of the key: another
// user, or the same file on another machine, cannot turn it back into the key.
//
// The password itself is not given to CryptProtectData: what that makes of even one character
// is some 230 bytes, more than an INI value read back (254 characters) can hold once in text.
#include "mot_de_passe.h"

#include "codepage.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sodium.h>

#include <windows.h>

#include <dpapi.h>

#include <optional>

namespace {

constexpr char kMasque = char(0x9C);

const QString kPrefixe = QStringLiteral("sb1:");
constexpr qsizetype kTailleCle = crypto_secretbox_KEYBYTES;
constexpr qsizetype kTailleNonce = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kTailleMac = crypto_secretbox_MACBYTES;
constexpr qsizetype kLongueurMaxStockee = 254;

static_assert(4 + 4 * ((kTailleNonce + kTailleMac + 3 * LongueurMaxMotDePasse + 2) / 3) <=
                  kLongueurMaxStockee,
              "a password of the longest length must fit in one INI value");

// Binds the protected key to this use: another program's DPAPI data is no key of ours.
const QByteArray kEntropie = QByteArrayLiteral("MajKRV cle-mot-de-passe 1");

bool sodiumPret() {
    static const bool pret = sodium_init() >= 0;
    return pret;
}

const unsigned char* octets(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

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

std::optional<QByteArray> lireCle() {
    QFile fichier(cheminFichierCle());
    if (!fichier.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> cle = appliquer(false, fichier.read(64 * 1024));
    if (!cle || cle->size() != kTailleCle)
        return std::nullopt;
    return cle;
}

[[noreturn]] void echecCle(const QString& detail) {
    platform::raise(platform::err::PathFileAccess,
                    QStringLiteral("Fichier de clé inutilisable (%1)").arg(detail));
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

QString Brouiller(const QString& texte) {
    QByteArray code = platform::cp1252::encode(texte);
    for (char& c : code)
        c = char(c ^ kMasque);
    return platform::cp1252::decode(code);
}

QString cheminFichierCle() {
    // The user's local application data, as the environment of the session names it.
    QString dossier = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    if (dossier.isEmpty())
        dossier = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dossier + QStringLiteral("/MajKRV/cle-mot-de-passe");
}

QString ProtegerMotDePasse(const QString& clair) {
    if (clair.isEmpty())
        return {};
    if (clair.size() > LongueurMaxMotDePasse)
        platform::raise(platform::err::Overflow,
                        QStringLiteral("Mot de passe trop long (%1 caractères au plus)")
                            .arg(LongueurMaxMotDePasse));
    if (!sodiumPret())
        echecCle(QStringLiteral("libsodium"));
    const std::optional<QByteArray> lue = lireCle();
    QByteArray cle = lue ? *lue : creerCle();

    const QByteArray message = clair.toUtf8();
    QByteArray boite(kTailleNonce + kTailleMac + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(boite.data());
    randombytes_buf(nonce, kTailleNonce);
    crypto_secretbox_easy(nonce + kTailleNonce, octets(message),
                          static_cast<unsigned long long>(message.size()), nonce, octets(cle));
    sodium_memzero(cle.data(), size_t(cle.size()));
    return kPrefixe + QString::fromLatin1(boite.toBase64());
}

QString LireMotDePasse(const QString& stocke) {
    if (stocke.isEmpty())
        return {};
    if (!stocke.startsWith(kPrefixe))
        return Brouiller(stocke);

    const auto decode = QByteArray::fromBase64Encoding(stocke.mid(kPrefixe.size()).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decode || decode.decoded.size() < kTailleNonce + kTailleMac || !sodiumPret())
        return {};
    std::optional<QByteArray> cle = lireCle();
    if (!cle)
        return {};

    const QByteArray& boite = decode.decoded;
    QByteArray message(boite.size() - kTailleNonce - kTailleMac, Qt::Uninitialized);
    const bool ouvert =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   octets(boite) + kTailleNonce,
                                   static_cast<unsigned long long>(boite.size() - kTailleNonce),
                                   octets(boite), octets(*cle)) == 0;
    sodium_memzero(cle->data(), size_t(cle->size()));
    if (!ouvert)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString clair = utf8.decode(message);
    if (utf8.hasError())
        return {};
    return clair;
}
