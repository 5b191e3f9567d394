#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Authenticity of a downloaded update archive.
//
// The maker publishes, beside the archive, a detached Ed25519ph signature: libsodium's
// crypto_sign_init/update/final_create over the whole file (Ed25519 over its SHA-512), which
// lets both sides stream the file instead of holding it in memory. The signature travels as
// standard base64 (with padding) of its 64 bytes, the public key as base64 of its 32 bytes.
// majkrv-signer makes both.

enum class Authenticite {
    Valide,       // signed with the matching secret key
    Absente,      // no signature text at all
    Illisible,    // the signature text is no base64 of 64 bytes
    Invalide,     // the signature does not match this file and this key, or the file is unreadable
    CleIllisible, // the public key is no base64 of 32 bytes
};

// Checks the archive at hostArchive (a host path) against the signature and the public key,
// both as base64 text; blanks and line breaks around them are ignored. The file is read in
// chunks.
Authenticite VerifierSignature(const QString& hostArchive, const QByteArray& signatureBase64,
                               const QByteArray& clePubliqueBase64);

// The bytes of a standard base64 text (padding required, blanks around ignored) when they are
// exactly `taille` bytes long.
std::optional<QByteArray> DecoderBase64(const QByteArray& texte, qsizetype taille);
// Standard base64 with padding.
QByteArray EncoderBase64(const QByteArray& octets);
