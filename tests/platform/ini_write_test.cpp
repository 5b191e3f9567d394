// Writing INI files: what a write gives on every system (linux/ini_linux_test.cpp has what the
// Linux layer keeps of the rest of a file; on Windows that is the system's function's business).
#include "ini_cases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ini = platform::ini;

// Checks writeString by the exact bytes it leaves in the file, by reading its values back, and by
// the paths where it must fail. The table rows run through checkWrite, each in a new folder, which
// must hold nothing but the INI file afterwards.
TEST(IniWrite, ChangesOnlyWhatItMust) {
    // The c of TélécharAuto is spelled \x63 because a plain c after \xE9 would be taken as one
    // more hex digit. In the line break row CR and LF each become a blank, hence the two between a
    // and b.
    const WriteCase cases[] = {
        {"value replaced, CRLF", "[A]\r\nk=1\r\nj=2\r\n", "A", "k", "22", "[A]\r\nk=22\r\nj=2\r\n"},
        {"empty value", "[A]\r\nk=1\r\n", "A", "k", "", "[A]\r\nk=\r\n"},
        {"section added", "[A]\r\nk=1\r\n", "B", "j", "2", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n"},
        {"file created", std::nullopt, "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"empty file", QByteArray(), "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"accented names in the code page", std::nullopt, "Paramétrage", "TélécharAuto", "1",
         "[Param\xE9trage]\r\nT\xE9l\xE9\x63harAuto=1\r\n"},
        {"other bytes of a 1252 file kept", "[A]\r\nx=\xE9\xFF\r\nk=1\r\n", "A", "k", "5 €",
         "[A]\r\nx=\xE9\xFF\r\nk=5 \x80\r\n"},
        {"outside the code page", "[A]\r\n", "A", "k", "Ω", "[A]\r\nk=?\r\n"},
        {"UTF-8 with BOM stays UTF-8", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n", "A", "k", "è",
         "\xEF\xBB\xBF[A]\r\nk=\xC3\xA8\r\n"},
        {"line breaks stay inside the value", "[A]\r\n", "A", "k", "a\r\nb=c",
         "[A]\r\nk=a  b=c\r\n"},
        {"value cut at NUL", "[A]\r\n", "A", "k", QString("ab") + QChar(0) + "cd",
         "[A]\r\nk=ab\r\n"},
        {"first of duplicate sections", "[A]\r\nk=1\r\n[A]\r\nk=2\r\n", "A", "k", "3",
         "[A]\r\nk=3\r\n[A]\r\nk=2\r\n"},
    };
    for (const WriteCase& c : cases)
        checkWrite(c);
}

TEST(IniWrite, WhatIsWrittenReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vz.ini");
    // Reading drops the outer blanks before it cuts: 254 é come back, where cutting first would
    // leave 252 after the two leading blanks.
    const QString value = "  " + QString(300, u'é') + "  ";
    ASSERT_TRUE(ini::writeString(path, "Proxy", "txt-0", value));
    ASSERT_TRUE(ini::writeString(path, "Proxy", "chk", "1"));
    EXPECT_EQ(ini::readString(path, "proxy", "TXT-0"), QString(254, u'é'));
    EXPECT_EQ(ini::readInt(path, "Proxy", "chk"), 1);
}

TEST(IniWrite, FailsWithoutHarm) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder.ini");
    EXPECT_FALSE(ini::writeString(dir.filePath("folder.ini"), "A", "k", "1"));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.ini")).isDir());
    EXPECT_FALSE(ini::writeString(dir.filePath("no/such/folder/vz.ini"), "A", "k", "1"));
    // A failed write must not leave even the first of the missing parent folders behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("no")));
}
