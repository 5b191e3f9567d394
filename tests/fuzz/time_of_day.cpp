// The conversion of a stored time of day ("hh:mm", "h:mm", with optional ":ss").
//
// Input: the text, read as Windows-1252 (it comes from "vz.ini") and as UTF-8. Property: a
// time comes back exactly for the texts of that form with hours 0-23, minutes and seconds
// 0-59 in ASCII digits, and it is the time written; anything else converts to nothing.

#include "codepage.h"
#include "heure.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

int digit(QChar c) {
    return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1;
}

// Two ASCII digits at i, or -1.
int twoDigits(const QString& t, qsizetype i) {
    if (i + 2 > t.size() || digit(t[i]) < 0 || digit(t[i + 1]) < 0)
        return -1;
    return digit(t[i]) * 10 + digit(t[i + 1]);
}

std::optional<QTime> reference(const QString& t) {
    const qsizetype colon = t.indexOf(u':');
    if (colon != 1 && colon != 2)
        return std::nullopt;
    int hours = 0;
    for (qsizetype i = 0; i < colon; ++i) {
        if (digit(t[i]) < 0)
            return std::nullopt;
        hours = hours * 10 + digit(t[i]);
    }
    const int minutes = twoDigits(t, colon + 1);
    if (minutes < 0)
        return std::nullopt;
    int seconds = 0;
    if (t.size() == colon + 3) {
    } else if (t.size() == colon + 6 && t[colon + 3] == u':') {
        if ((seconds = twoDigits(t, colon + 4)) < 0)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return QTime(hours, minutes, seconds);
}

void check(const QString& text) {
    const std::optional<QTime> got = ConvertirHeure(text);
    const std::optional<QTime> expected = reference(text);
    if (got != expected) {
        std::fprintf(stderr, "property broken: [%s] gives %s, expected %s\n",
                     text.toUtf8().constData(),
                     got ? got->toString().toUtf8().constData() : "nothing",
                     expected ? expected->toString().toUtf8().constData() : "nothing");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(platform::cp1252::decode(bytes));
    check(QString::fromUtf8(bytes));
    return 0;
}
