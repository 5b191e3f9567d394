/*
 * Turns the folder to publish into a flat, sorted list of entries and refuses a tree that Windows
 * could not hold. lireArbre checks the root, then parcourir goes down folder by folder, testing
 * the kind and name of each entry before adding it to one shared vector. The first problem is
 * reported through erreur and stops the whole walk, so a partial list is never returned.
 */
#include "arbre.h"

#include "commun.h"

#include "files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace signataire {

// Expects a single name, not a path. The text returned is the end of a sentence that parcourir
// begins with the path.
QString nomInterdit(const QString& nom) {
    if (nom.endsWith(QLatin1Char('.')) || nom.endsWith(QLatin1Char(' ')))
        return QStringLiteral("finit par un point ou un blanc, que Windows retire");
    for (const QChar c : nom) {
        if (c.unicode() < 0x20)
            return QStringLiteral("contient un caractère de contrôle");
        if (QStringLiteral(":*?\"<>|\\").contains(c))
            return QStringLiteral("contient le caractère « %1 », interdit sous Windows").arg(c);
    }
    // The devices' names, with any extension: "nul.txt" is the device too.
    const QString base = nom.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    // Built once, on the first call: four fixed names, plus COM1 to COM9 and LPT1 to LPT9.
    static const QStringList reserves = [] {
        QStringList r{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                      QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i)
            r << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        return r;
    }();
    // Only the part before the first dot counts, trimmed and in capitals: "com1.log" gives COM1
    // and is refused, "console.txt" gives CONSOLE and passes.
    if (reserves.contains(base))
        return QStringLiteral("est le nom réservé d'un périphérique de Windows (%1)").arg(base);
    return {};
}

namespace {

// Qt's flags do not have the values of Unix mode bits, so they are translated one by one:
// rw-r--r-- gives 0400 | 0200 | 0040 | 0004 = 0644.
uint32_t modeUnix(QFileDevice::Permissions p) {
    const struct {
        QFileDevice::Permission qt;
        uint32_t unix;
    } bits[] = {
        {QFileDevice::ReadOwner, 0400},  {QFileDevice::WriteOwner, 0200},
        {QFileDevice::ExeOwner, 0100},   {QFileDevice::ReadGroup, 0040},
        {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004},  {QFileDevice::WriteOther, 0002},
        {QFileDevice::ExeOther, 0001},
    };
    uint32_t mode = 0;
    for (const auto& b : bits)
        if (p.testFlag(b.qt))
            mode |= b.unix;
    return mode;
}

// The entries under `dossier`, whose archive name is `prefixe`; false after saying why not.
bool parcourir(const QString& dossier, const QByteArray& prefixe,
               std::vector<EntreeArbre>& entrees) {
    // With QDir::System, Qt also lists pipes, sockets and broken links, which would otherwise be
    // left out silently instead of refused.
    const QFileInfoList liste = QDir(dossier).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // One table per folder: the same name in two different folders is no clash.
    QHash<QString, QString> vus; // upper-case name -> name, for names Windows takes for one
    for (const QFileInfo& info : liste) {
        const QString nom = info.fileName();
        const QString chemin = info.filePath();
        // Links are refused before any descent, so the walk cannot leave the tree or go round in a
        // loop.
        if (info.isSymbolicLink() || info.isJunction()) {
            erreur(QStringLiteral("%1 est un lien : publiez le fichier ou le dossier lui-même")
                       .arg(natif(chemin)));
            return false;
        }
        const platform::files::Kind sorte = platform::files::entryKindOf(chemin);
        if (sorte != platform::files::Kind::File && sorte != platform::files::Kind::Folder) {
            erreur(QStringLiteral("%1 n'est ni un fichier ni un dossier").arg(natif(chemin)));
            return false;
        }
        if (const QString pourquoi = nomInterdit(nom); !pourquoi.isEmpty()) {
            erreur(QStringLiteral("le nom %1 %2").arg(natif(chemin), pourquoi));
            return false;
        }
        const QString cle = nom.toUpper();
        if (vus.contains(cle)) {
            erreur(QStringLiteral("%1 et %2 sont un seul nom pour Windows, qui ne distingue pas "
                                  "les majuscules")
                       .arg(natif(QDir(dossier).filePath(vus[cle])), natif(chemin)));
            return false;
        }
        vus.insert(cle, nom);

        EntreeArbre e;
        e.dossier = sorte == platform::files::Kind::Folder;
        // The final slash makes this name the prefix for the folder's children: "Program Files/"
        // then "ORBA" gives "Program Files/ORBA/".
        e.nom = prefixe + nom.toUtf8() + (e.dossier ? "/" : "");
        e.chemin = chemin;
        e.modifie = info.lastModified().toSecsSinceEpoch();
        e.mode = modeUnix(info.permissions());
        e.taille = e.dossier ? 0 : uint64_t(info.size());
        entrees.push_back(e);
        // Passes the name from the local e, not from the vector, whose elements move when the
        // recursion makes it grow.
        if (e.dossier && !parcourir(chemin, e.nom, entrees))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::vector<EntreeArbre>> lireArbre(const QString& racine) {
    if (platform::files::kindOf(racine) != platform::files::Kind::Folder) {
        erreur(QStringLiteral("l'arbre %1 n'est pas un dossier").arg(natif(racine)));
        return std::nullopt;
    }
    std::vector<EntreeArbre> entrees;
    if (!parcourir(racine, {}, entrees))
        return std::nullopt;
    // Also true of an empty list, so an empty root is refused here too.
    if (std::none_of(entrees.begin(), entrees.end(),
                     [](const EntreeArbre& e) { return !e.dossier; })) {
        erreur(QStringLiteral("l'arbre %1 ne contient aucun fichier à publier").arg(natif(racine)));
        return std::nullopt;
    }
    // The walk's order is not the byte order of full names: "Aide.txt" sorts before "Aide/"
    // because the dot (0x2E) precedes the slash (0x2F).
    std::sort(entrees.begin(), entrees.end(),
              [](const EntreeArbre& a, const EntreeArbre& b) { return a.nom < b.nom; });
    return entrees;
}

} // namespace signataire
