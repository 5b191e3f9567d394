#include "ini_document.h"

#include "codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>

namespace platform::ini::detail {

namespace {

bool isBlank(char16_t c) {
    // Ctrl-Z is what old editors left at the end of a file; Windows skips it like a blank.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
           c == 0x1A;
}

bool isBlankByte(char c) {
    return isBlank(static_cast<unsigned char>(c));
}

Encoding detectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Encoding::Utf8Bom;
    // Without the cast, a signed char would make every byte pass as ASCII. Plain ASCII reads alike
    // in both encodings; choosing Cp1252 decides how encode writes an accent added later.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return Encoding::Cp1252;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes); // the decoder is lazy: convert to check
    // One malformed sequence anywhere makes the whole file Windows-1252: "è" as E8 before a letter
    // is malformed, as C3 A8 it is valid.
    return utf8.hasError() ? Encoding::Cp1252 : Encoding::Utf8;
}

QString decode(QByteArrayView bytes, Encoding encoding) {
    if (encoding == Encoding::Cp1252)
        return cp1252::decode(bytes.toByteArray());
    // Each name and value is decoded on its own: a U+FEFF at its start is a letter of it, not
    // the mark of the file (which parse skips), and fromUtf8 would drop it.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

// Leaves next to parse, which knows how long the line ending was.
Line parseLine(const QByteArray& bytes, qsizetype start, qsizetype end, Encoding encoding) {
    Line line;
    line.start = start;
    line.end = end;
    // A read stops at the first NUL, as the Windows functions do.
    qsizetype stop = start;
    while (stop < end && bytes.at(stop) != '\0')
        ++stop;
    qsizetype first = start;
    while (first < stop && isBlankByte(bytes.at(first)))
        ++first;
    if (first == stop) {
        line.kind = Line::Blank;
        return line;
    }
    const QByteArrayView text(bytes.constData() + first, stop - first);
    if (text.front() == '[') {
        // The last bracket closes the name: "[a]b] x" is section "a]b". Without one the line may
        // still be a key: "[a=1" gives key "[a".
        const qsizetype close = text.lastIndexOf(']');
        if (close > 0) {
            line.kind = Line::Section;
            line.name = trimBlanks(decode(text.sliced(1, close - 1), encoding));
            return line;
        }
    }
    const qsizetype eq = text.indexOf('=');
    if (text.front() == ';' || eq < 0) {
        line.kind = Line::Other;
        return line;
    }
    line.kind = Line::Key;
    line.name = trimBlanks(decode(text.first(eq), encoding));
    // eq counts from first, not from the line's start: for "  k = 5" at offset 10, first is 12 and
    // eq 2, so value is 15, then 16 past the blank.
    qsizetype value = first + eq + 1;
    while (value < stop && (bytes.at(value) == ' ' || bytes.at(value) == '\t'))
        ++value;
    line.valueStart = value;
    line.value =
        trimBlanks(decode(QByteArrayView(bytes.constData() + value, stop - value), encoding));
    return line;
}

} // namespace

QString trimBlanks(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isBlank(text.at(b).unicode()))
        ++b;
    while (e > b && isBlank(text.at(e - 1).unicode()))
        --e;
    return text.mid(b, e - b);
}

Document parse(QByteArray bytes) {
    Document doc;
    doc.bytes = std::move(bytes);
    doc.encoding = detectEncoding(doc.bytes);
    const qsizetype firstBreak = doc.bytes.indexOf('\n');
    // The first line break speaks for the whole file; a file without any gets CRLF.
    doc.eol =
        (firstBreak > 0 && doc.bytes.at(firstBreak - 1) == '\r') || firstBreak < 0 ? "\r\n" : "\n";

    const qsizetype size = doc.bytes.size();
    // Past the three bytes of the mark, or a "[" right after it would not begin its line.
    qsizetype pos = doc.encoding == Encoding::Utf8Bom ? 3 : 0;
    while (pos < size) {
        qsizetype brk = doc.bytes.indexOf('\n', pos);
        const qsizetype next = brk < 0 ? size : brk + 1;
        // For "a=1\r\n" at 0, end is 3 and next is 5.
        qsizetype end = brk < 0 ? size : brk;
        if (end > pos && doc.bytes.at(end - 1) == '\r')
            --end;
        Line line = parseLine(doc.bytes, pos, end, doc.encoding);
        line.next = next;
        doc.lines.push_back(std::move(line));
        pos = next;
    }
    return doc;
}

LoadResult load(const QString& hostPath) {
    LoadResult result;
    const QFileInfo info(hostPath);
    // exists follows links, so a dangling link is Unusable, not Missing.
    if (!info.exists() && !info.isSymLink()) {
        result.error = LoadError::Missing;
        return result;
    }
    // Set ahead for each return below; it stays set on success too, so error counts only when
    // document is empty.
    result.error = LoadError::Unusable;
    if (!info.isFile() || info.size() > kMaxFileBytes)
        return result;
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // As much as the file holds, plus one byte to see one that grew past the limit: a buffer of
    // the whole limit for every read would cost more than the read itself.
    QByteArray bytes = file.read(std::min(info.size(), kMaxFileBytes) + 1);
    if (bytes.size() > kMaxFileBytes || file.error() != QFileDevice::NoError)
        return result;
    result.document = parse(std::move(bytes));
    return result;
}

qsizetype findSection(const Document& doc, const QString& name) {
    const QString wanted = trimBlanks(name);
    for (qsizetype i = 0; i < qsizetype(doc.lines.size()); ++i) {
        const Line& l = doc.lines[i];
        if (l.kind == Line::Section && l.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Needs a real index: -1 would span the lines before the first header.
qsizetype sectionEnd(const Document& doc, qsizetype section) {
    qsizetype i = section + 1;
    while (i < qsizetype(doc.lines.size()) && doc.lines[i].kind != Line::Section)
        ++i;
    return i;
}

qsizetype findKey(const Document& doc, qsizetype section, const QString& name) {
    const QString wanted = trimBlanks(name);
    const qsizetype end = sectionEnd(doc, section);
    for (qsizetype i = section + 1; i < end; ++i) {
        const Line& l = doc.lines[i];
        if (l.kind == Line::Key && l.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Adds no byte order mark, even for Utf8Bom: the file's own is still in Document::bytes.
QByteArray encode(const QString& text, Encoding encoding) {
    return encoding == Encoding::Cp1252 ? cp1252::encode(text) : text.toUtf8();
}

std::optional<QString> stored(const std::optional<Document>& doc, const QString& section,
                              const QString& key) {
    if (!doc)
        return std::nullopt;
    const qsizetype s = findSection(*doc, section);
    if (s < 0)
        return std::nullopt;
    const qsizetype k = findKey(*doc, s, key);
    if (k < 0)
        return std::nullopt;
    return doc->lines[k].value;
}

bool hasKeys(const std::optional<Document>& doc, const QString& section) {
    if (!doc)
        return false;
    const qsizetype s = findSection(*doc, section);
    if (s < 0)
        return false;
    for (qsizetype i = s + 1; i < sectionEnd(*doc, s); ++i)
        if (doc->lines[i].kind == Line::Key)
            return true;
    return false;
}

namespace {

// The Windows functions read through a buffer of 255 characters, NUL included.
constexpr qsizetype kMaxValueChars = 254;

QString asReturned(QString value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(kMaxValueChars);
}

} // namespace

QString returnedString(const std::optional<QString>& value, const QString& defaultValue) {
    if (value)
        return asReturned(*value);
    QString def = defaultValue;
    while (!def.isEmpty() && def.back() == u' ') // Windows drops the default's trailing blanks
        def.chop(1);
    return def.left(kMaxValueChars);
}

int returnedInt(const std::optional<QString>& stored, int defaultValue) {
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

} // namespace platform::ini::detail
