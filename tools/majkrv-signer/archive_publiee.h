#pragma once

#include "arbre.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The update archive of a tree, made with libzip, the same bytes for the same tree: entries in
// the given order, folders as entries, each with its modification date (DOS and a Unix
// timestamp field) and Unix mode, files deflated and ZipCrypto-encrypted with the password.
// The twelve bytes that ZipCrypto puts before each entry's data, random elsewhere, are drawn
// here from the password, the name and the content, so that they differ wherever the content
// does and stay the same for the same file.
namespace signataire {

// Writes the archive at `chemin` (replaced); nullopt when done, else what went wrong.
std::optional<QString> ecrireArchive(const QString& chemin, const std::vector<EntreeArbre>& entrees,
                                     const QByteArray& motDePasse);

} // namespace signataire
