#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// The tree of files a maker publishes, laid out from the drive root as the archive holds it.
namespace signataire {

// One file or folder of the tree, a few numbers; its name is in the tree's block of names.
struct EntreeArbre {
    uint32_t debutNom = 0;
    uint32_t longueurNom = 0;
    bool dossier = false;
    uint32_t mode = 0;     // Unix permission bits
    int64_t modifie = 0;   // seconds since 1970, UTC
    uint16_t heureDos = 0; // the modification date in local time, as DOS writes it
    uint16_t dateDos = 0;
    uint64_t taille = 0;
};

struct Arbre {
    QString racine;
    // Every name as the archive holds it, one after the other: UTF-8, "/"-separated, a folder's
    // ending with "/".
    QByteArray noms;
    std::vector<EntreeArbre> entrees; // in the byte order of their names
    uint64_t fichiers = 0;
    uint64_t dossiers = 0;

    QByteArrayView nom(const EntreeArbre& e) const {
        return QByteArrayView(noms).sliced(e.debutNom, e.longueurNom);
    }
    // The host path of an entry.
    QString chemin(const EntreeArbre& e) const;
};

// Why Windows cannot hold a file or folder of this name; empty when it can.
QString nomInterdit(const QString& nom);

// Every file and folder under the root, in the byte order of their names (a folder before what
// it holds); nullopt after saying why the tree cannot be published: a link or a special file
// anywhere, a name that is not UTF-8 or that Windows cannot hold, two names that Windows takes
// for one, no file at all, or one of the folders `dehors` (the output) inside it.
std::optional<Arbre> lireArbre(const QString& racine, const QStringList& dehors = {});

// Whether `chemin` is the folder `dossier` or lies inside it, once links and "." or ".." are
// resolved; a path that does not exist yet is placed where it would be made.
bool dansLeDossier(const QString& chemin, const QString& dossier);

} // namespace signataire
