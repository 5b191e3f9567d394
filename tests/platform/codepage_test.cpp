// Windows-1252 both ways.
#include "codepage.h"

#include <gtest/gtest.h>

namespace cp = platform::cp1252;

// Each byte must give one character and come back as itself, even 0x81, 0x8D, 0x8F, 0x90 and 0x9D,
// to which Windows-1252 assigns no character: decoding them to one shared replacement would lose
// them.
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
    // U+0100 has a low byte of zero, so cutting the code to eight bits would give a NUL instead of
    // the mark.
    EXPECT_EQ(cp::encode(QString(QChar(0x0100))), "?");
}

// The choice is made for the whole text: one stray E9 turns an earlier C3 A9 into "Ã©" instead of
// "é". A byte order mark is dropped from UTF-8 but kept as "ï»¿" otherwise. One literal is split
// after the mark because the 2 that follows would be read as part of the hex escape.
TEST(WebText, UTF8WhenItIsUTF8ThroughoutWindows1252Otherwise) {
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"ASCII", "2 du 01/06/2024", "2 du 01/06/2024"},
        {"UTF-8 with accents", "2 \xC3\xA9t\xC3\xA9 du 01/06/2024", "2 été du 01/06/2024"},
        {"Windows-1252 with accents", "2 \xE9t\xE9 du 01/06/2024", "2 été du 01/06/2024"},
        {"UTF-8 beside a byte that is not", "\xC3\xA9 \xE9", "Ã© é"},
        {"UTF-8 cut in a character", "2 du 01/06/2024\xC3", "2 du 01/06/2024Ã"},
        {"an overlong form", "\xC0\xAF", "À¯"},
        {"UTF-8 after a byte order mark",
         "\xEF\xBB\xBF"
         "2 \xC3\xA9t\xC3\xA9",
         "2 été"},
        {"Windows-1252 after a byte order mark", "\xEF\xBB\xBF\xE9", "ï»¿é"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::decodeWebText(c.bytes), c.text) << c.name;
}
