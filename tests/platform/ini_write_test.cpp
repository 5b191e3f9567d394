// Writing INI files: one line changed, every other byte kept, atomic replacement.
#include "ini.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ini = platform::ini;

namespace {

struct WriteCase {
    const char* name;
    std::optional<QByteArray> before; // nullopt: no file yet
    QString section;
    QString key;
    QString value;
    QByteArray after;
};

} // namespace

TEST(IniWrite, ChangesOnlyWhatItMust) {
    const WriteCase cases[] = {
        {"value replaced, CRLF", "[A]\r\nk=1\r\nj=2\r\n", "A", "k", "22", "[A]\r\nk=22\r\nj=2\r\n"},
        {"value replaced, LF", "[A]\nk=1\nj=2\n", "A", "k", "22", "[A]\nk=22\nj=2\n"},
        {"key spelling and spacing kept", "[a]\r\n  K = 1 ; x\r\n", "A", "k", "5", "[a]\r\n  K = 5\r\n"},
        {"empty value", "[A]\r\nk=1\r\n", "A", "k", "", "[A]\r\nk=\r\n"},
        {"key added after the section's last line", "[A]\r\nk=1\r\n\r\n[B]\r\nm=1\r\n", "A", "j", "2",
         "[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nm=1\r\n"},
        {"key added after a comment", "[A]\n;note\n\n", "A", "j", "2", "[A]\n;note\nj=2\n\n"},
        {"key added at an unterminated end", "[A]\r\nk=1", "A", "j", "2", "[A]\r\nk=1\r\nj=2"},
        {"key added after a last line ending in a lone CR", "[A]\r\nk=1\r", "A", "j", "2",
         "[A]\r\nk=1\r\r\nj=2"},
        {"section added", "[A]\r\nk=1\r\n", "B", "j", "2", "[A]\r\nk=1\r\n[B]\r\nj=2\r\n"},
        {"section added after an unterminated end", "[A]\nk=1", "B", "j", "2", "[A]\nk=1\n[B]\nj=2\n"},
        {"file created", std::nullopt, "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"empty file", QByteArray(), "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"accented names in the code page", std::nullopt, "Paramétrage", "TélécharAuto", "1",
         "[Param\xE9trage]\r\nT\xE9l\xE9\x63harAuto=1\r\n"},
        {"names case-blind", "[PARAM\xC9TRAGE]\r\nmajauto=0\r\n", "Paramétrage", "MajAuto", "1",
         "[PARAM\xC9TRAGE]\r\nmajauto=1\r\n"},
        {"other bytes of a 1252 file kept", "[A]\r\nx=\xE9\xFF\r\nk=1\r\n", "A", "k", "5 €",
         "[A]\r\nx=\xE9\xFF\r\nk=5 \x80\r\n"},
        {"outside the code page", "[A]\r\n", "A", "k", "Ω", "[A]\r\nk=?\r\n"},
        {"UTF-8 with BOM stays UTF-8", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n", "A", "k", "è",
         "\xEF\xBB\xBF[A]\r\nk=\xC3\xA8\r\n"},
        {"UTF-8 without BOM stays UTF-8", "[A]\nk=\xC3\xA9\n", "A", "j", "€", "[A]\nk=\xC3\xA9\nj=\xE2\x82\xAC\n"},
        {"line breaks stay inside the value", "[A]\r\n", "A", "k", "a\r\nb=c", "[A]\r\nk=a  b=c\r\n"},
        {"value cut at NUL", "[A]\r\n", "A", "k", QString("ab") + QChar(0) + "cd", "[A]\r\nk=ab\r\n"},
        {"NUL elsewhere kept", QByteArray("[A]\r\nz=a\0b\r\nk=1\r\n", 17), "A", "k", "2",
         QByteArray("[A]\r\nz=a\0b\r\nk=2\r\n", 17)},
        {"first of duplicate sections", "[A]\r\nk=1\r\n[A]\r\nk=2\r\n", "A", "k", "3", "[A]\r\nk=3\r\n[A]\r\nk=2\r\n"},
        {"lines without = left alone", "[A]\r\nk\r\n", "A", "k", "1", "[A]\r\nk\r\nk=1\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("vz.ini");
        if (c.before) {
            ASSERT_TRUE(writeBytesFile(path, *c.before));
        }
        EXPECT_TRUE(ini::writeString(path, c.section, c.key, c.value));
        EXPECT_EQ(readFileBytes(path), c.after);
        // Nothing left beside the file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"vz.ini"});
    }
}

TEST(IniWrite, WhatIsWrittenReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vz.ini");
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
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("no")));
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
