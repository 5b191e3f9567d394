#include "signature.h"

#include <QFile>

#include <sodium.h>

#include <array>

namespace {

// Large enough to keep the number of reads low, small enough to stay on the stack.
constexpr qsizetype kMorceau = 64 * 1024;

} // namespace

std::optional<QByteArray> DecoderBase64(const QByteArray& texte, qsizetype taille) {
    if (sodium_init() < 0)
        return std::nullopt;
    // Blanks around are skipped in place: the text may be a secret key, which is not copied.
    const char* debut = texte.constData();
    const char* fin = debut + texte.size();
    while (debut < fin && QChar::isSpace(uchar(*debut)))
        ++debut;
    while (fin > debut && QChar::isSpace(uchar(fin[-1])))
        --fin;
    QByteArray octets(taille, Qt::Uninitialized);
    size_t longueur = 0;
    const char* arret = nullptr;
    // sodium_base642bin stops at the first character outside the alphabet: the whole text must
    // have been consumed, and it must give exactly the expected number of bytes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(octets.data()), size_t(taille), debut,
                          size_t(fin - debut), nullptr, &longueur, &arret,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        arret != fin || longueur != size_t(taille)) {
        sodium_memzero(octets.data(), size_t(octets.size()));
        return std::nullopt;
    }
    return octets;
}

QByteArray EncoderBase64(const QByteArray& octets) {
    const size_t taille =
        sodium_base64_encoded_len(size_t(octets.size()), sodium_base64_VARIANT_ORIGINAL);
    QByteArray texte(qsizetype(taille), Qt::Uninitialized);
    sodium_bin2base64(texte.data(), taille,
                      reinterpret_cast<const unsigned char*>(octets.constData()),
                      size_t(octets.size()), sodium_base64_VARIANT_ORIGINAL);
    texte.chop(1); // the terminating NUL
    return texte;
}

Authenticite VerifierSignature(const QString& hostArchive, const QByteArray& signatureBase64,
                               const QByteArray& clePubliqueBase64) {
    const auto cle = DecoderBase64(clePubliqueBase64, crypto_sign_PUBLICKEYBYTES);
    if (!cle)
        return Authenticite::CleIllisible;
    if (signatureBase64.trimmed().isEmpty())
        return Authenticite::Absente;
    const auto signature = DecoderBase64(signatureBase64, crypto_sign_BYTES);
    if (!signature)
        return Authenticite::Illisible;

    QFile archive(hostArchive);
    if (!archive.open(QIODevice::ReadOnly))
        return Authenticite::Invalide;
    crypto_sign_state etat;
    crypto_sign_init(&etat);
    std::array<char, kMorceau> morceau;
    for (;;) {
        const qint64 lus = archive.read(morceau.data(), qint64(morceau.size()));
        if (lus < 0)
            return Authenticite::Invalide;
        if (lus == 0)
            break;
        crypto_sign_update(&etat, reinterpret_cast<const unsigned char*>(morceau.data()),
                           static_cast<unsigned long long>(lus));
    }
    if (crypto_sign_final_verify(&etat,
                                 reinterpret_cast<const unsigned char*>(signature->constData()),
                                 reinterpret_cast<const unsigned char*>(cle->constData())) != 0)
        return Authenticite::Invalide;
    return Authenticite::Valide;
}
