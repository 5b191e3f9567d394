// Reading INI files: the private-profile rules on real files, as the system's own functions
// follow them on Windows and the layer reproduces them on Linux (linux/ini_linux_test.cpp has
// the rules of the Linux layer alone).
#include "ini_cases.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ini = platform::ini;

namespace {

// Gives a test a temporary folder of its own and a helper that puts given bytes in an INI file
// there. The tests pass the path to the ini readers and compare what comes back; the table of
// string rules goes through checkRead instead, which makes its own folder. GoogleTest builds a new
// fixture for each test, so no file carries over from one test to the next.
class IniRead : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The name is the same on each call, so a second call in a test changes what an earlier
    // returned path reads. The write is checked with EXPECT_TRUE because ASSERT_TRUE returns
    // without a value and does not compile in a function that returns one.
    QString file(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("f.ini"));
        EXPECT_TRUE(writeBytesFile(path, bytes));
        return path;
    }
};

} // namespace

TEST_F(IniRead, StringRules) {
    // Longer than the 254 characters readString gives back, so the same text shows the cut both as
    // a stored value and as a default.
    const QString v300(300, u'v');
    // Two rows settle the encoding of the whole file: C3 A9 alone is valid UTF-8 and reads as "é",
    // but the stray E9 in "C3 A9 20 E9" makes the text invalid, so each byte is read in the code
    // page and gives "Ã© é". The NUL row passes its length, 14, since a plain literal would end at
    // the NUL.
    const ReadCase cases[] = {
        {"plain", "[MajKRV]\r\nTitre=Korvane\r\n", "MajKRV", "Titre", "d", "Korvane"},
        {"blanks around", "[MajKRV]\r\n  Titre \t=  Ko rv  \t\r\n", "MajKRV", "Titre", "d",
         "Ko rv"},
        {"names case-blind", "[majkrv]\r\nTITRE=x\r\n", "MAJKRV", "titre", "d", "x"},
        {"blanks in header", "[ MajKRV ]  trailing\r\nk=1\r\n", "MajKRV", "k", "d", "1"},
        {"absent key", "[MajKRV]\r\nTitre=x\r\n", "MajKRV", "Version", "def", "def"},
        {"absent section", "[Autre]\r\nTitre=x\r\n", "MajKRV", "Titre", "def", "def"},
        {"present but empty", "[MajKRV]\r\nTitre=\r\n", "MajKRV", "Titre", "Korvane", ""},
        {"only blanks", "[MajKRV]\r\nTitre=   \r\n", "MajKRV", "Titre", "Korvane", ""},
        {"cut to 254", "[A]\r\nk=" + QByteArray(300, 'v') + "\r\n", "A", "k", "", v300.left(254)},
        {"default cut to 254", "", "A", "k", v300, v300.left(254)},
        {"euro in the code page", "[A]\r\nk=10 \x80\r\n", "A", "k", "", "10 €"},
        {"LF only", "[A]\nk=1\nj=2\n", "A", "j", "", "2"},
        {"no final line break", "[A]\r\nk=last", "A", "k", "", "last"},
        {"comment is no key", "[A]\r\n;k=commented\r\nk=real\r\n", "A", "k", "", "real"},
        {"line without =", "[A]\r\nk\r\nj=2\r\n", "A", "k", "def", "def"},
        {"key of another section", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n", "A", "j", "def", "def"},
        {"key before any section", "k=1\r\n[A]\r\n", "A", "k", "def", "def"},
        {"first section wins", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", "", "1"},
        {"first key wins", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "", "1"},
        {"value ends at NUL", QByteArray("[A]\r\nk=ab\0cd\r\n", 14), "A", "k", "", "ab"},
        {"quotes dropped", "[A]\r\nk=\" a b \"\r\n", "A", "k", "", " a b "},
        {"lone quote kept", "[A]\r\nk=\"ab\r\n", "A", "k", "", "\"ab"},
        {"= inside the value", "[A]\r\nurl=http://h/p?a=b\r\n", "A", "url", "", "http://h/p?a=b"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[A]\r\nk=\xC3\x89l\xC3\xA9phant\r\n", "A", "k", "",
         "Éléphant"},
        {"bytes that are no UTF-8", "[A]\r\nk=\xC3\xA9 \xE9\r\n", "A", "k", "", "Ã© é"},
        {"UTF-8 without a mark", "[A]\r\nk=\xC3\x89l\xC3\xA9phant\r\n", "A", "k", "", "Éléphant"},
        {"UTF-8 key name", "[MajKRV]\r\nCl\xC3\xA9USB=Non\r\n", "MajKRV", "CléUSB", "d", "Non"},
    };
    for (const ReadCase& c : cases)
        checkRead(c);
}

// A launch settings file gives the same values on both systems whether it is in Windows-1252 (as
// Korvane writes it) or in UTF-8 with or without a byte order mark (as Notepad saves it).
TEST_F(IniRead, LaunchFileEncodingsGiveTheSameValues) {
    // The accents stand in a key name as well as in a value, so a wrong decoding would lose the
    // key itself and not only garble its text. The backslashes must come back as they are: no
    // escapes are read.
    const QString launch = QStringLiteral("[MajKRV]\r\nCléUSB=Non\r\nTitre=Korvané €\r\n"
                                          "CheminKRV=C:\\Program Files\\ORBA\\orba.exe\r\n");
    QByteArray cp1252;
    // The euro needs its own case: it is U+20AC, and the cast alone would keep only the low byte,
    // AC, which is "¬" in Windows-1252. The other characters used here have the same number in
    // both, such as é, U+00E9 and byte E9.
    for (const QChar c : launch)
        cp1252 += c == u'€' ? '\x80' : char(c.unicode());
    const struct {
        const char* name;
        QByteArray bytes;
    } encodings[] = {
        {"Windows-1252", cp1252},
        {"UTF-8", launch.toUtf8()},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + launch.toUtf8()},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        const QString path = file(e.bytes);
        EXPECT_EQ(ini::readString(path, "MajKRV", QStringLiteral("CléUSB")), "Non");
        EXPECT_EQ(ini::readString(path, "MajKRV", "Titre"), QStringLiteral("Korvané €"));
        EXPECT_EQ(ini::readString(path, "MajKRV", "CheminKRV"),
                  QStringLiteral("C:\\Program Files\\ORBA\\orba.exe"));
        EXPECT_EQ(ini::readString(path, "MajKRV", "Version", "d"), "d");
        // Wine matches accented letters of a name only in their own case.
        EXPECT_TRUE(ini::hasKey(path, "majkrv", QStringLiteral("CLéUSB")));
        // This writes over the file that path names. The added line falls in [MajKRV], the only
        // section, because the text before it ends with a line break.
        EXPECT_EQ(ini::readInt(file(e.bytes + "Nombre=42\r\n"), "MajKRV", "Nombre"), 42);
        EXPECT_TRUE(ini::sectionHasKeys(path, "MajKRV"));
    }
}

// Whether any key of a section can be read: the start refuses a launch file without one.
TEST_F(IniRead, SectionHasKeys) {
    // A section counts only for keys under its own header: neither a comment, nor a key before the
    // header, nor one of the next section makes it true.
    const struct {
        const char* name;
        QByteArray bytes;
        bool expected;
    } cases[] = {
        {"keys", "[MajKRV]\r\nCl\xE9USB=Non\r\n", true},
        {"an empty value is a key", "[MajKRV]\r\nTitre=\r\n", true},
        {"names case-blind", "[majkrv]\r\nk=1\r\n", true},
        {"no such section", "[Autre]\r\nk=1\r\n", false},
        {"an empty section", "[MajKRV]\r\n; rien\r\n[Autre]\r\nk=1\r\n", false},
        {"keys before any section", "k=1\r\n[MajKRV]\r\n", false},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ini::sectionHasKeys(file(c.bytes), "MajKRV"), c.expected);
    }
    EXPECT_FALSE(ini::sectionHasKeys(dir.filePath("missing.ini"), "MajKRV"));
}

TEST_F(IniRead, IntRules) {
    // The default serves only for an absent key. A value that is there but starts with no number
    // gives 0, as "abc" does with a default of 5, and "12abc" stops at the first letter and gives
    // 12.
    const struct {
        const char* value; // nullptr: key absent
        int defaultValue;
        int expected;
    } cases[] = {
        {"12abc", 5, 12},  {"abc", 5, 0}, {nullptr, 7, 7}, {"-5", 0, -5}, {"+3", 0, 3},
        {"  42  ", 0, 42}, {"1 2", 0, 1}, {"\"9\"", 0, 9}, {"-", 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // For nullptr the section is still written, so that only the key is missing.
        const QByteArray body =
            c.value ? QByteArray("[A]\r\nk=") + c.value + "\r\n" : QByteArray("[A]\r\n");
        EXPECT_EQ(ini::readInt(file(body), "A", "k", c.defaultValue), c.expected);
    }
}

TEST_F(IniRead, HasKeyTellsEmptyFromAbsent) {
    const QString path = file("[A]\r\nempty=\r\n");
    // readString gives "" for an empty value, which a caller could not tell from an empty default;
    // hasKey can.
    EXPECT_TRUE(ini::hasKey(path, "a", "EMPTY"));
    EXPECT_FALSE(ini::hasKey(path, "A", "other"));
    EXPECT_FALSE(ini::hasKey(dir.filePath("missing.ini"), "A", "empty"));
}

TEST_F(IniRead, UnusableFilesGiveTheDefault) {
    QDir(dir.path()).mkdir("folder.ini");
    // The link's target is never made, so opening the link fails although its name is in the
    // folder.
    QFile::link(dir.filePath("nowhere"), dir.filePath("dangling.ini"));
    for (const char* name : {"missing.ini", "folder.ini", "dangling.ini"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        EXPECT_EQ(ini::readString(path, "A", "k", "def"), "def");
        EXPECT_EQ(ini::readInt(path, "A", "k", 3), 3);
    }
}

TEST_F(IniRead, LargeFilesAndLongLines) {
    // 10 MB of one line without a line break, then a key: read, not refused, not slow.
    QByteArray big = "[A]\r\njunk=" + QByteArray(10 * 1024 * 1024, 'j') + "\r\nk=after\r\n";
    // The section goes on after the long line. Its size stays under what the Linux layer accepts;
    // ini_linux_test.cpp has 33 MiB refused.
    EXPECT_EQ(ini::readString(file(big), "A", "k", "def"), "after");
    QByteArray longLine = "[A]\r\nlong=" + QByteArray(100000, 'L') + "\r\nk=next\r\n";
    const QString path = file(longLine);
    // What lies past the 254 characters is dropped, not taken for another line, so the next key is
    // still found.
    EXPECT_EQ(ini::readString(path, "A", "long"), QString(254, u'L'));
    EXPECT_EQ(ini::readString(path, "A", "k"), "next");
}

TEST_F(IniRead, UnreadableFileGivesTheDefault) {
    const QString path = file("[A]\r\nk=1\r\n");
    QFile::setPermissions(path, QFileDevice::Permissions());
    // Opening the file is the real test of the permissions: root reads it whatever its mode, and
    // would then get "1" instead of the default.
    if (QFile(path).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "permissions do not apply to this user (root)";
    EXPECT_EQ(ini::readString(path, "A", "k", "def"), "def");
}
