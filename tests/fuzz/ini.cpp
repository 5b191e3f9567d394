// The INI layer: one write on a file of any content, then reads.
//
// Input: three lines (section, key and value, UTF-8), then the bytes of the file as it stands
// before the write. Properties:
//   - the written key reads back as the value, as the Windows functions return it (cut at NUL,
//     line breaks as blanks, letters outside the file's code page as '?', trimmed, surrounding
//     quotes dropped, 254 characters at most);
//   - every other key of the file reads as it did before;
//   - a write that reports failure leaves the file as it was.
// One case is left out on purpose: a file in the code page whose other letters happen to form
// valid UTF-8 ("Ã©") is read as UTF-8 once a write replaces its last byte that is not. That is
// the layer's rule for telling the encodings apart, not a fault of the write; such a file never
// comes from Korvane, whose names ("CléUSB", "Paramétrage") are never valid UTF-8.
// Section and key names are the program's own constants, never outside input: the names are
// kept to what a name can be (no line break, "=", brackets or NUL).

#include "ini.h"
#include "codepage.h"
#include "ini_document.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ini = platform::ini;
namespace detail = platform::ini::detail;

namespace {

QTemporaryDir* folder = nullptr;

[[noreturn]] void fail(const char* what, const QString& detailText = {}) {
    std::fprintf(stderr, "property broken: %s %s\n", what, detailText.toUtf8().constData());
    std::abort();
}

QString plausibleName(QString name) {
    name.remove(QChar(u'\0'));
    for (QChar c : {u'\r', u'\n', u'=', u'[', u']'})
        name.remove(c);
    // Only letters the Windows code page has: the program's names are all in it.
    name = platform::cp1252::decode(platform::cp1252::encode(name));
    name.remove(u'?');
    name = detail::trimBlanks(name);
    while (name.startsWith(u';'))
        name = detail::trimBlanks(name.mid(1));
    return name;
}

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n' || u == u'\v' || u == u'\f' ||
           u == 0x1A;
}

// What a read returns for a value written into a file of this encoding, derived from the
// rules rather than from the reader's code.
QString expectedRead(const QString& written, detail::Encoding encoding) {
    QString v = written.left(written.indexOf(QChar(u'\0')));
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    if (encoding == detail::Encoding::Cp1252)
        v = platform::cp1252::decode(platform::cp1252::encode(v));
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v.at(b)))
        ++b;
    while (e > b && isBlank(v.at(e - 1)))
        --e;
    v = v.mid(b, e - b);
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v.left(254);
}

struct Pair {
    QString section, key;
};

std::vector<Pair> pairsOf(const detail::Document& doc) {
    std::vector<Pair> pairs;
    QString section;
    bool inSection = false;
    for (const detail::Line& line : doc.lines) {
        if (line.kind == detail::Line::Section) {
            section = line.name;
            inSection = true;
        } else if (line.kind == detail::Line::Key && inSection) {
            pairs.push_back({section, line.name});
        }
    }
    return pairs;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A write ends with fsync: on a memory file system that costs nothing.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm")
                             : QDir::tempPath();
    folder = new QTemporaryDir(base + QStringLiteral("/fuzz-ini-XXXXXX"));
    return folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype pos = 0;
    QString fields[3];
    for (QString& field : fields) {
        const qsizetype nl = input.indexOf('\n', pos);
        if (nl < 0)
            return 0;
        field = QString::fromUtf8(input.mid(pos, nl - pos));
        pos = nl + 1;
    }
    const QString section = plausibleName(fields[0]);
    const QString key = plausibleName(fields[1]);
    const QString& value = fields[2];
    if (section.isEmpty() || key.isEmpty())
        return 0;
    const QByteArray before = input.mid(pos);

    const QString path = folder->filePath(QStringLiteral("f.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(before) != before.size())
            return 0;
    }
    const detail::Document doc = detail::parse(before);
    const std::vector<Pair> others = pairsOf(doc);
    std::vector<QString> valuesBefore;
    const QString absent = QStringLiteral("\x01absent");
    for (const Pair& p : others)
        valuesBefore.push_back(ini::readString(path, p.section, p.key, absent));

    const bool written = ini::writeString(path, section, key, value);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("file gone after the write");
    const QByteArray after = file.readAll();
    if (!written) {
        if (after != before)
            fail("failed write changed the file");
        return 0;
    }
    if (detail::parse(after).encoding != doc.encoding)
        return 0;
    const QString read = ini::readString(path, section, key, absent);
    const QString expected = expectedRead(value, doc.encoding);
    if (read != expected)
        fail("written value reads back differently:",
             read + QStringLiteral(" | expected ") + expected);
    for (size_t i = 0; i < others.size(); ++i) {
        const Pair& p = others[i];
        if (sameName(p.section, section) && sameName(p.key, key))
            continue;
        const QString now = ini::readString(path, p.section, p.key, absent);
        if (now != valuesBefore[i])
            fail("another key changed:",
                 p.section + u'/' + p.key + u' ' + valuesBefore[i] + QStringLiteral(" -> ") + now);
    }
    return 0;
}
