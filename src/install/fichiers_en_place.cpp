#include "fichiers_en_place.h"

#include "paths.h"

#include <QDir>

#include <algorithm>

namespace files = platform::files;
using files::Kind;

namespace {

QString programPath(const QString& destination, QStringView relative) {
    QString path = destination;
    path += relative;
    path.replace(u'/', u'\\');
    return path;
}

} // namespace

FichiersEnPlace::FichiersEnPlace(const QString& destination) : m_destination(destination) {}

void FichiersEnPlace::entrerDans(QStringView dossier) {
    if (m_dossierVu && m_dossier == dossier)
        return;
    m_dossierVu = true;
    m_dossier = dossier.toString();
    m_hoteDossier = platform::paths::toHost(programPath(m_destination, dossier));
    while (m_hoteDossier.size() > 1 && m_hoteDossier.endsWith(u'/'))
        m_hoteDossier.chop(1);
    m_genreDossier = files::kindOf(m_hoteDossier);
    m_nomsLus = false;
    m_noms.clear();
}

FichiersEnPlace::Trouve FichiersEnPlace::trouver(QStringView chemin) {
    const qsizetype coupe = chemin.lastIndexOf(u'/');
    entrerDans(coupe < 0 ? QStringView() : chemin.left(coupe));
    const QStringView nom = chemin.mid(coupe + 1);
    if (m_genreDossier == Kind::Missing)
        return {};
    if (m_genreDossier != Kind::Folder) {
        // Not a folder where one is expected: the path as the system resolves it.
        const QString hote = platform::paths::toHost(programPath(m_destination, chemin));
        return {hote, files::kindOf(hote)};
    }
    QString exact = m_hoteDossier + u'/';
    exact += nom;
    const Kind genre = files::kindOf(exact);
    if (genre != Kind::Missing || files::namesIgnoreCase())
        return {exact, genre};
    if (!m_nomsLus) {
        m_nomsLus = true;
        m_noms =
            QDir(m_hoteDossier + u'/')
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        std::sort(m_noms.begin(), m_noms.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
    }
    const auto trouve =
        std::lower_bound(m_noms.cbegin(), m_noms.cend(), nom, [](const QString& n, QStringView v) {
            return QStringView(n).compare(v, Qt::CaseInsensitive) < 0;
        });
    if (trouve == m_noms.cend() || QStringView(*trouve).compare(nom, Qt::CaseInsensitive) != 0)
        return {exact, Kind::Missing};
    const QString hote = m_hoteDossier + u'/' + *trouve;
    return {hote, files::kindOf(hote)};
}
