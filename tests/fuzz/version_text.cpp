// The version page: reading the published version out of its text, then the release date of
// that version, as the check does with what the server sent.
//
// Input: the page bytes, read as Windows-1252 or as UTF-8 (both decodings are tried, as a page
// may declare either). Properties:
//   - the version is a part of the page; with "<title>" ... "</title>" it is what lies between,
//     trimmed; without them it is the page without its trailing blanks and line breaks;
//   - the date is given for exactly the texts whose last ten characters are a real calendar
//     date dd/mm/yyyy (ASCII digits); every other text raises error 13 and nothing else.

#include "codepage.h"
#include "runtime_error.h"
#include "version_publiee.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
    std::fprintf(stderr, "property broken: %s [%s]\n", what, text.toUtf8().constData());
    std::abort();
}

int digit(QChar c) {
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1;
}

// The calendar by hand, so that the oracle does not lean on QDate.
std::optional<QDate> referenceDate(const QString& version) {
    if (version.size() < 10)
        return std::nullopt;
    const QString t = version.right(10);
    if (t[2] != u'/' || t[5] != u'/')
        return std::nullopt;
    int n[8];
    const int at[8] = {0, 1, 3, 4, 6, 7, 8, 9};
    for (int i = 0; i < 8; ++i)
        if ((n[i] = digit(t[at[i]])) < 0)
            return std::nullopt;
    const int day = n[0] * 10 + n[1], month = n[2] * 10 + n[3];
    const int year = n[4] * 1000 + n[5] * 100 + n[6] * 10 + n[7];
    if (year == 0 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > days[month - 1])
        return std::nullopt;
    return QDate(year, month, day);
}

bool isTrailingBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

void check(const QString& page) {
    const QString version = LireVersionPubliee(page);
    const qsizetype open = page.indexOf(QStringLiteral("<title>"), 0, Qt::CaseInsensitive);
    const qsizetype close =
        open < 0 ? -1 : page.indexOf(QStringLiteral("</title>"), open + 7, Qt::CaseInsensitive);
    if (close >= 0) {
        if (version != page.mid(open + 7, close - open - 7).trimmed())
            fail("not the title", page);
    } else {
        if (!page.startsWith(version))
            fail("not the start of the page", page);
        const QString rest = page.mid(version.size());
        for (QChar c : rest)
            if (!isTrailingBlank(c))
                fail("cut more than the trailing blanks", page);
        if (!version.isEmpty() && isTrailingBlank(version.back()))
            fail("trailing blank kept", page);
    }

    const std::optional<QDate> expected = referenceDate(version);
    try {
        const QDate date = DateDeVersion(version);
        if (!expected || date != *expected)
            fail("date read from a text that holds none, or the wrong one", version);
    } catch (const platform::RuntimeError& e) {
        if (e.number() != platform::err::TypeMismatch)
            fail("another error than 13", version);
        if (expected)
            fail("a real date refused", version);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(platform::cp1252::decode(bytes));
    check(QString::fromUtf8(bytes));
    return 0;
}
