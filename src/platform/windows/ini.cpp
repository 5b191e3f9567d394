#include "ini.h"

#include "codepage.h"
#include "ini_document.h"
#include "paths.h"
#include "wide.h"

#include <QFileInfo>

#include <windows.h>

#include <cstdint>

// The private-profile functions of the system itself. Their texts are 8-bit: section, key and
// value names go in and come out in Windows-1252, the program's code page; the file's path in
// the system's own code page, as these functions read it.
namespace platform::ini {

namespace {

// The buffer of 255 characters, NUL included, that the program reads through.
constexpr DWORD kBufferChars = 255;

QByteArray text(const QString& s) {
    return cp1252::encode(s);
}

// The file's name as the ANSI functions take it. A relative name would be looked for in the
// Windows folder: it is made absolute first. A name the code page cannot spell goes by its
// short form (or its folder's), when the volume keeps short names.
QByteArray fileName(const QString& path) {
    const QString host = QFileInfo(paths::toHost(path)).absoluteFilePath();
    const QString native = QDir::toNativeSeparators(host);
    const QByteArray ansi = native.toLocal8Bit();
    if (QString::fromLocal8Bit(ansi) == native)
        return ansi;
    const auto shortOf = [](const QString& p) -> QString {
        wchar_t buffer[MAX_PATH + 1] = {};
        const DWORD n = GetShortPathNameW(windows::wide(p).c_str(), buffer, MAX_PATH);
        return n > 0 && n <= MAX_PATH ? windows::fromWide(buffer) : QString();
    };
    if (const QString whole = shortOf(native); !whole.isEmpty())
        return whole.toLocal8Bit();
    const QFileInfo info(host);
    if (const QString folder = shortOf(QDir::toNativeSeparators(info.absolutePath()));
        !folder.isEmpty())
        return (folder + u'\\' + info.fileName()).toLocal8Bit();
    return ansi;
}

QString read(const QByteArray& file, const QString& section, const QString& key,
             const QByteArray& defaultValue) {
    char buffer[kBufferChars] = {};
    const DWORD n =
        GetPrivateProfileStringA(text(section).constData(), text(key).constData(),
                                 defaultValue.constData(), buffer, kBufferChars, file.constData());
    return cp1252::decode(QByteArray(buffer, qsizetype(n)));
}

// A value is one line of text, and the functions take it up to its first NUL.
QString storable(const QString& value) {
    QString v = value.left(value.indexOf(QChar(u'\0')));
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    return v;
}

// A file saved in UTF-8 (with a byte order mark, or UTF-8 throughout with letters beyond ASCII,
// as Notepad saves it), which the system's functions would read as Windows-1252: read by the
// same rules as the Linux side, so that one file gives the same values on both systems.
std::optional<detail::Document> utf8Document(const QString& path) {
    detail::LoadResult loaded = detail::load(paths::toHost(path));
    if (!loaded.document || loaded.document->encoding == detail::Encoding::Cp1252)
        return std::nullopt;
    return std::move(loaded.document);
}

} // namespace

QString readString(const QString& path, const QString& section, const QString& key,
                   const QString& defaultValue) {
    if (const auto doc = utf8Document(path))
        return detail::returnedString(detail::stored(doc, section, key), defaultValue);
    return read(fileName(path), section, key, text(defaultValue));
}

int readInt(const QString& path, const QString& section, const QString& key, int defaultValue) {
    if (const auto doc = utf8Document(path))
        return detail::returnedInt(detail::stored(doc, section, key), defaultValue);
    return int(GetPrivateProfileIntA(text(section).constData(), text(key).constData(), defaultValue,
                                     fileName(path).constData()));
}

bool sectionHasKeys(const QString& path, const QString& section) {
    if (const auto doc = utf8Document(path))
        return detail::hasKeys(doc, section);
    // The section's "key=value" lines, each ended by a NUL; nothing when it has none, or when the
    // file cannot be read.
    // A buffer too small gives back its size less two, never 0.
    QByteArray buffer(4096, '\0');
    return GetPrivateProfileSectionA(text(section).constData(), buffer.data(), DWORD(buffer.size()),
                                     fileName(path).constData()) > 0;
}

bool hasKey(const QString& path, const QString& section, const QString& key) {
    if (const auto doc = utf8Document(path))
        return detail::stored(doc, section, key).has_value();
    // An absent key gives back the default: two different ones tell it from any stored value.
    const QByteArray file = fileName(path);
    if (read(file, section, key, "\x01") != QStringLiteral("\x01"))
        return true;
    return read(file, section, key, "\x02") != QStringLiteral("\x02");
}

bool writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value) {
    return WritePrivateProfileStringA(text(section).constData(), text(key).constData(),
                                      text(storable(value)).constData(),
                                      fileName(path).constData());
}

} // namespace platform::ini
