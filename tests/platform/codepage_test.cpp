// Windows-1252 both ways.
#include "codepage.h"

#include <gtest/gtest.h>

namespace cp = platform::cp1252;

TEST(Codepage, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = cp::decode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(cp::encode(text), all);
}

TEST(Codepage, KnownCharacters) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"\x80", "€"},           {"\x8C\x9C", "Œœ"},
        {"\x92", "’"},           {"\x96\x97", "–—"},
        {"\x9F", "Ÿ"},           {"\xE9\xE8\xE0\xE7", "éèàç"},
        {"Cl\xE9USB", "CléUSB"}, {"\xA0", QString(QChar(0xA0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(cp::decode(c.bytes), c.text);
        EXPECT_EQ(cp::encode(c.text), c.bytes);
    }
}

TEST(Codepage, CharactersItLacksBecomeQuestionMarks) {
    EXPECT_EQ(cp::encode("Ω ж"), "? ?");
    EXPECT_EQ(cp::encode("a😀b"), "a?b"); // one mark for a character outside the basic plane
    EXPECT_EQ(cp::encode(QString(QChar(0x0100))), "?");
}
