// What both systems' forms of the files the update must be sure of do alike.
#include "files.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace files = platform::files;

namespace {

QByteArray readAll(const files::ReadFile& file) {
    QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
    return file.readAt(0, bytes.data(), size_t(bytes.size())) == qint64(bytes.size())
               ? bytes
               : QByteArray();
}

TEST(ReadFile, GrowingAfterOpeningAddsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("majkrv.zip");
    ASSERT_TRUE(writeBytesFile(path, "abc"));
    const auto file = files::ReadFile::open(path);
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::Append));
    more.write("def");
    more.close();
    EXPECT_EQ(file->size(), 3u);
    EXPECT_EQ(readAll(*file), "abc");
}

TEST(WriteDurably, ReplacesWholeAndLeavesNothingBeside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("liste");
    files::writeDurably(path, "un\n");
    files::writeDurably(path, "deux\n");
    EXPECT_EQ(readFileBytes(path), "deux\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"liste"});
    EXPECT_EQ(runtimeErrorOf([&] { files::writeDurably(dir.filePath("absent/liste"), "x"); }),
              platform::err::PathFileAccess);
}

} // namespace
