// The file-system calls of the Windows side: replacing by rename, files held by others, dates,
// private files.
#include "files.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <windows.h>

namespace files = platform::files;

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A handle on the file shared only as given, for the life of the object.
struct Held {
    HANDLE h;
    Held(const QString& path, DWORD share)
        : h(CreateFileW(native(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

TEST(WindowsFiles, RenameReplacesAFileInOneStep) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
    ASSERT_TRUE(writeBytesFile(a, "nouveau"));
    ASSERT_TRUE(writeBytesFile(b, "ancien"));
    EXPECT_TRUE(files::rename(a, b));
    EXPECT_EQ(readFileBytes(b), "nouveau");
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(files::rename(a, b)) << "nothing to rename";
}

TEST(WindowsFiles, WhoHoldsAFileDecidesWhetherItCanBeReplaced) {
    QTemporaryDir dir;
    const QString f = dir.filePath("orba.exe");
    ASSERT_TRUE(writeBytesFile(f, "exe"));
    EXPECT_FALSE(files::inUse(f));
    EXPECT_FALSE(files::inUse(dir.filePath("absent.exe")));
    const struct {
        DWORD share;
        bool inUse;
    } cases[] = {
        {0, true},
        {FILE_SHARE_READ, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {FILE_SHARE_READ | FILE_SHARE_DELETE, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        const Held held(f, c.share);
        ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(files::inUse(f), c.inUse);
    }
}

TEST(WindowsFiles, DatesAreSetWithoutWriteAccess) {
    QTemporaryDir dir;
    const QString f = dir.filePath("orba.bak");
    ASSERT_TRUE(writeBytesFile(f, "sauvegarde"));
    ASSERT_TRUE(SetFileAttributesW(native(f).c_str(), FILE_ATTRIBUTE_READONLY));
    const QDateTime date(QDate(2006, 3, 4), QTime(5, 6, 7));
    EXPECT_TRUE(files::setModified(f, date));
    EXPECT_EQ(QFileInfo(f).lastModified(), date);
    EXPECT_FALSE(files::setModified(dir.filePath("absent"), date));
    SetFileAttributesW(native(f).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, APrivateFileIsNewOrNothing) {
    QTemporaryDir dir;
    const QString f = dir.filePath("majkrv.key");
    EXPECT_TRUE(files::createPrivateFile(f, "secret\n"));
    EXPECT_EQ(readFileBytes(f), "secret\n");
    EXPECT_FALSE(files::createPrivateFile(f, "autre\n")) << "never over an existing file";
    EXPECT_EQ(readFileBytes(f), "secret\n");
    EXPECT_FALSE(files::createPrivateFile(dir.filePath("absent/majkrv.key"), "x"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("absent")));
}

TEST(WindowsFiles, KindsAndTheFlushOfAFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("sous/f.txt"), "f"));
    EXPECT_EQ(files::kindOf(dir.filePath("sous")), files::Kind::Folder);
    EXPECT_EQ(files::kindOf(dir.filePath("sous/f.txt")), files::Kind::File);
    EXPECT_EQ(files::kindOf(dir.filePath("absent")), files::Kind::Missing);
    EXPECT_EQ(files::kindOf(dir.filePath("absent/x")), files::Kind::Missing);
    EXPECT_EQ(runtimeErrorOf([&] { files::syncFileSystem(dir.path()); }), 0);
    EXPECT_TRUE(files::canCreateIn(dir.path()));
    EXPECT_FALSE(files::canCreateIn(dir.filePath("absent")));
}
