#include "mot_de_passe.h"

#include "codepage.h"
#include "files.h"
#include "runtime_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sodium.h>

#include <optional>

namespace {

// Any value does; this one keeps printable ASCII away from NUL, tabs and spaces.
constexpr char kMasque = char(0x9C);

const QString kPrefixe = QStringLiteral("sb1:");
constexpr qsizetype kTailleCle = crypto_secretbox_KEYBYTES;
constexpr qsizetype kTailleNonce = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kTailleMac = crypto_secretbox_MACBYTES;
constexpr qsizetype kLongueurMaxStockee = 254; // what an INI read gives back

static_assert(4 + 4 * ((kTailleNonce + kTailleMac + 3 * LongueurMaxMotDePasse + 2) / 3) <=
                  kLongueurMaxStockee,
              "a password of the longest length must fit in one INI value");

bool sodiumPret() {
    static const bool pret = sodium_init() >= 0;
    return pret;
}

const unsigned char* octets(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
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

[[noreturn]] void echecCle(const QString& detail) {
    platform::raise(platform::err::PathFileAccess,
                    QStringLiteral("Fichier de clé inutilisable (%1)").arg(detail));
}

// A new random key in a folder of the user alone (0700, an existing folder's mode corrected),
// written atomically so that a crash never leaves half a key behind. What stood at the key's
// path (a file others could read, a link) goes first, so that nothing of it is written through.
QByteArray creerCle() {
    const QString chemin = cheminFichierCle();
    const QString dossier = QFileInfo(chemin).absolutePath();
    if (!platform::files::makePrivateFolder(dossier))
        echecCle(dossier);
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

QString Brouiller(const QString& texte) {
    QByteArray code = platform::cp1252::encode(texte);
    for (char& c : code)
        c = char(c ^ kMasque);
    return platform::cp1252::decode(code);
}

QString cheminFichierCle() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/MajKRV/cle-mot-de-passe");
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
    // The key's folder stays the user's alone, whatever became of its mode.
    if (lue && !platform::files::makePrivateFolder(QFileInfo(cheminFichierCle()).absolutePath()))
        echecCle(QFileInfo(cheminFichierCle()).absolutePath());
    const QByteArray cle = lue ? *lue : creerCle();

    const QByteArray message = clair.toUtf8();
    QByteArray boite(kTailleNonce + kTailleMac + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(boite.data());
    randombytes_buf(nonce, kTailleNonce);
    crypto_secretbox_easy(nonce + kTailleNonce, octets(message),
                          static_cast<unsigned long long>(message.size()), nonce, octets(cle));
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
    const std::optional<QByteArray> cle = lireCle();
    if (!cle)
        return {};

    const QByteArray& boite = decode.decoded;
    QByteArray message(boite.size() - kTailleNonce - kTailleMac, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   octets(boite) + kTailleNonce,
                                   static_cast<unsigned long long>(boite.size() - kTailleNonce),
                                   octets(boite), octets(*cle)) != 0)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString clair = utf8.decode(message);
    if (utf8.hasError())
        return {};
    return clair;
}
