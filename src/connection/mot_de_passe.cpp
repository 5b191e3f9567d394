/*
 * Converts the proxy password between its clear form and the text kept in the settings. Writing
 * seals it with libsodium under the kept key and adds a prefix; reading uses that prefix to choose
 * between opening the sealed box and undoing the older XOR scrambling. Failures differ by
 * direction: writing raises an error, while reading a protected value gives an empty text.
 */
#include "mot_de_passe.h"

#include "cle_mot_de_passe.h"
#include "codepage.h"
#include "runtime_error.h"

#include <QStringDecoder>

#include <optional>

namespace {

// Any value does; this one keeps printable ASCII away from NUL, tabs and spaces.
constexpr char kMasque = char(0x9C);

const QString kPrefixe = QStringLiteral("sb1:");
constexpr qsizetype kTailleNonce = crypto_secretbox_NONCEBYTES;
constexpr qsizetype kTailleMac = crypto_secretbox_MACBYTES;
constexpr qsizetype kLongueurMaxStockee = 254; // what an INI read gives back

// UTF-8 needs at most 3 bytes per UTF-16 unit, so 48 units give 24 + 16 + 144 = 184 bytes, 248
// characters in base64 and 252 with the prefix. With 49 units the total would be 256, over the
// limit.
static_assert(4 + 4 * ((kTailleNonce + kTailleMac + 3 * LongueurMaxMotDePasse + 2) / 3) <=
                  kLongueurMaxStockee,
              "a password of the longest length must fit in one INI value");

// sodium_init returns 1 when the library is already initialised, so only a negative value is a
// failure. The static runs it once and keeps the result.
bool sodiumPret() {
    static const bool pret = sodium_init() >= 0;
    return pret;
}

const unsigned char* octets(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// The key, wiped from memory once used.
struct CleEnMemoire {
    QByteArray octets;
    ~CleEnMemoire() { sodium_memzero(octets.data(), size_t(octets.size())); }
};

} // namespace

[[noreturn]] void echecCle(const QString& detail) {
    platform::raise(platform::err::PathFileAccess,
                    QStringLiteral("Fichier de clé inutilisable (%1)").arg(detail));
}

QString Brouiller(const QString& texte) {
    QByteArray code = platform::cp1252::encode(texte);
    // For example, 'A' is 0x41 and becomes 0xDD; a second pass turns 0xDD back into 0x41.
    for (char& c : code)
        c = char(c ^ kMasque);
    return platform::cp1252::decode(code);
}

QString ProtegerMotDePasse(const QString& clair) {
    if (clair.isEmpty())
        return {};
    if (clair.size() > LongueurMaxMotDePasse)
        platform::raise(platform::err::Overflow,
                        QStringLiteral("Mot de passe trop long (%1 caractères au plus)")
                            .arg(LongueurMaxMotDePasse));
    // Must precede cleAUtiliser, which may have to draw a new random key.
    if (!sodiumPret())
        echecCle(QStringLiteral("libsodium"));
    const CleEnMemoire cle{cleAUtiliser()};

    const QByteArray message = clair.toUtf8();
    QByteArray boite(kTailleNonce + kTailleMac + message.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(boite.data());
    // A nonce must not be reused under the same key, so each call draws a new one, and the same
    // password is stored differently each time. It goes in front of the box because reading needs
    // it again.
    randombytes_buf(nonce, kTailleNonce);
    crypto_secretbox_easy(nonce + kTailleNonce, octets(message),
                          static_cast<unsigned long long>(message.size()), nonce,
                          octets(cle.octets));
    return kPrefixe + QString::fromLatin1(boite.toBase64());
}

QString LireMotDePasse(const QString& stocke) {
    if (stocke.isEmpty())
        return {};
    if (!stocke.startsWith(kPrefixe))
        return Brouiller(stocke);

    const auto decode = QByteArray::fromBase64Encoding(stocke.mid(kPrefixe.size()).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // A box shorter than nonce and MAC together, 40 bytes, would give the message buffer below a
    // negative size.
    if (!decode || decode.decoded.size() < kTailleNonce + kTailleMac || !sodiumPret())
        return {};
    // Reading uses lireCle, not cleAUtiliser: a new key could not open an old value, so none is
    // created here.
    const std::optional<QByteArray> lue = lireCle();
    if (!lue)
        return {};
    const CleEnMemoire cle{*lue};

    const QByteArray& boite = decode.decoded;
    QByteArray message(boite.size() - kTailleNonce - kTailleMac, Qt::Uninitialized);
    // A nonzero result means the MAC does not match: the key is another one or the stored value
    // was altered.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   octets(boite) + kTailleNonce,
                                   static_cast<unsigned long long>(boite.size() - kTailleNonce),
                                   octets(boite), octets(cle.octets)) != 0)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString clair = utf8.decode(message);
    if (utf8.hasError())
        return {};
    return clair;
}
