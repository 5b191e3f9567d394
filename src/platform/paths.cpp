/*
 * Validates and normalises Windows-style path texts by their characters alone, without asking the
 * disk, and places the options file in the program folder.
 */
#include "paths.h"

#include <QStringList>

#include <algorithm>

namespace platform::paths {

bool hasDriveLetter(const QString& path) {
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter() &&
           path.at(0).unicode() < 0x80;
}

QString resolveBelowRoot(const QString& rest) {
    QStringList kept;
    for (const QString& part : rest.split(u'/')) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        // Trimming can empty a name: "..." or ".. " vanishes without climbing, since only an exact
        // ".." removes the previous name. So "a/../../b. /" gives "b/".
        qsizetype end = part.size();
        while (end > 0 && (part.at(end - 1) == u'.' || part.at(end - 1) == u' '))
            --end;
        if (end > 0)
            kept << part.left(end);
    }
    QString resolved = kept.join(u'/');
    if (!resolved.isEmpty() && rest.endsWith(u'/'))
        resolved += u'/';
    return resolved;
}

bool isValidWindowsPath(const QString& path) {
    if (path.trimmed().isEmpty())
        return false;
    const qsizetype lastSep = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c.unicode() < 0x20 || c == u'<' || c == u'>' || c == u'|' || c == u'"')
            return false;
        if (c == u':' && !(i == 1 && hasDriveLetter(path)))
            return false;
        if ((c == u'*' || c == u'?') && i < lastSep) // wildcards only in the last component
            return false;
    }
    return true;
}

QString optionsFile() {
    return programFolder() + QStringLiteral("vz.ini");
}

} // namespace platform::paths
