#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The pieces the signed text files (the signature and the index) share: every field has one
// canonical writing, so that the signed bytes can be rebuilt from the values read. Internal to
// the engine.
namespace lignes_signees {

constexpr qsizetype TailleEmpreinte = 32; // BLAKE2b-256

// A version text that can stand on a line of its own: not empty, no blank around it, no line
// break in it.
bool versionSignable(const QString& version);

// Plain decimal digits, without a sign or a leading zero, that fit in 64 bits.
std::optional<uint64_t> lireNombre(const QByteArray& texte);

// 64 lower-case hexadecimal digits.
std::optional<QByteArray> lireEmpreinte(const QByteArray& texte);

// The lines of a text in which every line, the last one included, ends with a line feed or a
// carriage return and a line feed; nullopt when the text is not of that form.
std::optional<QList<QByteArray>> lignesExactes(const QByteArray& texte);

// The text of bytes that are UTF-8 throughout, not cut in the middle of a character.
std::optional<QString> utf8Exact(const QByteArray& octets);

// BLAKE2b-256 of bytes in memory.
QByteArray empreinte(const QByteArray& octets);

} // namespace lignes_signees
