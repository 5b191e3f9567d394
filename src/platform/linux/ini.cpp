#include "ini.h"

#include "ini_document.h"
#include "paths.h"

#include <QFileInfo>
#include <QSaveFile>

namespace platform::ini {

using namespace detail;

namespace {

std::optional<QString> lookup(const QString& path, const QString& section, const QString& key) {
    return stored(load(paths::toHost(path)).document, section, key);
}

// A value is one line of text, and the Windows functions take it up to its first NUL.
QString storable(const QString& value) {
    // Without a NUL, indexOf() gives -1, and left(-1) returns the whole text.
    QString v = value.left(value.indexOf(QChar(u'\0')));
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    return v;
}

bool save(const QString& hostPath, const QByteArray& bytes) {
    QString target = hostPath;
    const QFileInfo info(hostPath);
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath(); // replace the file the link names, keep the link
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves the old file whole.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString readString(const QString& path, const QString& section, const QString& key,
                   const QString& defaultValue) {
    return returnedString(lookup(path, section, key), defaultValue);
}

int readInt(const QString& path, const QString& section, const QString& key, int defaultValue) {
    return returnedInt(lookup(path, section, key), defaultValue);
}

bool sectionHasKeys(const QString& path, const QString& section) {
    return hasKeys(load(paths::toHost(path)).document, section);
}

bool hasKey(const QString& path, const QString& section, const QString& key) {
    return lookup(path, section, key).has_value();
}

bool writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value) {
    const QString host = paths::toHost(path);
    LoadResult loaded = load(host);
    // An unusable file is left alone. Other load errors start from an empty document.
    if (!loaded.document && loaded.error == LoadError::Unusable)
        return false;
    // Moving out of the document leaves the optional engaged, so the test before saving still
    // tells whether a file was loaded.
    Document doc = loaded.document ? std::move(*loaded.document) : parse({});
    const QByteArray text = encode(storable(value), doc.encoding);
    const QByteArray& eol = doc.eol;
    QByteArray out = doc.bytes;

    const qsizetype s = findSection(doc, section);
    if (s >= 0) {
        const qsizetype k = findKey(doc, s, key);
        if (k >= 0) {
            const Line& line = doc.lines[k];
            out.replace(line.valueStart, line.end - line.valueStart, text);
        } else {
            // The new key goes after the section's last line that is not blank, so blank lines
            // before the next section stay below it. In an empty section that is the header
            // itself.
            qsizetype last = s;
            for (qsizetype i = s + 1; i < sectionEnd(doc, s); ++i)
                if (doc.lines[i].kind != Line::Blank)
                    last = i;
            const Line& after = doc.lines[last];
            QByteArray insert = encode(trimBlanks(key), doc.encoding) + '=' + text;
            // The file's last line, without a line feed: a lone CR ends no line here, and the
            // key must not join it.
            if (after.next == doc.bytes.size() && !doc.bytes.endsWith('\n'))
                insert.prepend(eol);
            else
                insert.append(eol);
            out.insert(after.next, insert);
        }
    } else {
        if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(eol);
        out.append('[' + encode(trimBlanks(section), doc.encoding) + ']' + eol);
        out.append(encode(trimBlanks(key), doc.encoding) + '=' + text + eol);
    }
    // Unchanged content is not written again, but a file that did not load is still created.
    if (loaded.document && out == doc.bytes)
        return true;
    return save(host, out);
}

} // namespace platform::ini
