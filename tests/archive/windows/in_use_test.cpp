// Files of the installation that another program holds: the system refuses to let them go, and
// the extraction puts everything back.
#include "extraction.h"
#include "files.h"
#include "fixtures.h"
#include "result_codes.h"
#include "staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

using fixtures::readFile;
using fixtures::snapshot;
using fixtures::writeFile;

namespace {

class InUse : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dest = root.filePath(QStringLiteral("dest"));
    QString orba = dest + QStringLiteral("/Program Files/ORBA/");
    QString archive = root.filePath(QStringLiteral("maj.zip"));

    void SetUp() override {
        writeFile(orba + "orba.exe", "ancien exe");
        writeFile(orba + "aide.txt", "ancienne aide");
        const QString work = root.filePath(QStringLiteral("work"));
        writeFile(work + "/Program Files/ORBA/aide.txt", "nouvelle aide");
        writeFile(work + "/Program Files/ORBA/nouveau.txt", "nouveau");
        writeFile(work + "/Program Files/ORBA/orba.exe", "nouvel exe");
        fixtures::zipWithPassword(work, {"Program Files"}, archive, std::nullopt);
        QDir(work).removeRecursively();
    }

    // A handle on the file, shared only as given, for the life of the result.
    struct Held {
        HANDLE h;
        ~Held() {
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    };
    Held hold(const QString& path, DWORD share) {
        const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        Held held{CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
        EXPECT_NE(held.h, INVALID_HANDLE_VALUE);
        return held;
    }
};

} // namespace

TEST_F(InUse, AFileHeldWithoutSharingIsAFileAccessFailureWithEverythingPutBack) {
    // Shared for reading only, as a program holds its own image: no writer, no rename.
    for (const DWORD share :
         {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
        SCOPED_TRACE(share);
        const auto before = snapshot(root.path());
        {
            const Held held = hold(orba + "orba.exe", share);
            EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::FileAccess);
        }
        EXPECT_EQ(snapshot(root.path()), before)
            << "the file replaced before it is back and the new one is gone";
    }
}

TEST_F(InUse, AReaderThatSharesEverythingDoesNotStopTheUpdate) {
    const Held held =
        hold(orba + "orba.exe", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);
    EXPECT_EQ(readFile(orba + "orba.exe"), "nouvel exe");
    EXPECT_EQ(readFile(orba + "nouveau.txt"), "nouveau");
}

TEST_F(InUse, AReadOnlyFileIsReplacedLikeAnother) {
    const std::wstring name = QDir::toNativeSeparators(orba + "aide.txt").toStdWString();
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);
    EXPECT_EQ(readFile(orba + "aide.txt"), "nouvelle aide");
}

TEST_F(InUse, ARunningProgramIsNotReplaced) {
    // A program of the tests, copied over orba.exe and started: its image is in use.
    const QString exe = orba + "orba.exe";
    ASSERT_TRUE(QFile::remove(exe));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MAJKRV_HOLD_FILE), exe));
    writeFile(root.filePath("tenu.txt"), "x");
    const QString release = root.filePath("fin");
    std::wstring line =
        (QStringLiteral("\"") + QDir::toNativeSeparators(exe) + QStringLiteral("\" \"") +
         QDir::toNativeSeparators(root.filePath("tenu.txt")) + QStringLiteral("\" \"") +
         QDir::toNativeSeparators(release) + QStringLiteral("\""))
            .toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    for (int i = 0; i < 100 && !QFileInfo::exists(release + ".held"); ++i)
        Sleep(100);
    ASSERT_TRUE(QFileInfo::exists(release + ".held")) << "the program did not start";
    const QByteArray running = readFile(exe);
    const auto before = snapshot(dest);

    EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::FileAccess);

    writeFile(release, "");
    WaitForSingleObject(process.hProcess, 20000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(snapshot(dest), before);
    EXPECT_EQ(readFile(exe), running);
}

// An image of this very process (a library it loaded from the installation, as MajKRV loads its
// own): the system lets it be renamed, not written or deleted, so the update sets it aside beside
// its place and installs the new one; once the image is no longer in use, a later start removes
// what was set aside.
TEST_F(InUse, AnImageOfThisProcessIsSetAsideAndReplaced) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const QString bin = QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(self))).path();
    // Under a name of its own, so that the loader does not take the library already loaded.
    const QString dll = orba + "image.dll";
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/zlib1.dll"), dll));
    const HMODULE module = LoadLibraryW(QDir::toNativeSeparators(dll).toStdWString().c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(platform::files::inUse(dll));
    ASSERT_TRUE(platform::files::isOwnImage(dll));
    EXPECT_FALSE(platform::files::isOwnImage(orba + "orba.exe"));

    const QString work = root.filePath(QStringLiteral("work-image"));
    writeFile(work + "/Program Files/ORBA/image.dll", "nouvelle image");
    writeFile(work + "/Program Files/ORBA/orba.exe", "nouvel exe");
    const QString update = root.filePath(QStringLiteral("image.zip"));
    fixtures::zipWithPassword(work, {"Program Files"}, update, std::nullopt);

    EXPECT_EQ(archive::extractAll(update, dest, std::nullopt), zipresult::Ok);
    EXPECT_EQ(readFile(dll), "nouvelle image");
    EXPECT_EQ(readFile(orba + "orba.exe"), "nouvel exe");
    EXPECT_TRUE(QFileInfo::exists(dll + ".majkrv-ancien")) << "the running image was not set aside";
    EXPECT_EQ(fixtures::stagingFolders(dest), QStringList{});

    FreeLibrary(module);
    archive::removeSetAside(QDir::cleanPath(orba));
    EXPECT_FALSE(QFileInfo::exists(dll + ".majkrv-ancien"));
    EXPECT_EQ(readFile(dll), "nouvelle image");
}
