/*
 * Joins a folder's names into one string, each closed by a slash, and sorts only their starting
 * offsets. Lookups halve over those offsets with the same case-insensitive comparison as the sort,
 * then return a view into that string, so the view must not outlive the object.
 */
#include "folder_names.h"

#include <QDir>

#include <algorithm>

FolderNames::FolderNames(const QStringList& names) {
    qsizetype size = 0;
    for (const QString& name : names)
        size += name.size() + 1;
    m_text.reserve(size);
    m_starts.reserve(size_t(names.size()));
    // "b" and "A" give the text "b/A/" and the starts 0 and 2, which the sort turns into 2, 0.
    for (const QString& name : names) {
        m_starts.push_back(uint32_t(m_text.size()));
        m_text += name;
        m_text += QLatin1Char('/'); // in no name
    }
    std::sort(m_starts.begin(), m_starts.end(), [&](uint32_t a, uint32_t b) {
        return nameAt(a).compare(nameAt(b), Qt::CaseInsensitive) < 0;
    });
}

FolderNames FolderNames::of(const QString& hostFolder) {
    // "C:" alone would be the drive's current folder.
    return FolderNames(
        QDir(hostFolder + QLatin1Char('/'))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

std::optional<QStringView> FolderNames::find(QStringView name) const {
    const auto at = std::lower_bound(
        m_starts.begin(), m_starts.end(), name, [&](uint32_t start, QStringView wanted) {
            return nameAt(start).compare(wanted, Qt::CaseInsensitive) < 0;
        });
    // The halving stops at the first name not below the wanted one, which may be another name or
    // the end.
    if (at != m_starts.end() && nameAt(*at).compare(name, Qt::CaseInsensitive) == 0)
        return nameAt(*at);
    return std::nullopt;
}

QStringView FolderNames::nameAt(uint32_t start) const {
    const QStringView rest = QStringView(m_text).mid(start);
    return rest.left(rest.indexOf(QLatin1Char('/')));
}
