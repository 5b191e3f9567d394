// An extraction of some entries only, from an archive of which only those entries' bytes and the
// central directory are on disk, each staged file checked before the commit.
#include "archive_zip.h"
#include "extraction.h"
#include "files.h"
#include "fixtures.h"
#include "result_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

using fixtures::randomBytes;
using fixtures::readFile;
using fixtures::snapshot;
using fixtures::writeFile;

namespace {

// The last byte is outside ASCII and is no valid UTF-8 on its own, so the password must travel as
// raw bytes, without a text conversion.
const QByteArray Password("qW7rTz4Lp9!\x80");
const QString Orba = QStringLiteral("Program Files/ORBA/");

// The three paths describe the folders of the latest make() call; each call points them elsewhere
// and leaves the earlier folders alone.
class Selection : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dest, work, archive;
    const QDateTime oldDate{QDate(2004, 1, 1), QTime(1, 2, 3)};
    // The seconds are even because a ZIP's DOS time field counts in steps of two; an odd value
    // could come back changed. The old date never goes through the archive.
    const QDateTime newDate{QDate(2006, 3, 4), QTime(5, 6, 8)};

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        make(QStringLiteral("un"));
    }

    // An installation and its update, in a folder of their own under root.
    void make(const QString& base) {
        dest = root.filePath(base + QStringLiteral("/dest"));
        work = root.filePath(base + QStringLiteral("/work"));
        archive = root.filePath(base + QStringLiteral("/maj.zip"));
        writeFile(dest + "/" + Orba + "orba.exe", "ancien exe", oldDate, 0755);
        // The second argument selects the content: 1 and 2 are the installed files, 11 and 12
        // their updates. The tests call randomBytes again with the same pair to get the expected
        // bytes.
        writeFile(dest + "/" + Orba + "a.dat", randomBytes(90000, 1), oldDate);
        writeFile(dest + "/" + Orba + "b.dat", randomBytes(90000, 2), oldDate);
        writeFile(work + "/" + Orba + "orba.exe", "nouvel exe", newDate, 0644);
        writeFile(work + "/" + Orba + "a.dat", randomBytes(90000, 11), newDate);
        writeFile(work + "/" + Orba + "b.dat", randomBytes(90000, 12), newDate);
        // This file and its folder exist only in the update, so installing it also has to create
        // the folder.
        writeFile(work + "/" + Orba + "neuf/c.txt", "nouveau", newDate);
        fixtures::zipWithPassword(work, {"Program Files"}, archive, Password);
    }

    // A copy of the archive that holds only the chosen entries' bytes and everything from the
    // central directory on; zeros elsewhere, as a file written at the offsets of ranges is.
    QString sparseCopy(const QSet<QString>& only) {
        const auto whole = platform::files::ReadFile::open(archive);
        const archive::Directory directory = archive::readDirectory(*whole);
        const archive::Listing listing = archive::readListing(*whole);
        const QByteArray bytes = readFile(archive);
        // The copy keeps the full size, so the offsets recorded in the central directory still
        // point at the right places.
        QByteArray copy(bytes.size(), '\0');
        // An entry left out keeps zeros even where its local header was, so an extraction that
        // read it by mistake would find nothing usable.
        for (const archive::Entry& e : listing.entries)
            if (only.contains(e.path().toString()) && !e.directory)
                std::memcpy(copy.data() + e.localOffset, bytes.constData() + e.localOffset,
                            e.dataLimit - e.localOffset);
        // This part runs to the end of the file and so includes the records that close the
        // archive, without which the directory could not be located.
        std::memcpy(copy.data() + directory.offset, bytes.constData() + directory.offset,
                    size_t(bytes.size()) - directory.offset);
        const QString path = archive + QStringLiteral(".partiel");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(copy);
        return path;
    }
};

TEST_F(Selection, OnlyTheChosenEntriesAreInstalledTheOthersUntouched) {
    // The folder is named by itself, without a final slash. sparseCopy skips directories, so that
    // name adds no bytes to the copy and only goes into limits.only.
    const QSet<QString> only{Orba + "a.dat", Orba + "neuf/c.txt", Orba + "neuf"};
    archive::Limits limits;
    limits.only = only;

    ASSERT_EQ(archive::extractAll(sparseCopy(only), dest, Password, limits), zipresult::Ok);

    const QString orba = dest + "/" + Orba;
    EXPECT_EQ(readFile(orba + "a.dat"), randomBytes(90000, 11));
    EXPECT_EQ(QFileInfo(orba + "a.dat").lastModified(), newDate);
    EXPECT_EQ(readFile(orba + "neuf/c.txt"), "nouveau");
    // The copy holds zeros for orba.exe and b.dat, so their old content and date show that they
    // were left out, not rewritten.
    EXPECT_EQ(readFile(orba + "orba.exe"), "ancien exe");
    EXPECT_EQ(QFileInfo(orba + "orba.exe").lastModified(), oldDate);
    EXPECT_EQ(readFile(orba + "b.dat"), randomBytes(90000, 2));
    EXPECT_EQ(fixtures::stagingFolders(dest), QStringList{});
}

TEST_F(Selection, NothingChosenChangesNothing) {
    const auto before = snapshot(dest);
    archive::Limits limits;
    // An empty set selects no entry, and that still counts as a success. The copy then holds
    // nothing but the central directory and what follows it.
    limits.only = QSet<QString>{};

    EXPECT_EQ(archive::extractAll(sparseCopy({}), dest, Password, limits), zipresult::Ok);

    EXPECT_EQ(snapshot(dest), before);
}

TEST_F(Selection, EachStagedFileIsShownBeforeTheCommitAndCanBeRefused) {
    const QSet<QString> only{Orba + "orba.exe", Orba + "b.dat"};
    const struct {
        const char* name;
        const char* refused; // the file refused, or none
        int16_t result;
    } cases[] = {{"accepte", nullptr, zipresult::Ok}, {"refuse", "b.dat", zipresult::Rejected}};
    for (const auto& c : cases) {
        // Each case gets a fresh installation, since the accepted one changes dest.
        make(QString::fromUtf8(c.name));
        const auto before = snapshot(dest);
        std::mutex lock;
        std::map<QString, QByteArray> seen;
        archive::Limits limits;
        limits.only = only;
        limits.accept = [&](const archive::Entry& entry, const QString& staged) {
            // The lock guards the map in case the callback runs on several threads at once.
            std::lock_guard guard(lock);
            seen[entry.path().toString()] = readFile(staged);
            // With no refused name everything is accepted; otherwise only the entry with that full
            // path is turned down.
            return !c.refused || entry.path() != Orba + c.refused;
        };

        EXPECT_EQ(archive::extractAll(sparseCopy(only), dest, Password, limits), c.result);

        const std::map<QString, QByteArray> expected{{Orba + "b.dat", randomBytes(90000, 12)},
                                                     {Orba + "orba.exe", "nouvel exe"}};
        // A path that was not chosen makes at() throw, which fails the test as well.
        for (const auto& [path, content] : seen)
            EXPECT_EQ(content, expected.at(path)) << "a staged file holds its entry's content";
        // After a refusal the other file may never have been shown, so only the refused one is
        // required here.
        if (!c.refused)
            EXPECT_EQ(seen.size(), expected.size()) << "every staged file is shown";
        else
            EXPECT_TRUE(seen.count(Orba + c.refused));
        if (c.refused)
            EXPECT_EQ(snapshot(dest), before) << "a refused file leaves everything as it was";
        else
            EXPECT_EQ(readFile(dest + "/" + Orba + "b.dat"), randomBytes(90000, 12));
        // The staging folder must be gone after a refusal as well as after a success.
        EXPECT_EQ(fixtures::stagingFolders(dest), QStringList{});
    }
}

} // namespace
