/*
 * Strict parsers and a hash for signed text. Each parser returns nullopt rather than repair its
 * input, because a tolerated variant would be lost when the signed bytes are rebuilt from the
 * values.
 */
#include "lignes_signees.h"

#include <sodium.h>

namespace lignes_signees {

static_assert(TailleEmpreinte == crypto_generichash_BYTES);

bool versionSignable(const QString& version) {
    return !version.isEmpty() && version == version.trimmed() &&
           !version.contains(QLatin1Char('\n')) && !version.contains(QLatin1Char('\r'));
}

std::optional<uint64_t> lireNombre(const QByteArray& texte) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. "0" passes, "007" does not.
    if (texte.isEmpty() || texte.size() > 20 || (texte.size() > 1 && texte[0] == '0'))
        return std::nullopt;
    for (const char c : texte)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    // Twenty digits can still overflow, as twenty nines do; `ok` is then false.
    const qulonglong n = texte.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(n) : std::nullopt;
}

std::optional<QByteArray> lireEmpreinte(const QByteArray& texte) {
    if (texte.size() != 2 * TailleEmpreinte)
        return std::nullopt;
    for (const char c : texte)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return QByteArray::fromHex(texte);
}

std::optional<QList<QByteArray>> lignesExactes(const QByteArray& texte) {
    if (!texte.endsWith('\n'))
        return std::nullopt;
    // The last line feed is removed first, otherwise split would add an empty line: "a\nb\n" must
    // give two.
    QList<QByteArray> lignes = texte.first(texte.size() - 1).split('\n');
    for (QByteArray& ligne : lignes)
        if (ligne.endsWith('\r'))
            ligne.chop(1);
    return lignes;
}

std::optional<QString> utf8Exact(const QByteArray& octets) {
    QString texte = QString::fromUtf8(octets);
    // Invalid bytes decode to replacement characters, which encode back differently.
    if (texte.toUtf8() != octets)
        return std::nullopt;
    return texte;
}

QByteArray empreinte(const QByteArray& octets) {
    QByteArray h(TailleEmpreinte, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(h.data()), size_t(h.size()),
                       reinterpret_cast<const unsigned char*>(octets.constData()),
                       static_cast<unsigned long long>(octets.size()), nullptr, 0);
    return h;
}

} // namespace lignes_signees
