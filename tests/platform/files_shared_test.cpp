// What both systems' forms of the files the update must be sure of do alike.
#include "files.h"
#include "runtime_error.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace files = platform::files;

namespace {

TEST(ReadFile, GrowingAfterOpeningAddsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("majkrv.zip");
    ASSERT_TRUE(writeBytesFile(path, "abc"));
    const auto file = files::ReadFile::open(path);
    // Opening a second handle for appending must succeed while the reader is open, so the reader
    // may not shut out writers.
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::Append));
    more.write("def");
    // Closing writes out QFile's buffer, so six bytes are in the file before the reader is asked
    // for its size, which must still be the three found at opening.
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
    // Hidden entries are listed too, so a temporary file left under a dotted name would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"liste"});
    // A missing parent folder is an error, not something to create on the way.
    EXPECT_EQ(runtimeErrorOf([&] { files::writeDurably(dir.filePath("absent/liste"), "x"); }),
              platform::err::PathFileAccess);
}

// Given piece by piece, the file is their concatenation; a producer that fails half-way leaves
// the old file whole and nothing beside it.
TEST(WriteDurably, PiecesMakeOneFileAndAFailingProducerChangesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("plan");
    const QList<QByteArray> pieces{"un\n", QByteArray(300000, 'x'), "trois\n"};
    qsizetype given = 0;
    // An empty view ends the file. Each view points into pieces, which outlives the call, so
    // nothing dangles while it is written.
    files::writeDurably(path, [&]() -> QByteArrayView {
        return given < pieces.size() ? QByteArrayView(pieces[given++]) : QByteArrayView();
    });
    EXPECT_EQ(readFileBytes(path), pieces.join());

    given = 0;
    EXPECT_THROW(files::writeDurably(path,
                                     [&]() -> QByteArrayView {
                                         // The first call hands over "un\n" and the second throws,
                                         // so the failure comes with part of the new content
                                         // already given. The exception must reach the caller as
                                         // it was thrown.
                                         if (given++ == 1)
                                             throw std::bad_alloc();
                                         return pieces[0];
                                     }),
                 std::bad_alloc);
    // Writing in place would have left the old content cut short or overwritten here.
    EXPECT_EQ(readFileBytes(path), pieces.join());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"plan"});
}
// A file written through its handle, as the extraction writes: made only where nothing is, its
// bytes whole and its date as given once closed, then durable by its path too.
TEST(WriteFile, NewOnlyWholeAndDatedOnceClosed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nouveau.bin");
    auto file = files::WriteFile::create(path);
    file->write("abc", 3);
    file->write("def", 3);
    file->startFlush();
    // The date is set after the last write, since a later write would move the modification time
    // to the present.
    file->setAttributes(0755, std::nullopt, 1139313600); // 2006-02-07 12:00 UTC
    file->flush();
    file->close();
    file.reset();
    EXPECT_EQ(readFileBytes(path), "abcdef");
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1139313600);
    EXPECT_EQ(files::statusOf(path).kind, files::Kind::File);
    EXPECT_EQ(files::statusOf(dir.path()).kind, files::Kind::Folder);
    EXPECT_EQ(files::statusOf(dir.filePath("absent")).kind, files::Kind::Missing);

    EXPECT_EQ(runtimeErrorOf([&] { files::WriteFile::create(path); }),
              platform::err::PathFileAccess);
    EXPECT_EQ(readFileBytes(path), "abcdef") << "what was there stays";
    EXPECT_EQ(runtimeErrorOf([&] { files::WriteFile::create(dir.filePath("absent/f")); }),
              platform::err::PathFileAccess);
    EXPECT_EQ(runtimeErrorOf([&] { files::flushFile(path); }), 0);
    EXPECT_EQ(runtimeErrorOf([&] { files::flushFile(dir.filePath("absent")); }),
              platform::err::PathFileAccess);
}

TEST(RenameNoReplace, MovesOnlyWhereNothingIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("a"), "a"));
    ASSERT_TRUE(writeBytesFile(dir.filePath("b"), "b"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("vide"));
    QStringList taken{"b", "vide"};
    // QFile::link makes a shortcut file on Windows rather than a symbolic link, so this case is
    // left out there. QFile::exists answers false for a dangling link, so a check made that way
    // before the move would take the name for free.
    if (QSysInfo::productType() != QLatin1String("windows")) { // a dangling symbolic link
        ASSERT_TRUE(QFile::link(dir.filePath("absent"), dir.filePath("lien")));
        taken << "lien";
    }
    for (const QString& name : taken) {
        // A taken name is reported by false, not by an exception, and the source must stay where
        // it was. A plain POSIX rename() would replace the file b and the link.
        EXPECT_FALSE(files::renameNoReplace(dir.filePath("a"), dir.filePath(name)))
            << name.toStdString();
        EXPECT_EQ(readFileBytes(dir.filePath("a")), "a");
    }
    EXPECT_EQ(readFileBytes(dir.filePath("b")), "b");
    EXPECT_TRUE(files::renameNoReplace(dir.filePath("a"), dir.filePath("c")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a")));
    EXPECT_EQ(readFileBytes(dir.filePath("c")), "a");
    // A folder moves whole.
    ASSERT_TRUE(writeBytesFile(dir.filePath("vide/f"), "f"));
    EXPECT_TRUE(files::renameNoReplace(dir.filePath("vide"), dir.filePath("plein")));
    EXPECT_EQ(readFileBytes(dir.filePath("plein/f")), "f");
    // A missing source gives false as well, so the result alone does not tell it from a taken
    // name.
    EXPECT_FALSE(files::renameNoReplace(dir.filePath("absent"), dir.filePath("x")));
}

} // namespace
