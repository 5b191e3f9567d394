/*
 * Maps Windows paths to host paths through the drive links of the Wine prefix, and answers
 * questions about files and folders on top of that. toHost() is the centre: it finds the drive's
 * folder, then follows the rest component by component, ignoring case. listOrdinaryFiles() and
 * longPath() go through it before touching the disk. The prefix and the folders are looked up at
 * each call, so a changed drive link takes effect at once.
 */
#include "paths.h"

#include "system.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace platform::paths {

namespace {

QString winePrefix() {
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    return prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine") : prefix;
}

// The host folder of a drive letter, or an empty text when the prefix does not map it.
QString driveRoot(QChar letter) {
    const QString link = winePrefix() + QStringLiteral("/dosdevices/") + letter.toLower() + u':';
    const QFileInfo info(link);
    if (!info.exists())
        return {};
    QString root = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    // Trailing slashes go, but a drive linked to "/" keeps its only one; matchCase() then adds no
    // second slash.
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    return root;
}

// Windows names are case-blind: take each existing component as the disk spells it, as Wine does.
QString matchCase(const QString& root, const QString& rest) {
    // An exact spelling wins over one that differs in case, and otherwise the first match in the
    // folder's listing is taken. With "Data" on disk, "data/new.txt" becomes "Data/new.txt" when
    // the file does not exist yet.
    QString current = root;
    const QStringList parts = rest.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const QString sep = current.endsWith(u'/') ? QString() : QStringLiteral("/");
        if (part.isEmpty() || part == u"." || part == u".." ||
            QFileInfo::exists(current + sep + part)) {
            current += sep + part;
            continue;
        }
        const QStringList names = QDir(current).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot);
        const auto it = std::find_if(names.begin(), names.end(), [&](const QString& n) {
            return n.compare(part, Qt::CaseInsensitive) == 0;
        });
        if (it == names.end()) // the rest does not exist: keep it as written
            return current + sep + parts.mid(i).join(u'/');
        current += sep + *it;
    }
    return current;
}

bool matchesWildcard(QStringView name, QStringView pattern) {
    // Iterative "*"/"?" matching without regard to case; backtracks to the last star only.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    // On a mismatch the last star takes one more character and matching resumes after it. For
    // "abcb" against "*b", the first b matches but leaves "cb" over; the star then grows to "abc"
    // and the final b matches.
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' ||
             pattern.mid(p, 1).compare(name.mid(n, 1), Qt::CaseInsensitive) == 0)) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

QString toHost(const QString& path) {
    // A path that fails the check is handed back unchanged, not as an error; callers that must
    // refuse it check for themselves.
    if (!isValidWindowsPath(path))
        return path;
    QString p = path;
    p.replace(u'\\', u'/');
    if (hasDriveLetter(p)) {
        const QString root = driveRoot(p.at(0));
        const QString rest = resolveBelowRoot(p.mid(2));
        if (root.isEmpty()) // unmapped drive: a path that does not exist
            return winePrefix() + QStringLiteral("/dosdevices/") + p.at(0).toLower() + u':' +
                   (rest.isEmpty() ? QString() : u'/' + rest);
        // The drive's root keeps a closing slash, so that a caller cutting at the last slash gets
        // the folder whole.
        if (rest.isEmpty())
            return root.endsWith(u'/') ? root : root + u'/';
        return matchCase(root, rest);
    }
    if (p.startsWith(u'/'))
        return p;
    return QDir::currentPath() + u'/' + p;
}

// Stops at the first match in name order, ignoring case. Failed means that the pattern, the drive
// or the folder could not be used, NotFound that nothing matches or the folder is missing.
// firstMatch is empty unless the result is Found.
Listing listOrdinaryFiles(const QString& pattern, QString* firstMatch) {
    if (firstMatch)
        firstMatch->clear();
    if (!isValidWindowsPath(pattern))
        return Listing::Failed;
    if (hasDriveLetter(pattern) && driveRoot(pattern.at(0)).isEmpty())
        return Listing::Failed; // the drive is not ready
    const QString host = toHost(pattern);
    const qsizetype cut = host.lastIndexOf(u'/');
    const QString folder = host.left(cut + 1);
    QString name = host.mid(cut + 1);
    // As on Windows, "*.*" also takes names without a dot, which the matcher would refuse for want
    // of one.
    if (name.isEmpty() || name == u"*.*")
        name = QStringLiteral("*");

    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        return Listing::NotFound;
    if (!folderInfo.isReadable() || !folderInfo.isExecutable())
        return Listing::Failed;
    QDir dir(folder);
    if (!dir.isReadable())
        return Listing::Failed;
    // QDir without Hidden leaves out names starting with "."; without System, sockets and
    // broken links.
    const QStringList names = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& n : names) {
        if (matchesWildcard(n, name)) {
            if (firstMatch)
                *firstMatch = n;
            return Listing::Found;
        }
    }
    return Listing::NotFound;
}

QString programFolder() {
    QString folder = hooks().programFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString tempFolder() {
    QString folder = qEnvironmentVariable("TMPDIR");
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// Resolves links and dot components through canonicalFilePath(), which is empty for a path that
// does not exist, hence nullopt. It also drops a closing slash, which is put back when the host
// path had one.
std::optional<QString> longPath(const QString& path) {
    if (!isValidWindowsPath(path))
        return std::nullopt;
    const QString host = toHost(path);
    QString canonical = QFileInfo(host).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    if ((host.endsWith(u'/')) && !canonical.endsWith(u'/'))
        canonical += u'/';
    return canonical;
}

} // namespace platform::paths
