#include "codepage.h"

#include <QHash>

namespace platform::cp1252 {

namespace {

// 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

const QHash<char16_t, char>& reverseHigh() {
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        for (int i = 0; i < 32; ++i)
            if (kHigh[i])
                t.insert(kHigh[i], char(0x80 + i));
        return t;
    }();
    return table;
}

} // namespace

QString decode(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0)
            // Windows maps the undefined bytes to the matching C1 controls; keep them.
            out.append(QChar(kHigh[b - 0x80] ? kHigh[b - 0x80] : char16_t(b)));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

QByteArray encode(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const auto& high = reverseHigh();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
        } else if (auto it = high.constFind(u); it != high.constEnd()) {
            out.append(*it);
        } else if (u >= 0x80 && u < 0xA0 && !kHigh[u - 0x80]) {
            out.append(char(u)); // the undefined bytes round-trip
        } else {
            out.append('?');
            // One '?' for a character outside the basic plane, not two.
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
        }
    }
    return out;
}

} // namespace platform::cp1252

namespace platform {

QString decodeWebText(const QByteArray& bytes) {
    // A byte order mark says UTF-8 and is no part of the text.
    const QByteArrayView utf8 =
        bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    // Bytes that are no UTF-8 (or end in the middle of a character) do not come back the same.
    QString text = QString::fromUtf8(utf8);
    if (text.toUtf8() == utf8)
        return text;
    return cp1252::decode(bytes);
}

} // namespace platform
