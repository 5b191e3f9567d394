#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::files {
class ReadFile;
}

// Authenticity of an update. The maker signs, together, the version text the site publishes,
// the archive's size and its hash, in a small text file published beside the archive (at its
// address followed by ".sig"); majkrv-signer makes it:
//
//   MajKRV signature 1
//   version: 2 du 01/06/2024
//   taille: 1234567
//   blake2b: <BLAKE2b-256 of the archive: libsodium's crypto_generichash, 32 bytes, no key, as
//            64 lower-case hexadecimal digits>
//   signature: <standard base64 (with padding) of the 64-byte Ed25519 signature>
//
// The signature (crypto_sign_detached) is made over the first four lines exactly as written
// above, each ended by a line feed, in UTF-8. The first line names the format and its version.
// Every line, the last one included, ends with a line feed, or with CR LF; nothing else may
// differ: no blank line, no blank after a field, the version in UTF-8 throughout. The public
// key travels as standard base64 of its 32 bytes.

// What the maker signed of a release.
struct VersionSignee {
    QString version;      // the version text, as the version page gives it
    uint64_t taille = 0;  // the archive's size in bytes
    QByteArray empreinte; // BLAKE2b-256 of the archive's bytes, 32 bytes
};

enum class Authenticite {
    Valide,       // a signature file of that format, signed with the matching secret key
    Absente,      // no signature text at all
    Illisible,    // the text is no signature file of that format
    Invalide,     // the signature does not match what it states and this key
    CleIllisible, // the public key is no base64 of 32 bytes
};

struct SignatureLue {
    Authenticite etat = Authenticite::Absente;
    VersionSignee signee; // what was signed, when Valide
};

// Reads and checks a signature file's text with the public key (base64 text; blanks and line
// breaks around it ignored).
SignatureLue LireSignature(const QByteArray& texte, const QByteArray& clePubliqueBase64);

// The text of the signature file of this release, signed with libsodium's 64-byte secret key.
// Empty when the version text cannot be signed (empty, blanks around it, a line break in it).
QByteArray EcrireSignature(const VersionSignee& signee, const QByteArray& cleSecrete);

// BLAKE2b-256 of the file's bytes (as many as it had when opened), read in chunks through its
// open descriptor; nullopt when a read fails.
std::optional<QByteArray> EmpreinteFichier(const platform::files::ReadFile& fichier);

// Whether the open file holds exactly the bytes the release states: its size, then its hash.
bool FichierConforme(const platform::files::ReadFile& fichier, const VersionSignee& signee);

// BLAKE2b-256 of bytes given piece by piece, as a download's body arrives.
class EmpreinteEnCours {
public:
    EmpreinteEnCours();
    ~EmpreinteEnCours();
    EmpreinteEnCours(const EmpreinteEnCours&) = delete;
    EmpreinteEnCours& operator=(const EmpreinteEnCours&) = delete;

    // Forgets every byte given so far.
    void recommencer();
    void ajouter(QByteArrayView octets);
    uint64_t octets() const { return m_octets; }
    // The hash of the bytes given since the start or the last recommencer(); more may follow.
    QByteArray empreinte() const;

private:
    struct Etat;
    std::unique_ptr<Etat> m_etat;
    uint64_t m_octets = 0;
    bool m_pret = false;
};

// A download's bytes, hashed as they were written to its file.
struct EmpreinteTelechargee {
    uint64_t octets = 0;
    QByteArray empreinte;
};

// FichierConforme, with the hash taken as the file was written instead of reading it again when
// the open file holds as many bytes as were hashed. The caller vouches that nothing but the
// download wrote the file (a folder only this run writes in); a file of another size is read.
bool TelechargementConforme(const platform::files::ReadFile& fichier, const VersionSignee& signee,
                            const std::optional<EmpreinteTelechargee>& ecrite);

// The bytes of a standard base64 text (padding required, blanks around ignored) when they are
// exactly `taille` bytes long.
std::optional<QByteArray> DecoderBase64(const QByteArray& texte, qsizetype taille);
// Standard base64 with padding.
QByteArray EncoderBase64(const QByteArray& octets);
