// The central directory, read once and shared by the workers, reads every archive as libzip
// does: the same entries, names, sizes, methods and times, and the same refusals. Archives by
// Info-ZIP, by make_archive.py, and built byte by byte here for what neither writes (ZIP64,
// a NUL in a name, a Unicode path field, a forged end record, several disks).
#include "archive_zip.h"
#include "central_directory.h"
#include "files.h"
#include "fixtures.h"
#include "libzip_reference.h"
#include "result_codes.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <ctime>
#include <functional>
#include <optional>

using fixtures::randomBytes;
using fixtures::writeFile;

namespace {

// Low byte first, as ZIP stores its numbers: 0x031e is appended as 1e 03. Bits above the low
// sixteen are dropped.
void put16(QByteArray& b, uint32_t v) {
    b += char(v & 0xff);
    b += char((v >> 8) & 0xff);
}
void put32(QByteArray& b, uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void put64(QByteArray& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}

// One stored entry of an archive written byte by byte.
struct RawEntry {
    // The cases fill these fields by position, so changing their order changes what the brace
    // lists below mean.
    QByteArray name;
    QByteArray data = "contenu";
    uint16_t madeBy = 0x031e; // Unix
    uint16_t flags = 0;
    uint16_t method = 0;
    // DOS time, seconds halved: 0x6a43 is 13 h, 18 min and 3 * 2 s. The date 0x3c22 counts its
    // year from 1980: 30, 1, 2 is 2 January 2010.
    uint16_t time = 0x6a43;
    uint16_t date = 0x3c22;
    // The Unix mode sits in the high sixteen bits: a regular file, 0644.
    uint32_t attributes = 0100644u << 16;
    // Goes to the central record alone; the local header that build() writes has no extra field.
    QByteArray centralExtra = {};
    bool zip64 = false; // sizes and offset at their markers, the real ones in a ZIP64 field
};

struct RawArchive {
    std::vector<RawEntry> entries;
    QByteArray comment;
    bool zip64End = false;
    // Changes only the disk number in the end record; the entries still claim disk 0.
    uint16_t disk = 0;
};

// The length is taken from the data, so a field that lies about its length has to be written by
// hand.
QByteArray extraField(uint16_t id, const QByteArray& data) {
    QByteArray b;
    put16(b, id);
    put16(b, uint32_t(data.size()));
    return b + data;
}

// Lays out an archive in one pass: each local header and its data go to `out` while the matching
// central record gathers in `central`, which is appended after the last entry. The ZIP64 end
// record and its locator follow when asked for, then the ordinary end record and the comment. Data
// is written as given whatever `method` says, so both sizes are the same number.
QByteArray build(const RawArchive& a) {
    QByteArray out, central;
    for (const RawEntry& e : a.entries) {
        const uint32_t crc = uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        // Taken before the header is written: the central record must point at the header's first
        // byte.
        const uint64_t offset = uint64_t(out.size());
        put32(out, 0x04034b50);
        put16(out, e.zip64 ? 45 : 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, e.time);
        put16(out, e.date);
        put32(out, crc);
        // The real sizes, even for a ZIP64 entry: only the central record uses the markers.
        put32(out, uint32_t(e.data.size()));
        put32(out, uint32_t(e.data.size()));
        put16(out, uint32_t(e.name.size()));
        // No extra field here; localOffsets() counts on it.
        put16(out, 0);
        out += e.name + e.data;

        QByteArray extra;
        if (e.zip64) {
            QByteArray z;
            // The order is set by the format: size, compressed size, header offset. A value
            // belongs here only when its 32-bit field holds the marker, and below the three of
            // them do.
            put64(z, uint64_t(e.data.size()));
            put64(z, uint64_t(e.data.size()));
            put64(z, offset);
            extra = extraField(0x0001, z);
        }
        extra += e.centralExtra;
        put32(central, 0x02014b50);
        put16(central, e.madeBy);
        put16(central, e.zip64 ? 45 : 20);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, e.time);
        put16(central, e.date);
        put32(central, crc);
        put32(central, e.zip64 ? 0xffffffffu : uint32_t(e.data.size()));
        put32(central, e.zip64 ? 0xffffffffu : uint32_t(e.data.size()));
        put16(central, uint32_t(e.name.size()));
        put16(central, uint32_t(extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.attributes);
        put32(central, e.zip64 ? 0xffffffffu : uint32_t(offset));
        central += e.name + extra;
    }
    // Read before the directory is appended, since afterwards the size of `out` would give its
    // end.
    const uint64_t centralOffset = uint64_t(out.size());
    out += central;
    const uint64_t count = a.entries.size();
    if (a.zip64End) {
        const uint64_t record = uint64_t(out.size());
        put32(out, 0x06064b50);
        // The bytes that follow this size field: 2 + 2 + 4 + 4 for the versions and disks, then
        // four numbers of 8, which makes 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, uint64_t(central.size()));
        put64(out, centralOffset);
        // The locator, which a reader finds just before the ordinary end record and follows back
        // to the ZIP64 one.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, a.disk);
    put16(out, 0);
    // The markers send the reader to the ZIP64 record. Without them the count must fit in sixteen
    // bits; the largest case has 3000 entries.
    put16(out, a.zip64End ? 0xffff : uint32_t(count));
    put16(out, a.zip64End ? 0xffff : uint32_t(count));
    put32(out, a.zip64End ? 0xffffffffu : uint32_t(central.size()));
    put32(out, a.zip64End ? 0xffffffffu : uint32_t(centralOffset));
    put16(out, uint32_t(a.comment.size()));
    return out + a.comment;
}

// Brings libzip's methods down to the kinds the directory tells apart: the three AES strengths
// become one, and a method not listed is Unknown.
archive::Encryption encryptionOf(uint16_t libzipMethod) {
    switch (libzipMethod) {
    case ZIP_EM_NONE:
        return archive::Encryption::None;
    case ZIP_EM_TRAD_PKWARE:
        return archive::Encryption::ZipCrypto;
    case ZIP_EM_AES_128:
    case ZIP_EM_AES_192:
    case ZIP_EM_AES_256:
        return archive::Encryption::Aes;
    default:
        return archive::Encryption::Unknown;
    }
}

// Checks libzip's own answer against the case first, so that an archive which no longer shows its
// intended defect fails here instead of passing for another reason. Only then is our reading
// compared with libzip's, entry by entry when the archive is accepted.
void expectSameAsLibzip(const QString& path, int16_t result) {
    const reference::Directory expected = reference::libzipDirectory(path);
    ASSERT_EQ(expected.result, result) << "the archive is not the case it means to be";
    const archive::Directory read = archive::readDirectory(*platform::files::ReadFile::open(path));
    ASSERT_EQ(read.result, expected.result);
    if (expected.result != zipresult::Ok)
        return;
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(read.entries.size(), expected.entries.size());
    archive::LocalTimes times;
    for (size_t i = 0; i < read.entries.size(); ++i) {
        const archive::DirectoryEntry& got = read.entries[i];
        const reference::Entry& want = expected.entries[i];
        SCOPED_TRACE(want.name.toStdString());
        EXPECT_EQ(read.name(i).toString(), want.name);
        EXPECT_EQ(got.system, want.system);
        EXPECT_EQ(got.externalAttributes, want.attributes);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.compressedSize, want.compressedSize);
        EXPECT_EQ(got.crc, want.crc);
        EXPECT_EQ(got.method, want.method);
        EXPECT_EQ(got.encryption, encryptionOf(want.encryption));
        // `modified` is set when the directory gave an exact time; otherwise the DOS fields are
        // converted as local time. One converter serves the whole archive, so its reuse between
        // entries is tested too.
        EXPECT_EQ(got.modified.value_or(times.seconds(got.dosDate, got.dosTime)), want.modified);
    }
}

struct DirectoryCase {
    const char* name;
    // GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of
    // the structure.
    friend void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }
    // Writes the archive at the path; `work` is a scratch folder.
    std::function<void(const QString& archive, const QString& work)> make;
    int16_t result = zipresult::Ok; // libzip's
};

// Hands the path back so that a caller can write an archive and name it in one expression.
QString write(const QString& archive, const QByteArray& bytes) {
    writeFile(archive, bytes);
    return archive;
}

class SharedDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(SharedDirectory, ReadsTheArchiveAsLibzipDoes) {
    QTemporaryDir root;
    // Beside the work folder and not inside it, so the archive is never among the files being
    // packed.
    const QString archive = root.filePath(QStringLiteral("a.zip"));
    const QString work = root.filePath(QStringLiteral("w"));
    GetParam().make(archive, work);
    expectSameAsLibzip(archive, GetParam().result);
}

// The normal mode's default password in Windows-1252, where the euro sign is the byte 0x80.
const QByteArray kPassword("qW7rTz4Lp9!\x80");

INSTANTIATE_TEST_SUITE_P(
    Table, SharedDirectory,
    ::testing::Values(
        DirectoryCase{"infoZipEncryptedWithTimes",
                      [](const QString& a, const QString& w) {
                          // Random bytes hardly compress, and 70000 of them exceed what sixteen
                          // bits can count.
                          writeFile(w + "/ORBA/orba.exe", randomBytes(70000));
                          writeFile(w + QString::fromUtf8("/ORBA/données/é.txt"), "texte",
                                    QDateTime(QDate(2006, 3, 4), QTime(5, 6, 7)), 0750);
                          // An empty file, for an entry of size zero.
                          writeFile(w + "/ORBA/vide/.garde", "");
                          fixtures::zipWithPassword(w, {"ORBA"}, a, kPassword);
                      }},
        DirectoryCase{"infoZipPlainWithoutExtras",
                      [](const QString& a, const QString& w) {
                          // Sizes run from 100 to 399 bytes over seven folders, each file with its
                          // own seed, so an entry matched with its neighbour shows in its size or
                          // checksum.
                          for (int i = 0; i < 300; ++i)
                              writeFile(w + QStringLiteral("/ORBA/d%1/f%2").arg(i % 7).arg(i),
                                        randomBytes(100 + i, quint32(i)));
                          QProcess zip;
                          zip.setWorkingDirectory(w);
                          // -0 stores without compression and -X leaves out the extra fields, so
                          // the times can come only from the DOS fields.
                          zip.start("zip", {"-q", "-r", "-X", "-0", a, "ORBA"});
                          // A failure leaves this lambda only; the test body still goes on to the
                          // comparison.
                          ASSERT_TRUE(zip.waitForFinished());
                      }},
        DirectoryCase{
            "namesFlagsAndDates",
            [](const QString& a, const QString&) {
                // Names in several encodings, and dates outside the calendar that still fit their
                // DOS bits: month 13 in four, hour 25 in five, minute 61 in six. In CP437, "├⌐" is
                // the bytes c3 a9, which also read as "é" in UTF-8, so a reader that guesses the
                // encoding must guess as libzip does.
                fixtures::craftArchive(
                    a,
                    {QJsonObject{{"name", "Program Files\\ORBA\\w.txt"}, {"windows", true}},
                     QJsonObject{{"name", "Clé/été.txt"}, {"mode", 0600}},
                     QJsonObject{{"name", "Clé/été-dos.txt"}, {"cp437", true}, {"windows", true}},
                     QJsonObject{{"name", "Clé/├⌐.txt"}, {"cp437", true}},
                     QJsonObject{{"name", "dossier/"}},
                     QJsonObject{{"name", "mois-zero.txt"},
                                 {"date", QJsonArray{2001, 0, 0, 0, 0, 0}}},
                     QJsonObject{{"name", "hors-heure.txt"},
                                 {"date", QJsonArray{2001, 13, 31, 25, 61, 58}}},
                     QJsonObject{{"name", "lien"}, {"data", "/bin/sh"}, {"link", true}}});
            }},
        DirectoryCase{
            "rawNamesAndFields",
            [](const QString& a, const QString&) {
                QByteArray unicode;
                // The version byte that opens a Unicode path field.
                unicode += char(1);
                const QByteArray cp437Name("caf\x82.txt");
                QByteArray crc;
                // The field carries the checksum of the stored name it stands for. The first entry
                // below has the right one; the second has "zzzz", as if its name had been changed
                // without the field.
                put32(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(cp437Name.constData()),
                                          uInt(cp437Name.size()))));
                // The NTFS field: four reserved bytes, then tag 1 with 24 bytes for the
                // modification, access and creation times.
                QByteArray ntfs(4, '\0');
                put16(ntfs, 1);
                put16(ntfs, 24);
                // In steps of 100 ns since 1601: 13200000000 s, less the 11644473600 s up to 1970,
                // gives the Unix time 1555526400.
                put64(ntfs, 132000000000000000ULL);
                put64(ntfs, 0);
                put64(ntfs, 0);
                RawArchive r;
                // The first name states its length, 7, because the NUL would otherwise end it. The
                // two "utf8" names lack the UTF-8 flag and differ in their system, DOS then Unix.
                // The last entry alone has its sizes and offset in a ZIP64 field.
                r.entries = {
                    {QByteArray("a\0b.txt", 7)},
                    {cp437Name, "x", 0x0014, 0, 0, 0x6a43, 0x3c22, 0x20,
                     extraField(0x7075, unicode + crc + QByteArray("café.txt"))},
                    {QByteArray("caf\x82-2.txt"), "x", 0x0014, 0, 0, 0x6a43, 0x3c22, 0x20,
                     extraField(0x7075, unicode + QByteArray(4, 'z') + QByteArray("faux.txt"))},
                    {QByteArray("utf8-devine-\xc3\xa9.txt"), "x", 0x0014},
                    {QByteArray("utf8-unix-\xc3\xa9.txt")},
                    {QByteArray("ntfs.txt"), "x", 0x0a14, 0, 0, 0x6a43, 0x3c22, 0x20,
                     extraField(0x000a, ntfs)},
                    {QByteArray("zip64.bin"),
                     randomBytes(3000),
                     0x031e,
                     0,
                     0,
                     0x6a43,
                     0x3c22,
                     0100644u << 16,
                     {},
                     true}};
                // A search for the end record from the end of the file meets this signature first
                // and must go on to the real one.
                r.comment = QByteArray("PK\x05\x06 pas une fin");
                r.zip64End = true;
                write(a, build(r));
            }},
        DirectoryCase{"flaggedUtf8ThatIsNot",
                      [](const QString& a, const QString&) {
                          RawArchive r;
                          // Flag 0x800 declares the name to be UTF-8, where the byte 0xff never
                          // occurs.
                          r.entries = {{QByteArray("\xff.txt"), "x", 0x031e, 0x800}};
                          write(a, build(r));
                      },
                      zipresult::Damaged},
        DirectoryCase{
            "extraFieldOverrunsItsEntry",
            [](const QString& a, const QString&) {
                RawArchive r;
                QByteArray bad;
                put16(bad, 0x4242);
                // Announces 40 bytes where five follow, which extraField() could not write.
                put16(bad, 40);
                bad += "court";
                r.entries = {{"a.txt", "x", 0x031e, 0, 0, 0x6a43, 0x3c22, 0100644u << 16, bad}};
                write(a, build(r));
            },
            zipresult::Damaged},
        DirectoryCase{"severalDisks",
                      [](const QString& a, const QString&) {
                          RawArchive r;
                          r.entries = {{"a.txt"}};
                          r.disk = 1;
                          write(a, build(r));
                      },
                      zipresult::Unsupported},
        DirectoryCase{"truncatedEnd",
                      [](const QString& a, const QString&) {
                          RawArchive r;
                          r.entries = {{"a.txt"}, {"b.txt"}};
                          // The end record has 22 bytes; its signature survives the cut but its
                          // last ten bytes do not.
                          write(a, build(r).chopped(10));
                      },
                      zipresult::Damaged},
        DirectoryCase{"empty", [](const QString& a, const QString&) { write(a, {}); },
                      zipresult::Damaged},
        DirectoryCase{"notAZip",
                      [](const QString& a, const QString&) { write(a, "<html>404</html>"); },
                      zipresult::Damaged}),
    [](const auto& info) { return std::string(info.param.name); });

// DOS times are local times: converted once per hour of the calendar, they must still give
// mktime's own answer at every minute, across the changes of summer time, in zones whose
// changes are of an hour, of half an hour, or none.
TEST(LocalTimes, GiveMktimesAnswerAtEveryMinuteAroundTheChangesOfTime) {
    const QByteArray saved = qgetenv("TZ");
    // Tells a variable that was unset from one set to nothing, as the test must put back the same
    // state.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    for (const char* zone : {"Europe/Paris", "Australia/Lord_Howe", "America/Sao_Paulo", "UTC"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // Makes the C library take up the new zone before it is used.
        tzset();
        // A new converter for each zone, since what it has worked out for one zone is wrong in the
        // next.
        archive::LocalTimes times;
        // Days of changes in each of them, and an ordinary day.
        for (const auto& [year, month, day] : {std::tuple{2021, 3, 28},
                                               {2021, 10, 31},
                                               {2021, 4, 4},
                                               {2021, 10, 3},
                                               {2018, 11, 4},
                                               {2019, 2, 17},
                                               {2021, 6, 15}}) {
            // Seven bits of years since 1980, four of month, five of day: 28 March 2021 is 41, 3,
            // 28, or 0x527c.
            const uint16_t date = uint16_t(((year - 1980) << 9) | (month << 5) | day);
            for (int minute = 0; minute < 24 * 60; ++minute) {
                // The final 7 is the seconds halved, hence the 14 given to mktime below.
                const uint16_t time = uint16_t(((minute / 60) << 11) | ((minute % 60) << 5) | 7);
                // Built afresh each minute because mktime rewrites the structure it is given.
                struct tm tm {};
                // Leaves mktime to decide on summer time, including for the minutes a change skips
                // or repeats.
                tm.tm_isdst = -1;
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = minute / 60;
                tm.tm_min = minute % 60;
                tm.tm_sec = 14;
                ASSERT_EQ(times.seconds(date, time), int64_t(std::mktime(&tm)))
                    << year << "-" << month << "-" << day << " " << minute / 60 << ":"
                    << minute % 60;
            }
        }
    }
    if (hadTz)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    // The environment is back, but the C library must be told before later tests convert times.
    tzset();
}

// Where each entry's local header is in an archive that build() writes.
std::vector<uint64_t> localOffsets(const RawArchive& a) {
    // Thirty fixed bytes, the name, then the data: after "a.txt" holding "contenu", the next
    // header is at 30 + 5 + 7 = 42.
    std::vector<uint64_t> offsets;
    uint64_t at = 0;
    for (const RawEntry& e : a.entries) {
        offsets.push_back(at);
        at += 30 + uint64_t(e.name.size()) + uint64_t(e.data.size());
    }
    return offsets;
}

// What the listing holds of one entry: its path, whether a folder, and which entry of the
// central directory it is.
struct Listed {
    QString path;
    bool directory = false;
    uint32_t index = 0;
};

struct ListingCase {
    const char* name;
    friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
    std::function<RawArchive()> make;
    int16_t result = zipresult::Ok;
    std::vector<Listed> listed = {}; // when Ok; empty: path "n/f<index>.txt" of every entry
};

// The other fields keep their defaults: made on Unix, stored, with "contenu" as data, even for a
// folder.
RawEntry named(const QByteArray& name, uint32_t attributes = 0100644u << 16) {
    RawEntry e{name};
    e.attributes = attributes;
    return e;
}

// A valid Unicode path field for one stored name: its checksum must be that of the very bytes in
// the entry's name.
QByteArray unicodePath(const QByteArray& stored, const QByteArray& utf8) {
    QByteArray field;
    field += char(1);
    put32(field, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stored.constData()),
                                uInt(stored.size()))));
    return extraField(0x7075, field + utf8);
}

// Thousands of entries, of paths from 1 to 400 characters: the block of paths grows many times
// over and the table of paths is full of neighbours.
RawArchive manyEntries() {
    RawArchive r;
    // The run of letters grows from 0 to 396 and starts again, while the number keeps each path
    // distinct: entry 397 is "n/f397.txt".
    for (int i = 0; i < 3000; ++i)
        r.entries.push_back(named(QByteArray("n/") + QByteArray(i % 397, char('a' + i % 26)) + "f" +
                                  QByteArray::number(i) + ".txt"));
    return r;
}

class Listings : public ::testing::TestWithParam<ListingCase> {};

// Builds the case's archive, then checks its listing against values worked out from the raw
// entries, not from another reader.
TEST_P(Listings, CleanPathsOncePerPathAndEveryRefusal) {
    const ListingCase& c = GetParam();
    QTemporaryDir root;
    const RawArchive raw = c.make();
    const QString path = write(root.filePath(QStringLiteral("a.zip")), build(raw));
    std::optional<archive::Listing> kept;
    {
        // The entries point into the listing's block, which its copies share.
        const archive::Listing listing =
            archive::readListing(*platform::files::ReadFile::open(path));
        // The original is destroyed at the end of this block, so the checks below would read freed
        // memory if the copy did not keep the paths alive.
        kept = listing;
    }
    const archive::Listing& listing = *kept;
    ASSERT_EQ(listing.result, c.result);
    if (c.result != zipresult::Ok) {
        // A refusal gives nothing at all, not the entries read before the bad one.
        EXPECT_TRUE(listing.entries.empty());
        return;
    }
    std::vector<Listed> want = c.listed;
    // Among the accepted cases only manyEntries relies on this: its names are already clean, so
    // they are expected back as they are.
    if (want.empty())
        for (size_t i = 0; i < raw.entries.size(); ++i)
            want.push_back({QString::fromUtf8(raw.entries[i].name), false, uint32_t(i)});
    const std::vector<uint64_t> offsets = localOffsets(raw);
    const uint64_t fileSize = uint64_t(QFileInfo(path).size());
    archive::LocalTimes times;
    ASSERT_EQ(listing.entries.size(), want.size());
    uint64_t total = 0;
    for (size_t n = 0; n < want.size(); ++n) {
        const archive::Entry& got = listing.entries[n];
        SCOPED_TRACE(want[n].path.toStdString());
        EXPECT_EQ(got.path().toString(), want[n].path);
        EXPECT_EQ(got.directory, want[n].directory);
        // Fatal, because this index chooses the raw entry that the checks below compare with; the
        // position in the listing differs once an entry is dropped or replaced.
        ASSERT_EQ(got.index, want[n].index);
        const RawEntry& e = raw.entries[got.index];
        EXPECT_EQ(got.localOffset, offsets[got.index]);
        // The data may run up to the next local header, even that of an entry the listing leaves
        // out; for the last entry the limit is the end of the file.
        EXPECT_EQ(got.dataLimit,
                  got.index + 1 < offsets.size() ? offsets[got.index + 1] : fileSize);
        // A folder counts for nothing here, though build() gave it seven bytes like the rest.
        EXPECT_EQ(got.size, got.directory ? 0 : uint64_t(e.data.size()));
        EXPECT_EQ(got.crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()),
                                          uInt(e.data.size()))));
        // No case here carries a field with an exact time, so the DOS fields decide.
        EXPECT_FALSE(got.exactTime);
        EXPECT_EQ(got.modified, times.seconds(e.date, e.time));
        // A mode is expected only from a Unix entry with permission bits set. The mask drops the
        // others: 0104751 gives 0751.
        if ((e.madeBy >> 8) == 3 && ((e.attributes >> 16) & 0777))
            EXPECT_EQ(got.unixMode(), (e.attributes >> 16) & 0777);
        else
            EXPECT_EQ(got.unixMode(), std::nullopt);
        total += got.size;
    }
    // Counts what is listed, so neither folders nor replaced entries add to it.
    EXPECT_EQ(listing.totalSize, total);
    const RawEntry& last = raw.entries.back();
    // The directory starts right after the last entry's data.
    EXPECT_EQ(listing.directoryOffset,
              offsets.back() + 30 + uint64_t(last.name.size()) + uint64_t(last.data.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Listings,
    ::testing::Values(
        ListingCase{"cleanedNames",
                    [] {
                        RawArchive r;
                        // "./" is a folder that cleans to nothing and is left out, which is why
                        // the indexes expected below start at 1. "orba.exe. " loses its final dot
                        // and space, and "e" is a folder by its mode alone, having no final slash.
                        r.entries = {named("./"),
                                     named("a\\b\\c.txt"),
                                     named("./x/./y.txt"),
                                     named("d/", 040755u << 16),
                                     named("orba.exe. "),
                                     named("e", 040700u << 16),
                                     named("m.txt", 0104751u << 16)};
                        r.entries[2].madeBy = 0x0014; // DOS: no mode
                        return r;
                    },
                    zipresult::Ok,
                    {{"a/b/c.txt", false, 1},
                     {"x/y.txt", false, 2},
                     {"d", true, 3},
                     {"orba.exe", false, 4},
                     {"e", true, 5},
                     {"m.txt", false, 6}}},
        ListingCase{
            "aLaterEntryOfAPathWins",
            [] {
                RawArchive r;
                // The later entry takes the place of the first in the listing but keeps its own
                // index, so index 2 comes first and 4 comes before 3. "./a.txt" and "b\\c.txt"
                // match only once cleaned.
                r.entries = {named("a.txt"), named("b/c.txt"),  named("./a.txt"),
                             named("d.txt"), named("b\\c.txt"), named("e.txt")};
                // Another length than the first copy's, so the size check tells which one was
                // kept.
                r.entries[2].data = "plus long que le premier";
                return r;
            },
            zipresult::Ok,
            {{"a.txt", false, 2}, {"b/c.txt", false, 4}, {"d.txt", false, 3}, {"e.txt", false, 5}}},
        ListingCase{"unicodePathField",
                    [] {
                        RawArchive r;
                        r.entries = {named("caf\x82.txt"), named("x")};
                        r.entries[0].madeBy = 0x0014;
                        // The path comes from the field, folder included, while the offsets still
                        // follow the stored name.
                        r.entries[0].centralExtra =
                            unicodePath("caf\x82.txt", "dossier/caf\xc3\xa9.txt");
                        return r;
                    },
                    zipresult::Ok,
                    {{QString::fromUtf8("dossier/café.txt"), false, 0}, {"x", false, 1}}},
        ListingCase{"manyEntries", manyEntries},
        ListingCase{"aLink",
                    [] {
                        RawArchive r;
                        // 0120000 is the type of a symbolic link in a Unix mode.
                        r.entries = {named("a.txt"), named("lien", 0120777u << 16)};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"aLinkThenADirectoryRefusal",
                    [] {
                        // The directory's own refusal comes first, wherever the link is.
                        RawArchive r;
                        // An AES field of version 3, where the format defines 1 and 2. A link
                        // alone gives Damaged, so Unsupported shows that the second entry's
                        // refusal prevailed.
                        QByteArray aes;
                        put16(aes, 3);
                        aes += "AE";
                        aes += char(3);
                        put16(aes, 0);
                        r.entries = {named("lien", 0120777u << 16), named("a.txt")};
                        r.entries[1].method = 99;
                        r.entries[1].centralExtra = extraField(0x9901, aes);
                        return r;
                    },
                    zipresult::Unsupported},
        ListingCase{"aFileAndAFolderOfOnePath",
                    [] {
                        RawArchive r;
                        // Without its final slash, the folder has the file's path.
                        r.entries = {named("a"), named("a/")};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"aFileWhereAFolderIs",
                    [] {
                        RawArchive r;
                        // No entry names the folder "x/a"; the first file implies it, and that is
                        // enough to clash.
                        r.entries = {named("x/a/b.txt"), named("x\\a")};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"aFileOfNoName",
                    [] {
                        RawArchive r;
                        // Also cleans to nothing, but without a final slash it is a file: refused,
                        // where the folder "./" is merely left out.
                        r.entries = {named("a.txt"), named("./.")};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"outOfTheDestination",
                    [] {
                        RawArchive r;
                        // The first ".." cancels "x" and the second climbs above the destination.
                        r.entries = {named("a.txt"), named("x/../../b.txt")};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"aDriveOnceCleaned",
                    [] {
                        RawArchive r;
                        // The drive heads the path only after ".\\" is removed, so a test on the
                        // name as stored would miss it.
                        r.entries = {named("a.txt"), named(".\\C:\\b.txt")};
                        return r;
                    },
                    zipresult::Damaged},
        ListingCase{"foldersOnly",
                    [] {
                        RawArchive r;
                        // Each folder is acceptable by itself; an archive without a single file is
                        // still refused.
                        r.entries = {named("a/"), named("a/b/")};
                        return r;
                    },
                    zipresult::Damaged}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
