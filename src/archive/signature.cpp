/*
 * Checks and produces the signed text that vouches for an update archive, and hashes archives to
 * compare with it. Reading decodes the five lines strictly, rebuilds the signed message from the
 * decoded values and verifies the Ed25519 signature over that rebuilt message; writing builds its
 * message through the same helper, so both sides agree byte for byte. The VersionSignee of a valid
 * signature then feeds the conformity checks, which compare the size and the BLAKE2b-256 hash, the
 * latter either read from the file or accumulated while it was downloaded.
 */
#include "signature.h"

#include "files.h"
#include "lignes_signees.h"

#include <QList>

#include <sodium.h>

#include <array>

namespace {

// Large enough to keep the number of reads low, small enough to stay on the stack.
constexpr qsizetype kMorceau = 64 * 1024;

} // namespace

std::optional<QByteArray> DecoderBase64(const QByteArray& texte, qsizetype taille) {
    // sodium_init may be called repeatedly: it returns 1 when the library is already set up, so
    // only a negative result is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    // Blanks around are skipped in place: the text may be a secret key, which is not copied.
    const char* debut = texte.constData();
    const char* fin = debut + texte.size();
    while (debut < fin && QChar::isSpace(uchar(*debut)))
        ++debut;
    // The fin > debut test keeps an all-blank text from being read before its start; it leaves an
    // empty range, refused below for any non-zero taille.
    while (fin > debut && QChar::isSpace(uchar(fin[-1])))
        --fin;
    // The buffer has exactly the expected size: a text that encodes more bytes makes the decoder
    // fail instead of writing past the end.
    QByteArray octets(taille, Qt::Uninitialized);
    size_t longueur = 0;
    const char* arret = nullptr;
    // sodium_base642bin stops at the first character outside the alphabet: the whole text must
    // have been consumed, and it must give exactly the expected number of bytes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(octets.data()), size_t(taille), debut,
                          size_t(fin - debut), nullptr, &longueur, &arret,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        arret != fin || longueur != size_t(taille)) {
        // A refused text may still have been decoded in part, and those bytes may belong to a
        // secret key, so they are wiped before the buffer is freed.
        sodium_memzero(octets.data(), size_t(octets.size()));
        return std::nullopt;
    }
    return octets;
}

QByteArray EncoderBase64(const QByteArray& octets) {
    // This length counts the terminating NUL: 64 bytes give 88 characters, so taille is 89 and the
    // chop below brings the text back to 88.
    const size_t taille =
        sodium_base64_encoded_len(size_t(octets.size()), sodium_base64_VARIANT_ORIGINAL);
    QByteArray texte(qsizetype(taille), Qt::Uninitialized);
    sodium_bin2base64(texte.data(), taille,
                      reinterpret_cast<const unsigned char*>(octets.constData()),
                      size_t(octets.size()), sodium_base64_VARIANT_ORIGINAL);
    texte.chop(1); // the terminating NUL
    return texte;
}

namespace {

using namespace lignes_signees;

// These constants serve both to write the text and to recognise it, blanks after the colons
// included; changing one makes signature files already issued unreadable.
const QByteArray kEntete = "MajKRV signature 1";
const QByteArray kVersion = "version: ";
const QByteArray kTaille = "taille: ";
const QByteArray kEmpreinte = "blake2b: ";
const QByteArray kSignature = "signature: ";
constexpr qsizetype kTailleEmpreinte = lignes_signees::TailleEmpreinte;

// The lines the signature covers, each with its line feed.
QByteArray texteSigne(const VersionSignee& v) {
    return kEntete + '\n' + kVersion + v.version.toUtf8() + '\n' + kTaille +
           QByteArray::number(qulonglong(v.taille)) + '\n' + kEmpreinte + v.empreinte.toHex() +
           '\n';
}

} // namespace

SignatureLue LireSignature(const QByteArray& texte, const QByteArray& clePubliqueBase64) {
    const auto cle = DecoderBase64(clePubliqueBase64, crypto_sign_PUBLICKEYBYTES);
    if (!cle)
        return {Authenticite::CleIllisible, {}};
    if (texte.trimmed().isEmpty())
        return {Authenticite::Absente, {}};

    // Exactly the lines written, nothing before, between or after them: whatever else a file
    // holds was not signed.
    const SignatureLue illisible{Authenticite::Illisible, {}};
    // The count is tested before any line is indexed: champ then reads entries 1 to 4 without a
    // bounds check. Each field is tied to its position, so the same lines in another order are
    // refused.
    const auto lignes = lignesExactes(texte);
    if (!lignes || lignes->size() != 5 || (*lignes)[0] != kEntete)
        return illisible;
    const auto champ = [&](int i, const QByteArray& nom) -> std::optional<QByteArray> {
        if (!(*lignes)[i].startsWith(nom))
            return std::nullopt;
        return (*lignes)[i].mid(nom.size());
    };
    const auto version = champ(1, kVersion);
    const auto taille = champ(2, kTaille);
    const auto empreinte = champ(3, kEmpreinte);
    const auto signature = champ(4, kSignature);
    if (!version || !taille || !empreinte || !signature)
        return illisible;

    VersionSignee signee;
    const auto versionLue = utf8Exact(*version);
    const auto octets = lireNombre(*taille);
    const auto hash = lireEmpreinte(*empreinte);
    // The signature field is read as the whole rest of its line: nothing may follow it.
    const auto sig = signature->trimmed() == *signature
                         ? DecoderBase64(*signature, crypto_sign_BYTES)
                         : std::nullopt;
    // DecoderBase64 ignores blanks around its text; the trimmed comparison above is what refuses
    // them in the signature line.
    if (!versionLue || !versionSignable(*versionLue) || !octets || !hash || !sig)
        return illisible;
    signee.version = *versionLue;
    signee.taille = *octets;
    signee.empreinte = *hash;

    // Every field read is the one canonical writing of its value, so these are the very bytes
    // of the file's first four lines.
    const QByteArray message = texteSigne(signee);
    // Zero means the signature matches. On a mismatch the result carries an empty VersionSignee,
    // so unverified values never reach the caller.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
                                    reinterpret_cast<const unsigned char*>(message.constData()),
                                    static_cast<unsigned long long>(message.size()),
                                    reinterpret_cast<const unsigned char*>(cle->constData())) != 0)
        return {Authenticite::Invalide, {}};
    return {Authenticite::Valide, signee};
}

QByteArray EcrireSignature(const VersionSignee& signee, const QByteArray& cleSecrete) {
    // The key length must be checked here: crypto_sign_detached receives a bare pointer and would
    // read past a shorter buffer. A hash of the wrong size also gives an empty result.
    if (sodium_init() < 0 || !versionSignable(signee.version) ||
        signee.empreinte.size() != kTailleEmpreinte ||
        cleSecrete.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    const QByteArray message = texteSigne(signee);
    QByteArray sig(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(cleSecrete.constData()));
    return message + kSignature + EncoderBase64(sig) + '\n';
}

std::optional<QByteArray> EmpreinteFichier(const platform::files::ReadFile& fichier) {
    if (sodium_init() < 0)
        return std::nullopt;
    crypto_generichash_state etat;
    crypto_generichash_init(&etat, nullptr, 0, kTailleEmpreinte);
    std::array<unsigned char, kMorceau> morceau;
    // Advances by what each read returned, which may be less than a full chunk. With full reads,
    // 150000 bytes take three: 65536, 65536, then 18928. An empty file skips the loop and gets the
    // hash of no bytes.
    for (uint64_t lu = 0; lu < fichier.size();) {
        const int64_t n = fichier.readAt(lu, morceau.data(), morceau.size());
        if (n <= 0)
            return std::nullopt; // a file cut shorter than it was when opened
        crypto_generichash_update(&etat, morceau.data(), static_cast<unsigned long long>(n));
        lu += uint64_t(n);
    }
    QByteArray empreinte(kTailleEmpreinte, Qt::Uninitialized);
    crypto_generichash_final(&etat, reinterpret_cast<unsigned char*>(empreinte.data()),
                             size_t(empreinte.size()));
    return empreinte;
}

bool FichierConforme(const platform::files::ReadFile& fichier, const VersionSignee& signee) {
    // A wrong size is refused without reading the file, and the hash length is checked because the
    // comparison below reads 32 bytes from both sides.
    if (fichier.size() != signee.taille || signee.empreinte.size() != kTailleEmpreinte)
        return false;
    const std::optional<QByteArray> empreinte = EmpreinteFichier(fichier);
    return empreinte && sodium_memcmp(empreinte->constData(), signee.empreinte.constData(),
                                      size_t(kTailleEmpreinte)) == 0;
}

// Defined here so that the header needs no libsodium include.
struct EmpreinteEnCours::Etat {
    crypto_generichash_state etat;
};

EmpreinteEnCours::EmpreinteEnCours() : m_etat(std::make_unique<Etat>()) {
    recommencer();
}

// Must stay in this file: destroying the unique_ptr needs the complete Etat.
EmpreinteEnCours::~EmpreinteEnCours() = default;

void EmpreinteEnCours::recommencer() {
    // Without libsodium the hash stays empty and matches no signature: the file is refused.
    m_pret = sodium_init() >= 0;
    crypto_generichash_init(&m_etat->etat, nullptr, 0, kTailleEmpreinte);
    m_octets = 0;
}

void EmpreinteEnCours::ajouter(QByteArrayView octets) {
    crypto_generichash_update(&m_etat->etat, reinterpret_cast<const unsigned char*>(octets.data()),
                              static_cast<unsigned long long>(octets.size()));
    m_octets += uint64_t(octets.size());
}

QByteArray EmpreinteEnCours::empreinte() const {
    if (!m_pret)
        return {};
    // Finalising ends a hash state, so a copy is finalised and the running one can still take more
    // bytes.
    crypto_generichash_state copie = m_etat->etat;
    QByteArray empreinte(kTailleEmpreinte, Qt::Uninitialized);
    crypto_generichash_final(&copie, reinterpret_cast<unsigned char*>(empreinte.data()),
                             size_t(empreinte.size()));
    return empreinte;
}

bool TelechargementConforme(const platform::files::ReadFile& fichier, const VersionSignee& signee,
                            const std::optional<EmpreinteTelechargee>& ecrite) {
    // A hash taken over 900 bytes says nothing of a file that holds 1000: the whole file is then
    // read and hashed.
    if (!ecrite || ecrite->octets != fichier.size())
        return FichierConforme(fichier, signee);
    // The downloaded hash is empty when libsodium could not start, so its length is checked before
    // the comparison reads 32 bytes of it.
    return fichier.size() == signee.taille && signee.empreinte.size() == kTailleEmpreinte &&
           ecrite->empreinte.size() == kTailleEmpreinte &&
           sodium_memcmp(ecrite->empreinte.constData(), signee.empreinte.constData(),
                         size_t(kTailleEmpreinte)) == 0;
}
