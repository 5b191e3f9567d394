#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The tree of files a maker publishes, laid out from the drive root as the archive holds it.
namespace signataire {

struct EntreeArbre {
    QByteArray nom; // in the archive: UTF-8, "/"-separated, a folder's ends with "/"
    QString chemin; // host path
    bool dossier = false;
    int64_t modifie = 0; // seconds since 1970, UTC
    uint32_t mode = 0;   // Unix permission bits
    uint64_t taille = 0;
};

// Why Windows cannot hold a file or folder of this name; empty when it can.
QString nomInterdit(const QString& nom);

// Every file and folder under the root, in the byte order of their names (a folder before what
// it holds); nullopt after saying why the tree cannot be published: a link or a special file
// anywhere, a name Windows cannot hold, two names that Windows takes for one, no file at all.
std::optional<std::vector<EntreeArbre>> lireArbre(const QString& racine);

} // namespace signataire
