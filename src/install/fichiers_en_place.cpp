/*
 * Resolves archive paths on disk one name at a time, keeping the last path's folders on a stack
 * whose bottom is the destination. trouver cuts the stack where the new path diverges, pushes the
 * folders that follow, then has dans look up the final name.
 */
#include "fichiers_en_place.h"

#include "paths.h"

namespace files = platform::files;
using files::Kind;

FichiersEnPlace::FichiersEnPlace(const QString& destination) {
    QString hote = platform::paths::toHost(destination);
    // Stops at one character so that the root "/" survives.
    while (hote.size() > 1 && hote.endsWith(u'/'))
        hote.chop(1);
    const Kind genre = files::kindOf(hote);
    m_pile.push_back({QString(), {hote, genre}, {}});
}

FichiersEnPlace::Trouve FichiersEnPlace::dans(Dossier& parent, QStringView nom) {
    if (parent.trouve.genre != Kind::Folder)
        return {};
    QString exact = parent.trouve.hote + u'/';
    exact += nom;
    const Kind genre = files::kindOf(exact);
    // Where the disk ignores case, a missing exact name is missing in every spelling, so no
    // listing is read.
    if (genre != Kind::Missing || files::namesIgnoreCase())
        return {exact, genre};
    if (!parent.noms)
        parent.noms = FolderNames::of(parent.trouve.hote);
    const std::optional<QStringView> nomSurLeDisque = parent.noms->find(nom);
    if (!nomSurLeDisque)
        return {exact, Kind::Missing};
    QString hote = parent.trouve.hote + u'/';
    hote += *nomSurLeDisque;
    return {hote, files::kindOf(hote)};
}

FichiersEnPlace::Trouve FichiersEnPlace::trouver(QStringView chemin) {
    // The folders of the path that the last one shared stay as they were resolved.
    size_t profondeur = 1;
    qsizetype debut = 0;
    for (qsizetype fin = chemin.indexOf(u'/'); fin >= 0; fin = chemin.indexOf(u'/', debut)) {
        const QStringView nom = chemin.sliced(debut, fin - debut);
        // After a/b/x, the path a/c/y keeps a, cuts b and pushes c.
        if (profondeur < m_pile.size() && m_pile[profondeur].nom != nom)
            m_pile.resize(profondeur);
        if (profondeur == m_pile.size()) {
            // Resolved before the push, which may move the element that parent refers to.
            Trouve trouve = dans(m_pile.back(), nom);
            m_pile.push_back({nom.toString(), std::move(trouve), {}});
        }
        ++profondeur;
        debut = fin + 1;
    }
    // Drops deeper folders of a longer last path: after a/b/x, a/z is looked up in a.
    m_pile.resize(profondeur);
    return dans(m_pile.back(), chemin.sliced(debut));
}
