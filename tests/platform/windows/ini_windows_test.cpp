// The INI files through the system's functions: what the layer adds at their edge.
#include "ini.h"
#include "test_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <windows.h>

namespace ini = platform::ini;

// The Windows profile functions look for a name without a path in the Windows folder, so the layer
// has to complete it from the current folder first.
TEST(WindowsIni, ARelativeNameIsTheCurrentFoldersNotTheWindowsFolders) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeCp1252File(dir.filePath("lancement.ini"), "[MajKRV]\nTitre=Korvane ici\n"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(ini::readString("lancement.ini", "MajKRV", "Titre"), "Korvane ici");
    EXPECT_TRUE(ini::writeString("vz.ini", "Proxy", "chk", "1"));
    // Restored before the check, which then shows by full path where vz.ini was written. Windows
    // also does not remove a folder that is a process's current one.
    QDir::setCurrent(old);
    EXPECT_EQ(ini::readInt(dir.filePath("vz.ini"), "Proxy", "chk"), 1);
}

TEST(WindowsIni, FoldersTheCodePageCannotSpell) {
    QTemporaryDir dir;
    // Greek and CJK letters: no Windows-1252 form, the file is reached by its short name.
    const QString folder = dir.filePath(QStringLiteral("Ωμέγα 日本"));
    ASSERT_TRUE(writeCp1252File(folder + "/vz.ini", "[Paramétrage]\nMajAuto=1\n"));
    EXPECT_EQ(ini::readInt(folder + "/vz.ini", "Paramétrage", "MajAuto"), 1);
    EXPECT_TRUE(ini::writeString(folder + "/vz.ini", "Paramétrage", "TélécharAuto", "1"));
    EXPECT_EQ(ini::readString(folder + "/vz.ini", "Paramétrage", "TélécharAuto"), "1");
    // The key is stored in Windows-1252, E9 for é. The c is written \x63 because a hex escape
    // takes every hex digit that follows: \xE9c would be one number.
    EXPECT_TRUE(readFileBytes(folder + "/vz.ini").contains("T\xE9l\xE9\x63harAuto=1"));
}

TEST(WindowsIni, PresentEmptyAndAbsentKeysAreToldApart) {
    QTemporaryDir dir;
    const QString f = dir.filePath("f.ini");
    // Values a lookup could mistake for no key: nothing at all, or a lone control character equal
    // to a default used to detect absence. VIDE shows that case does not count.
    ASSERT_TRUE(writeBytesFile(f, "[A]\r\nvide=\r\nun=\x01\r\ndeux=\x02\r\n"));
    for (const char* key : {"vide", "un", "deux", "VIDE"})
        EXPECT_TRUE(ini::hasKey(f, "A", key)) << key;
    EXPECT_FALSE(ini::hasKey(f, "A", "absent"));
    EXPECT_FALSE(ini::hasKey(f, "B", "vide"));
}

TEST(WindowsIni, AFileAnotherProgramHoldsWithoutSharingGivesTheDefaults) {
    QTemporaryDir dir;
    const QString f = dir.filePath("vz.ini");
    ASSERT_TRUE(writeBytesFile(f, "[A]\r\nk=1\r\n"));
    const std::wstring name = QDir::toNativeSeparators(f).toStdWString();
    // Share mode 0 refuses other opens until CloseHandle, so both reads fall back on the default
    // they were given and the write returns false.
    const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ini::readString(f, "A", "k", "def"), "def");
    EXPECT_EQ(ini::readInt(f, "A", "k", 3), 3);
    EXPECT_FALSE(ini::writeString(f, "A", "k", "2"));
    CloseHandle(held);
    EXPECT_EQ(ini::readString(f, "A", "k", "def"), "1");
    EXPECT_EQ(readFileBytes(f), "[A]\r\nk=1\r\n");
}
