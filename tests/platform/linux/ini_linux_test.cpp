// The INI rules of the Linux layer alone. On Windows the system's own functions decide: they read
// a file without byte order mark in the code page, read files of any size, and rewrite a changed
// file in their own way (wine's rewrites it whole, with CRLF line endings; its case-blind
// matching covers ASCII letters only).
#include "../ini_cases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ini = platform::ini;

TEST(IniLinux, ReadRules) {
    const ReadCase cases[] = {
        {"accented key", "[MajKRV]\r\nCl\xE9USB=Oui\r\n", "MajKRV", "CLÉUSB", "d", "Oui"},
        {"accented section", "[PARAM\xC9TRAGE]\r\nMajAuto=1\r\n", "Paramétrage", "MajAuto", "d",
         "1"},
        {"UTF-8 accented key", "[MajKRV]\nCl\xC3\xA9USB=Non\n", "MajKRV", "CLÉUSB", "", "Non"},
        {"U+FEFF starting a value is kept", "[A]\nk=\xEF\xBB\xBFx\n", "A", "k", "",
         QChar(0xFEFF) + QStringLiteral("x")},
    };
    for (const ReadCase& c : cases)
        checkRead(c);
}

TEST(IniLinux, FilesBeyondTheLimitAreRefused) {
    QTemporaryDir dir;
    // Beyond the size the layer accepts: refused, even though the key is there.
    const QString path = dir.filePath("huge.ini");
    ASSERT_TRUE(writeBytesFile(path, "[A]\r\nk=found\r\n" + QByteArray(33 * 1024 * 1024, 'x')));
    EXPECT_EQ(ini::readString(path, "A", "k", "def"), "def");
    EXPECT_EQ(ini::readInt(path, "A", "k", 3), 3);
}

TEST(IniPaths, WindowsPathsGoThroughTheWineDrive) {
    WineDrive drive;
    ASSERT_TRUE(writeCp1252File(drive.root() + "/ORBA/VersionClé.txt",
                                "[Version]\nCléUSB=3 du 01/02/2024\n"));
    EXPECT_EQ(ini::readString(drive.windowsPath("ORBA\\VersionClé.txt"), "Version", "CléUSB"),
              "3 du 01/02/2024");
    // Windows names are case-blind.
    EXPECT_EQ(ini::readString(drive.windowsPath("orba\\VERSIONCLÉ.TXT"), "Version", "CléUSB"),
              "3 du 01/02/2024");
}

TEST(IniLinux, AWriteKeepsEveryOtherByte) {
    const WriteCase cases[] = {
        {"value replaced, LF", "[A]\nk=1\nj=2\n", "A", "k", "22", "[A]\nk=22\nj=2\n"},
        {"key spelling and spacing kept", "[a]\r\n  K = 1 ; x\r\n", "A", "k", "5",
         "[a]\r\n  K = 5\r\n"},
        {"key added after the section's last line", "[A]\r\nk=1\r\n\r\n[B]\r\nm=1\r\n", "A", "j",
         "2", "[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nm=1\r\n"},
        {"key added after a comment", "[A]\n;note\n\n", "A", "j", "2", "[A]\n;note\nj=2\n\n"},
        {"key added at an unterminated end", "[A]\r\nk=1", "A", "j", "2", "[A]\r\nk=1\r\nj=2"},
        {"key added after a last line ending in a lone CR", "[A]\r\nk=1\r", "A", "j", "2",
         "[A]\r\nk=1\r\r\nj=2"},
        {"section added after an unterminated end", "[A]\nk=1", "B", "j", "2",
         "[A]\nk=1\n[B]\nj=2\n"},
        {"names case-blind", "[PARAM\xC9TRAGE]\r\nmajauto=0\r\n", "Paramétrage", "MajAuto", "1",
         "[PARAM\xC9TRAGE]\r\nmajauto=1\r\n"},
        {"UTF-8 without BOM stays UTF-8", "[A]\nk=\xC3\xA9\n", "A", "j", "€",
         "[A]\nk=\xC3\xA9\nj=\xE2\x82\xAC\n"},
        {"NUL elsewhere kept", QByteArray("[A]\r\nz=a\0b\r\nk=1\r\n", 17), "A", "k", "2",
         QByteArray("[A]\r\nz=a\0b\r\nk=2\r\n", 17)},
        {"lines without = left alone", "[A]\r\nk\r\n", "A", "k", "1", "[A]\r\nk\r\nk=1\r\n"},
    };
    for (const WriteCase& c : cases)
        checkWrite(c);
}

TEST(IniWrite, ThroughALinkTheTargetChanges) {
    QTemporaryDir dir;
    const QString target = dir.filePath("real.ini");
    const QString link = dir.filePath("link.ini");
    ASSERT_TRUE(writeBytesFile(target, "[A]\r\nk=1\r\n"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(ini::writeString(link, "A", "k", "2"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFileBytes(target), "[A]\r\nk=2\r\n");
}

TEST(IniWrite, KeepsThePermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vz.ini");
    ASSERT_TRUE(writeBytesFile(path, "[A]\r\nk=1\r\n"));
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QFile::setPermissions(path, mode);
    ASSERT_TRUE(ini::writeString(path, "A", "k", "2"));
    // Owner, group and others; the "user" bits only repeat the owner's for whoever runs the test.
    EXPECT_EQ(QFile::permissions(path) & QFileDevice::Permissions(0x7077), mode);
}

TEST(IniWrite, WindowsPathOnTheWineDrive) {
    WineDrive drive;
    ASSERT_TRUE(QDir().mkpath(drive.root() + "/Prog"));
    EXPECT_TRUE(ini::writeString(drive.windowsPath("PROG\\vz.ini"), "Paramétrage", "MajAuto", "1"));
    EXPECT_EQ(readFileBytes(drive.root() + "/Prog/vz.ini"), "[Param\xE9trage]\r\nMajAuto=1\r\n");
}
