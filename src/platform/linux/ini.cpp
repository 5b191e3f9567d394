/*
 * Reads and writes single values of INI files the way the Windows profile functions do. Each call
 * loads the file afresh and finds the section and then the key, so no state is kept between calls.
 * Writing edits a copy of the file's bytes at the offsets the parser recorded, which leaves the
 * other lines as they were, and then replaces the file through save().
 */
#include "ini.h"

#include "ini_document.h"
#include "paths.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstdint>

namespace platform::ini {

using namespace detail;

namespace {

// The Windows functions read through a buffer of 255 characters, NUL included.
constexpr qsizetype kMaxValueChars = 254;

std::optional<QString> lookup(const QString& path, const QString& section, const QString& key) {
    const LoadResult loaded = load(paths::toHost(path));
    if (!loaded.document)
        return std::nullopt;
    const Document& doc = *loaded.document;
    const qsizetype s = findSection(doc, section);
    if (s < 0)
        return std::nullopt;
    const qsizetype k = findKey(doc, s, key);
    if (k < 0)
        return std::nullopt;
    return doc.lines[k].value;
}

// What GetPrivateProfileString hands back for a stored value.
QString asReturned(QString value) {
    // One matching pair of quotes goes before the cut, so "abc" in quotes gives abc and the quotes
    // do not count towards the limit. A lone quote is too short to be a pair and stays.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(kMaxValueChars);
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
    // A key that exists with an empty value gives an empty text, not the default; readInt() does
    // use its default there.
    if (const auto value = lookup(path, section, key))
        return asReturned(*value);
    QString def = defaultValue;
    while (!def.isEmpty() && def.back() == u' ') // Windows drops the default's trailing blanks
        def.chop(1);
    return def.left(kMaxValueChars);
}

// Reads an optional sign and then digits up to the first other character: "12abc" gives 12, and
// "abc" gives 0 rather than the default. "4294967297" wraps to 1.
int readInt(const QString& path, const QString& section, const QString& key, int defaultValue) {
    const auto stored = lookup(path, section, key);
    if (!stored)
        return defaultValue;
    const QString value = asReturned(*stored);
    if (value.isEmpty())
        return defaultValue;
    qsizetype i = 0;
    bool negative = false;
    if (value.at(0) == u'-' || value.at(0) == u'+') {
        negative = value.at(0) == u'-';
        ++i;
    }
    // Windows accumulates in an unsigned 32-bit number and lets it wrap.
    std::uint32_t n = 0;
    for (; i < value.size() && value.at(i) >= u'0' && value.at(i) <= u'9'; ++i)
        n = n * 10u + std::uint32_t(value.at(i).unicode() - u'0');
    if (negative)
        n = 0u - n;
    return static_cast<int>(n);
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
