// The extraction engine on real archives: Info-ZIP `zip -P` for what it can make, and
// make_archive.py for the archives it cannot (unsafe names, links, DOS names, forged sizes).
#include "archive_zip.h"
#include "extraction.h"
#include "fixtures.h"
#include "result_codes.h"
#include "runtime_error.h"
#include "stages.h"
#include "system.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <vector>

using fixtures::randomBytes;
using fixtures::readFile;
using fixtures::snapshot;
using fixtures::stagingFolders;
using fixtures::writeFile;

namespace {

// "qW7rTz4Lp9!€" and "Zu€4nPèy72sMdV" as Windows-1252 bytes.
const QByteArray NormalPassword("qW7rTz4Lp9!\x80");
// The literal is cut after \x80 because a hexadecimal escape takes in every hex digit that follows
// it: joined up, the 4 of "4nP" would become part of the escape. \xE8 needs no cut, since y is not
// a hex digit.
const QByteArray OrbaPassword("Zu\x80"
                              "4nP\xE8y72sMdV");

// Base of the tests that extract. Each test gets a temporary folder of its own, with the
// destination, the files to zip and the archive side by side in it. A snapshot of root therefore
// also shows what an extraction would leave beside the destination or change in the archive, which
// a snapshot of dest would not.
class Extraction : public ::testing::Test {
protected:
    QTemporaryDir root;
    // The member `archive` has the name of the namespace the tests call. `archive::extractAll`
    // still finds the namespace, because the lookup of a name before `::` passes over variables.
    QString dest, work, archive;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on with
        // paths built from a folder that was not made.
        ASSERT_TRUE(root.isValid());
        dest = root.filePath(QStringLiteral("dest"));
        work = root.filePath(QStringLiteral("work"));
        archive = root.filePath(QStringLiteral("maj.zip"));
        QDir().mkpath(dest);
        QDir().mkpath(work);
    }

    // An installation like Korvane's under the destination.
    void installOld() {
        // Mode 0755 and the 2004 date differ from the 0644 and 2006 that makeUpdate gives the same
        // file, so a test can tell what was kept from what came with the update. autre.txt is
        // named by no update here and has to come through untouched.
        writeFile(dest + "/Program Files/ORBA/orba.exe", "ancien exe",
                  QDateTime(QDate(2004, 1, 1), QTime(1, 2, 3)), 0755);
        writeFile(dest + "/Program Files/ORBA/autre.txt", "garder",
                  QDateTime(QDate(2004, 1, 1), QTime(1, 2, 3)));
    }

    // A three-file update made by Info-ZIP.
    void makeUpdate(const std::optional<QByteArray>& password) {
        // The seconds 7, 9 and 11 are odd on purpose: a DOS date counts seconds in twos and cannot
        // hold them. A test that finds 5:06:07 on the extracted file thus shows that the extended
        // time of the archive was read, not its DOS date.
        writeFile(work + "/Program Files/ORBA/orba.exe", "nouvel exe",
                  QDateTime(QDate(2006, 3, 4), QTime(5, 6, 7)), 0644);
        // ReplacesFilesKeepingDates calls randomBytes(50000) a second time to know what to expect,
        // so the helper has to give the same bytes for the same count.
        writeFile(work + "/Program Files/ORBA/données/lisez-moi.txt", randomBytes(50000),
                  QDateTime(QDate(2006, 3, 4), QTime(5, 6, 9)), 0640);
        writeFile(work + "/Program Files/ORBA/outil.sh", "#!/bin/sh\n",
                  QDateTime(QDate(2006, 3, 4), QTime(5, 6, 11)), 0750);
        // With no password (nullopt) the archive is made unencrypted, which the "plainArchive"
        // case relies on.
        fixtures::zipWithPassword(work, {"Program Files"}, archive, password);
    }

    void expectNoStagingLeft() { EXPECT_EQ(stagingFolders(dest), QStringList{}); }
};

// Content and date come from the archive for the replaced file and for the new one in a new,
// accented folder, while a file the archive does not name keeps its content. Permissions have a
// test of their own, as they mean something on one system only.
TEST_F(Extraction, ReplacesFilesKeepingDates) {
    installOld();
    makeUpdate(NormalPassword);

    ASSERT_EQ(archive::extractAll(archive, dest, NormalPassword), zipresult::Ok);

    const QString orba = dest + "/Program Files/ORBA/";
    EXPECT_EQ(readFile(orba + "orba.exe"), "nouvel exe");
    EXPECT_EQ(QFileInfo(orba + "orba.exe").lastModified(),
              QDateTime(QDate(2006, 3, 4), QTime(5, 6, 7)));
    EXPECT_EQ(readFile(orba + QString::fromUtf8("données/lisez-moi.txt")), randomBytes(50000));
    EXPECT_EQ(QFileInfo(orba + QString::fromUtf8("données/lisez-moi.txt")).lastModified(),
              QDateTime(QDate(2006, 3, 4), QTime(5, 6, 9)));
    EXPECT_EQ(readFile(orba + "autre.txt"), "garder");
    expectNoStagingLeft();
}

// Permission bits are the Linux system's (the Windows build leaves these tests out).
TEST_F(Extraction, ReplacedFilesKeepTheirPermissionsNewOnesTakeTheArchives) {
    installOld();
    makeUpdate(NormalPassword);

    ASSERT_EQ(archive::extractAll(archive, dest, NormalPassword), zipresult::Ok);

    const QString orba = dest + "/Program Files/ORBA/";
    // The archive says 0644 for this file and the installed one had 0755: the installed mode wins.
    // The two files below did not exist, so the archive's 0640 and 0750 apply.
    EXPECT_EQ(permissionsOf(orba + "orba.exe"), 0755) << "a replaced file keeps its permissions";
    EXPECT_EQ(permissionsOf(orba + QString::fromUtf8("données/lisez-moi.txt")), 0640)
        << "a new file takes the archive's";
    EXPECT_EQ(permissionsOf(orba + "outil.sh"), 0750);
}

// One row of the password table: `made` encrypts the archive, `given` is handed to the extraction,
// and nullopt means no password on either side.
struct PasswordCase {
    const char* name;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
    // failure would show the raw bytes of the struct instead of the case's name.
    friend void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }
    std::optional<QByteArray> made;
    std::optional<QByteArray> given;
    int16_t expected;
};

// Joins the folders and helpers of Extraction to GetParam(); Extraction already derives from
// testing::Test, so the parameter interface is added without a second Test base.
class Passwords : public Extraction, public ::testing::WithParamInterface<PasswordCase> {};

// The same body serves success and refusal: the expected code decides whether the new program must
// be in place or the destination must equal the snapshot taken before. Either way no staging
// folder may remain.
TEST_P(Passwords, OpenOnlyWithTheWindows1252Bytes) {
    installOld();
    makeUpdate(GetParam().made);
    const auto before = snapshot(dest);

    EXPECT_EQ(archive::extractAll(archive, dest, GetParam().given), GetParam().expected);

    if (GetParam().expected == zipresult::Ok) {
        EXPECT_EQ(readFile(dest + "/Program Files/ORBA/orba.exe"), "nouvel exe");
    } else {
        EXPECT_EQ(snapshot(dest), before);
    }
    expectNoStagingLeft();
}

// In UTF-8 the euro sign is the three bytes E2 82 AC and è the two bytes C3 A8, where Windows-1252
// has 80 and E8, so the same text typed in becomes another password. The last row shows the other
// direction: a password given for an unencrypted archive does not prevent its extraction.
INSTANTIATE_TEST_SUITE_P(
    Table, Passwords,
    ::testing::Values(
        PasswordCase{"euro", NormalPassword, NormalPassword, zipresult::Ok},
        PasswordCase{"euroAndEGrave", OrbaPassword, OrbaPassword, zipresult::Ok},
        PasswordCase{"utf8BytesRefused", OrbaPassword, QString::fromUtf8("Zu€4nPèy72sMdV").toUtf8(),
                     zipresult::WrongPassword},
        PasswordCase{"otherModesPassword", NormalPassword, OrbaPassword, zipresult::WrongPassword},
        PasswordCase{"noneGiven", NormalPassword, std::nullopt, zipresult::WrongPassword},
        PasswordCase{"plainArchive", std::nullopt, NormalPassword, zipresult::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// The traditional encryption checks a password on one byte of each entry's header, so one
// wrong password in 128 passes that check; it is refused all the same, before anything is
// written.
struct LuckyPasswordCase {
    const char* name;
    friend void PrintTo(const LuckyPasswordCase& c, std::ostream* os) { *os << c.name; }
    // What orba.exe holds in the archive. Its size and the options below decide how the entry is
    // compressed, and so by which way its content is read when the password is tried.
    QByteArray content;
    QStringList zipOptions;
};

// A password other than `right` that the header of the archive's first entry (an encrypted
// file) accepts.
QByteArray passingTheHeaderCheck(const QByteArray& zip, const QByteArray& right) {
    // Reads the local header at the very start of the archive, little-endian as ZIP has it: DOS
    // time at offset 10, CRC-32 at 14, length of the name at 26 and of the extra field at 28. It
    // must be the header of an encrypted entry, or the bytes decrypted below mean nothing.
    const auto* bytes = reinterpret_cast<const uchar*>(zip.constData());
    const quint16 time = qFromLittleEndian<quint16>(bytes + 10);
    const quint32 crc = qFromLittleEndian<quint32>(bytes + 14);
    // The fixed part of a local header is 30 bytes, then come the name and the extra field. For
    // "Program Files/ORBA/orba.exe", 27 bytes long, the encryption header starts at 57 plus the
    // length of the extra field.
    const int data =
        30 + qFromLittleEndian<quint16>(bytes + 26) + qFromLittleEndian<quint16>(bytes + 28);
    // About one candidate in 128 passes, so a hundred thousand tries leave practically no chance
    // of finding none. The candidates come in a fixed order, but which one passes depends on the
    // random bytes zip puts in the encryption header, so it can change from run to run.
    for (int i = 0; i < 100000; ++i) {
        const QByteArray candidate = "faux-" + QByteArray::number(i);
        if (candidate == right)
            continue;
        // decrypt works in place and the state of the cipher moves on with the bytes it handles,
        // so every candidate starts from a fresh copy of the header and a new ZipCrypto.
        uint8_t header[archive::ZipCrypto::HeaderSize];
        std::memcpy(header, bytes + data, sizeof(header));
        archive::ZipCrypto crypto(candidate);
        crypto.decrypt(header, sizeof(header));
        const uint8_t check = header[sizeof(header) - 1];
        // The last decrypted byte has to equal the high byte of the CRC or, for entries whose CRC
        // was not known when the header was written, the high byte of the DOS time. Either is
        // taken here, whichever the archive uses: two values out of 256, hence one in 128.
        if (check == uint8_t(crc >> 24) || check == uint8_t(time >> 8))
            return candidate;
    }
    // Empty means that no candidate passed; the test checks for it before going on, since an empty
    // password would test something else.
    return {};
}

class LuckyPassword : public Extraction, public ::testing::WithParamInterface<LuckyPasswordCase> {};

// Builds an archive of a single entry, looks for a wrong password that its header accepts, and
// expects WrongPassword with the destination as it was. The single entry matters:
// passingTheHeaderCheck looks at the first one, and a second entry could refuse the password by
// its own header.
TEST_P(LuckyPassword, IsRefusedBeforeAnythingIsWritten) {
    installOld();
    writeFile(work + "/Program Files/ORBA/orba.exe", GetParam().content);
    fixtures::zipWithPassword(work,
                              GetParam().zipOptions + QStringList{"Program Files/ORBA/orba.exe"},
                              archive, NormalPassword);
    // A trial with the right password, in a folder of its own so that dest stays as installed. It
    // tells whether the compression method can be read at all; if not, the case is skipped, as an
    // Unsupported result would say nothing about passwords. The folder must exist first, or
    // extractAll raises PathNotFound.
    QDir().mkpath(root.filePath("essai"));
    if (archive::extractAll(archive, root.filePath("essai"), NormalPassword) ==
        zipresult::Unsupported) {
        GTEST_SKIP() << "this build's libzip does not read " << GetParam().name;
    }
    const QByteArray lucky = passingTheHeaderCheck(readFile(archive), NormalPassword);
    ASSERT_FALSE(lucky.isEmpty());
    const auto before = snapshot(dest);

    EXPECT_EQ(archive::extractAll(archive, dest, lucky), zipresult::WrongPassword)
        << lucky.toStdString();

    EXPECT_EQ(snapshot(dest), before);
    expectNoStagingLeft();
}

// Numbered, repetitive text that compresses well while no two lines are the same. A line takes 26
// bytes and its number, so lines(40000) is about 1.2 MB and lines(2000) about 59 KB.
QByteArray lines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "ligne " + QByteArray::number(i) + " de la mise à jour\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LuckyPassword,
    ::testing::Values(LuckyPasswordCase{"smallStored", "nouvel exe", {}},
                      // Larger than what the check decodes: only the first bytes are tried.
                      LuckyPasswordCase{"largeDeflated", lines(40000), {}},
                      // Read through libzip.
                      LuckyPasswordCase{"bzip2", lines(2000), {"-Z", "bzip2"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
    // Changes the bytes of a good archive in place. It is a plain function pointer, so the lambdas
    // of the table can capture nothing and have to find their offsets in the bytes themselves.
    void (*damage)(QByteArray& bytes);
};

class Damage : public Extraction, public ::testing::WithParamInterface<DamageCase> {};

// Makes a good archive, damages its bytes, writes it back and expects Damaged. The 300000 random
// bytes of orba.exe do not compress, so the archive is longer than that and the fixed offset
// 150000 of the first case falls inside that entry's data.
TEST_P(Damage, RefusedAsDamagedWithNothingChanged) {
    installOld();
    writeFile(work + "/Program Files/ORBA/orba.exe", randomBytes(300000));
    writeFile(work + "/Program Files/ORBA/petit.txt", "petit");
    fixtures::zipWithPassword(work, {"Program Files/ORBA/orba.exe", "Program Files/ORBA/petit.txt"},
                              archive, NormalPassword);
    QByteArray bytes = readFile(archive);
    GetParam().damage(bytes);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Taken once the damaged archive is on disk, and of root rather than dest, so the comparison
    // also covers the archive itself and anything left beside the destination.
    const auto before = snapshot(root.path());

    EXPECT_EQ(archive::extractAll(archive, dest, NormalPassword), zipresult::Damaged);

    EXPECT_EQ(snapshot(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Damage,
    ::testing::Values(
        DamageCase{"byteFlippedInData", [](QByteArray& b) { b[150000] = char(b[150000] ^ 0x55); }},
        DamageCase{"truncatedToHalf", [](QByteArray& b) { b.truncate(b.size() / 2); }},
        DamageCase{"truncatedEnd", [](QByteArray& b) { b.chop(10); }},
        DamageCase{"empty", [](QByteArray& b) { b.clear(); }},
        // Decrypted with the right password, its bytes are more than it declares.
        DamageCase{"sizeUnderstated",
                   [](QByteArray& b) {
                       const QByteArray name("Program Files/ORBA/petit.txt");
                       // The name appears first in the local header, 30 bytes after its start,
                       // then in the central directory, 46 bytes after the start of its record.
                       // The uncompressed size is at offset 22 of the former and 24 of the latter.
                       // Both are set to 3 while "petit" has 5 bytes, so the two headers agree
                       // with each other and it is the decoded data that contradicts them.
                       const qsizetype local = b.indexOf(name) - 30;
                       const qsizetype central = b.indexOf(name, local + 30 + name.size()) - 46;
                       // indexOf gives -1 for a name not found, which makes `local` -31 and
                       // `central` -47: both checks then fail before anything is written at a
                       // negative offset. A fatal failure leaves this lambda only, but it is
                       // recorded and the test fails.
                       ASSERT_GE(local, 0);
                       ASSERT_GT(central, local);
                       qToLittleEndian<quint32>(3, b.data() + local + 22);
                       qToLittleEndian<quint32>(3, b.data() + central + 24);
                   }},
        DamageCase{"notAZip", [](QByteArray& b) { b = "<html>404 Not Found</html>"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry that must have the archive refused. With `link` set the entry is a symbolic link, and
// its data is the path it points to, outside the destination.
struct UnsafeCase {
    const char* name;
    friend void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }
    const char* entry;
    bool link;
};

class UnsafeEntry : public Extraction, public ::testing::WithParamInterface<UnsafeCase> {};

// The bad entry stands between two good ones, the first of which would replace the installed
// program. An extraction that checked names as it went along would have begun on orba.exe before
// meeting the bad one, so every entry has to be examined before any is written.
TEST_P(UnsafeEntry, RefusesTheWholeArchiveBeforeWritingAnything) {
    installOld();
    QJsonObject bad{{"name", GetParam().entry}, {"data", "malveillant"}};
    if (GetParam().link)
        bad = QJsonObject{
            {"name", GetParam().entry}, {"data", root.path() + "/dehors"}, {"link", true}};
    fixtures::craftArchive(archive,
                           {QJsonObject{{"name", "Program Files/ORBA/orba.exe"}, {"data", "bon"}},
                            bad, QJsonObject{{"name", "apres.txt"}, {"data", "bon"}}});
    // root and not dest is compared, since a name such as "../evil.txt" would land beside the
    // destination, where a snapshot of dest would not show it.
    const auto before = snapshot(root.path());

    EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Damaged);

    EXPECT_EQ(snapshot(root.path()), before);
    // The snapshot does not reach the root of the file system, where "\evil.txt" would go if its
    // backslash were taken as a separator and the path as absolute.
    EXPECT_FALSE(QFileInfo::exists("/evil.txt"));
}

// Either separator counts, also mixed within a name. "a/b/../../../evil.txt" goes down two folders
// and up three, which ends one above the destination. ".\C:\Windows\evil.txt" hides its drive
// behind a "." that is dropped, so looking at the first two characters of the name is not enough.
// The name of the symbolic link is an ordinary one: it is refused for being a link.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsafeEntry,
    ::testing::Values(UnsafeCase{"absolute", "/tmp/evil.txt", false},
                      UnsafeCase{"absoluteBackslash", "\\evil.txt", false},
                      UnsafeCase{"driveLetter", "C:/evil.txt", false},
                      UnsafeCase{"driveRelative", "C:evil.txt", false},
                      UnsafeCase{"driveBackslash", "c:\\Windows\\evil.txt", false},
                      UnsafeCase{"driveAfterDot", ".\\C:\\Windows\\evil.txt", false},
                      UnsafeCase{"parent", "../evil.txt", false},
                      UnsafeCase{"deepParent", "a/b/../../../evil.txt", false},
                      UnsafeCase{"parentBackslash", "..\\evil.txt", false},
                      UnsafeCase{"deepParentBackslash", "a\\..\\..\\evil.txt", false},
                      UnsafeCase{"mixedSeparators", "a/..\\../evil.txt", false},
                      UnsafeCase{"symbolicLink", "Program Files/ORBA/lien", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of the update has the name of an installed folder that is not empty, so it cannot take
// its place. The program and a file in a new folder come before it in the archive; afterwards the
// old program must be back and the folder "nouveau" gone, with FileAccess as the result.
TEST_F(Extraction, FolderInTheWayPutsEverythingBack) {
    installOld();
    writeFile(dest + "/Program Files/ORBA/config/dedans.txt", "occupe");
    writeFile(work + "/Program Files/ORBA/orba.exe", "nouvel exe");
    writeFile(work + "/Program Files/ORBA/nouveau/n.txt", "nouveau");
    writeFile(work + "/Program Files/ORBA/config", "un fichier");
    fixtures::zipWithPassword(work,
                              {"Program Files/ORBA/orba.exe", "Program Files/ORBA/nouveau/n.txt",
                               "Program Files/ORBA/config"},
                              archive, NormalPassword);
    const auto before = snapshot(root.path());

    EXPECT_EQ(archive::extractAll(archive, dest, NormalPassword), zipresult::FileAccess);

    EXPECT_EQ(snapshot(root.path()), before);
}

// Covers how the bytes of a name become a path: backslashes from Windows, UTF-8, and the DOS code
// page 437. The bytes C3 A9 are "é" in UTF-8 but "├⌐" in code page 437; for an entry marked as
// from Windows and without the UTF-8 flag the second reading holds, however well the first would
// fit.
TEST_F(Extraction, NamesAsTheArchiveDeclaresThem) {
    installOld();
    fixtures::craftArchive(
        archive,
        {QJsonObject{
             {"name", "Program Files\\ORBA\\windows.txt"}, {"data", "w"}, {"windows", true}},
         QJsonObject{{"name", "Clé/été-utf8.txt"}, {"data", "u"}, {"mode", 0600}},
         QJsonObject{
             {"name", "Clé/été-dos.txt"}, {"data", "d"}, {"cp437", true}, {"windows", true}},
         // Bytes that happen to be UTF-8 for "é", from Windows without the flag: DOS code page.
         QJsonObject{{"name", "Clé/├⌐-dos.txt"}, {"data", "x"}, {"cp437", true}, {"windows", true}},
         QJsonObject{
             {"name", "PROGRAM FILES/orba/ORBA.EXE"}, {"data", "casse"}, {"windows", true}}});

    ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);

    const QString orba = dest + "/Program Files/ORBA/";
    EXPECT_EQ(readFile(orba + "windows.txt"), "w");
    EXPECT_EQ(readFile(dest + QString::fromUtf8("/Clé/été-utf8.txt")), "u");
    EXPECT_EQ(readFile(dest + QString::fromUtf8("/Clé/été-dos.txt")), "d");
    EXPECT_EQ(readFile(dest + QString::fromUtf8("/Clé/├⌐-dos.txt")), "x");
    EXPECT_EQ(readFile(orba + "orba.exe"), "casse")
        << "an existing file is found whatever its case";
    // Two folders and no more: "PROGRAM FILES/orba/ORBA.EXE" went into the installed folders under
    // their own spelling, where a case-sensitive file system would otherwise have a second tree.
    EXPECT_EQ(QDir(dest).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({QString::fromUtf8("Clé"), "Program Files"}));
    // The DOS date of an archive made without extended times, local time.
    EXPECT_EQ(QFileInfo(orba + "windows.txt").lastModified(),
              QDateTime(QDate(2010, 1, 2), QTime(3, 4, 6)));
}

// Three sources of a mode: entries marked as from Windows carry none and a new file gets 0644, the
// Unix entry brings its 0600, and a replaced file keeps its 0755 even when the archive spells its
// path in another case.
TEST_F(Extraction, PermissionsOfArchivesWithAndWithoutThem) {
    installOld();
    fixtures::craftArchive(
        archive,
        {QJsonObject{
             {"name", "Program Files\\ORBA\\windows.txt"}, {"data", "w"}, {"windows", true}},
         QJsonObject{{"name", "Clé/été-utf8.txt"}, {"data", "u"}, {"mode", 0600}},
         QJsonObject{
             {"name", "PROGRAM FILES/orba/ORBA.EXE"}, {"data", "casse"}, {"windows", true}}});

    ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);

    const QString orba = dest + "/Program Files/ORBA/";
    EXPECT_EQ(permissionsOf(orba + "windows.txt"), 0644)
        << "no permissions in the archive: ordinary ones";
    EXPECT_EQ(permissionsOf(dest + QString::fromUtf8("/Clé/été-utf8.txt")), 0600);
    EXPECT_EQ(permissionsOf(orba + "orba.exe"), 0755)
        << "the replaced file's, found by another case";
}

// Two refusals. First 5000 bytes against a limit of 4000. Then, with the default limit, an entry
// that declares 100 bytes and holds 50000: the declared total is 105, so what gives it away is
// that the data goes past its declared size.
TEST_F(Extraction, SizeBeyondTheLimitOrBeyondTheDeclaredOneIsRefused) {
    fixtures::craftArchive(archive, {QJsonObject{{"name", "a.txt"}, {"data", QString(5000, 'a')}}});
    auto before = snapshot(root.path());
    archive::Limits small;
    small.maxTotalSize = 4000;
    EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt, small), zipresult::Damaged);
    EXPECT_EQ(snapshot(root.path()), before);

    fixtures::craftArchive(
        archive,
        {QJsonObject{{"name", "b.txt"}, {"data", "court"}},
         QJsonObject{{"name", "bombe.txt"}, {"data", QString(50000, 'b')}, {"declare", 100}}});
    // Taken again because craftArchive has just replaced the archive, which lies under root and is
    // part of the snapshot.
    before = snapshot(root.path());
    EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Damaged);
    EXPECT_EQ(snapshot(root.path()), before);
}

// The room on the destination's volume bounds an update, told before anything is written with
// what the files need and what is free; no size of its own does.
TEST_F(Extraction, FilesThatDoNotFitAreAFullDiskToldBeforeWriting) {
    installOld();
    makeUpdate(NormalPassword); // 10 + 50000 + 10 bytes
    constexpr uint64_t Needed = 50020;
    const auto realFreeSpace = platform::hooks().freeSpace;
    // Puts the real hook back however the test ends, a fatal assertion included. The hooks outlive
    // the test, and the lambda set below refers to locals of the loop; left in place, it would be
    // called by later tests after those are gone.
    const struct Restore {
        std::function<std::optional<uint64_t>(const QString&)> hook;
        ~Restore() { platform::hooks().freeSpace = hook; }
    } restore{realFreeSpace};
    const struct {
        std::optional<uint64_t> free;
        int error; // 0: extracted
    } cases[] = {
        {Needed - 1, platform::err::DiskFull},
        {0, platform::err::DiskFull},
        {Needed, 0},
        {uint64_t(5) << 30, 0},
        {std::nullopt, 0}, // the system cannot tell: the writes will
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free ? QString::number(*c.free).toStdString() : "unknown");
        QString asked;
        platform::hooks().freeSpace = [&](const QString& folder) {
            asked = folder;
            return c.free;
        };
        // The rounds that succeed replace the program, so the old one is put back before every
        // round; otherwise "nouvel exe" could be found there from the round before.
        installOld();
        const auto before = snapshot(root.path());
        std::optional<platform::RuntimeError> raised;
        int16_t result = zipresult::Ok;
        // A full disk comes as an exception and not as a result code. It is copied out of the
        // handler so that the checks below can treat both outcomes in one place.
        try {
            result = archive::extractAll(archive, dest, NormalPassword);
        } catch (const platform::RuntimeError& e) {
            raised = e;
        }
        // The space is asked for the destination's own volume. Canonical paths are compared
        // because the same folder may be spelled in more than one way.
        EXPECT_EQ(QDir(asked).canonicalPath(), QDir(dest).canonicalPath());
        if (c.error) {
            ASSERT_TRUE(raised);
            EXPECT_EQ(raised->number(), c.error);
            // What is needed is rounded up and what is free rounded down: 50020 bytes are 48.8 KB,
            // told as 49, and 50019 free bytes are told as 48. Rounded the same way, both would
            // read the same and the message would contradict itself.
            EXPECT_EQ(raised->description(),
                      QStringLiteral("Disque plein : 49 Ko nécessaires, %1 Ko libres")
                          .arg(*c.free / 1024));
            EXPECT_EQ(snapshot(root.path()), before);
        } else {
            // The text after << is evaluated only when the check fails, that is when `raised`
            // holds something, so the dereference is valid.
            EXPECT_FALSE(raised) << raised->what();
            EXPECT_EQ(result, zipresult::Ok);
            EXPECT_EQ(readFile(dest + "/Program Files/ORBA/orba.exe"), "nouvel exe");
        }
        expectNoStagingLeft();
    }
}

// An archive with nothing but a folder entry is refused as damaged, and the folder it names is not
// made either.
TEST_F(Extraction, ArchiveWithoutFilesIsNoUpdate) {
    fixtures::craftArchive(archive, {QJsonObject{{"name", "vide/"}}});
    EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Damaged);
    EXPECT_TRUE(QDir(dest).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// What is wrong with the archive's content comes back as a result code; an archive that is not
// there or a destination that does not exist raises a RuntimeError instead. The destination is
// therefore to be made by the caller beforehand.
TEST_F(Extraction, HostFailuresAreRunTimeErrors) {
    makeUpdate(NormalPassword);
    const auto numberOf = runtimeErrorOf;
    EXPECT_EQ(
        numberOf([&] { archive::extractAll(root.filePath("absent.zip"), dest, NormalPassword); }),
        platform::err::FileNotFound);
    EXPECT_EQ(
        numberOf([&] { archive::extractAll(archive, root.filePath("absent"), NormalPassword); }),
        platform::err::PathNotFound);
}

TEST_F(Extraction, AbandonedOnceStagedLeavesTheDestinationAlone) {
    installOld();
    makeUpdate(NormalPassword);
    const auto before = snapshot(dest);
    archive::Limits limits;
    // `abandoned` is asked when the files are staged and nothing has been moved into place yet.
    // Its yes ends the extraction there; other tests answer no and use the call as a way to act at
    // that very moment.
    limits.abandoned = [] { return true; };

    EXPECT_EQ(archive::extractAll(archive, dest, NormalPassword, limits), zipresult::Abandoned);

    EXPECT_EQ(snapshot(dest), before);
}

// A queued call runs when events are processed, not when it is posted. It notes whether the
// extraction was still under way: if extractAll did not run the events, ranDuring would stay
// false.
TEST_F(Extraction, WindowEventsRunWhileItWorks) {
    makeUpdate(NormalPassword);
    bool ranDuring = false;
    bool finished = false;
    QMetaObject::invokeMethod(
        qApp, [&] { ranDuring = !finished; }, Qt::QueuedConnection);

    EXPECT_EQ(archive::extractAll(archive, dest, NormalPassword), zipresult::Ok);
    finished = true;

    EXPECT_TRUE(ranDuring);
}

TEST_F(Extraction, ProgressCountsTheFilesWrittenOnTheCallingThread) {
    // 400 small files over 20 folders, and an interval of 1 ms between reports, make several
    // reports likely. The number of reports depends on the machine, so the test does not count
    // them; it asks for at least one, strictly growing counts and a last one of 400 out of 400.
    for (int i = 0; i < 400; ++i)
        writeFile(work + QStringLiteral("/ORBA/d%1/f%2.txt").arg(i % 20).arg(i), randomBytes(2000));
    fixtures::zipWithPassword(work, {"ORBA"}, archive, NormalPassword);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    archive::Limits limits;
    limits.progressIntervalMs = 1;
    // `seen` is filled without a lock, which is right as long as the reports come on the calling
    // thread; `elsewhere` is what verifies it, and keeps a single report from another thread in
    // mind.
    limits.progress = [&](uint64_t done, uint64_t total) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        seen.emplace_back(done, total);
    };

    ASSERT_EQ(archive::extractAll(archive, dest, NormalPassword, limits), zipresult::Ok);

    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(elsewhere) << "progress reaches the caller's thread only";
    EXPECT_EQ(seen.back(), (std::pair<uint64_t, uint64_t>{400, 400})) << "folders are not counted";
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LT(seen[i - 1].first, seen[i].first) << "each report says something new";
        EXPECT_EQ(seen[i].second, 400u);
    }
}

// The files written so far under the staging folders of the destination.
int stagedFiles(const QString& dest) {
    // Counts while the workers may still be writing, so a file begun but not finished counts too
    // and the number can be out of date at once. It serves as a lower bound to wait for, not as an
    // exact figure.
    int count = 0;
    for (const QString& folder : stagingFolders(dest))
        for (QDirIterator it(QDir(dest).filePath(folder), QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
    return count;
}

// Runs the window's events until that many files are staged, then a few milliseconds more;
// false when they do not come within ten seconds.
bool waitForStagedFiles(const QString& dest, int count) {
    // A short event loop of its own in place of a sleep, so that the window's events go on being
    // handled while the test waits on the calling thread.
    const auto runEvents = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const QDeadlineTimer deadline(10000);
    while (stagedFiles(dest) < count) {
        if (deadline.hasExpired())
            return false;
        runEvents(1);
    }
    runEvents(5);
    return true;
}

// The caller's `meanwhile` runs once, on the calling thread, while the files are being staged;
// its no stops the workers and leaves the destination as it was, its yes lets the extraction go
// on. No progress is told before the yes.
TEST_F(Extraction, MeanwhileRunsWhileTheFilesAreStagedAndItsNoStopsThem) {
    // The same archive is extracted twice, once with each answer. The yes waits for 20 staged
    // files, to show that the workers go on during the question; the no waits for a single one, so
    // that plenty is left to stop.
    const struct {
        const char* name;
        bool answer;
        int waitFor; // staged files before the answer
        int16_t result;
    } cases[] = {{"yes", true, 20, zipresult::Ok}, {"no", false, 1, zipresult::Rejected}};
    // One large entry, that the workers begin with and end last, and many small ones.
    writeFile(work + QStringLiteral("/ORBA/grand.bin"), randomBytes(48 << 20));
    for (int i = 0; i < 300; ++i)
        writeFile(work + QStringLiteral("/ORBA/d%1/f%2.txt").arg(i % 20).arg(i), randomBytes(4000));
    fixtures::zipWithPassword(work, {"-0", "ORBA"}, archive, NormalPassword);
    const auto caller = std::this_thread::get_id();
    for (const auto& c : cases) {
        // The yes of the first round changes the destination, so each round starts from an empty
        // one with the old installation in it.
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        installOld();
        const auto before = snapshot(dest);
        int asked = 0, accepted = 0;
        bool elsewhere = false, staging = false, answered = false, earlyProgress = false;
        archive::Limits limits;
        limits.progressIntervalMs = 1;
        // Remembers any report that came before the answer. Reports after a yes are expected and
        // are not counted here.
        limits.progress = [&](uint64_t, uint64_t) { earlyProgress = earlyProgress || !answered; };
        // `accept` is shown every staged file before the commit, so its count tells how far the
        // extraction went: 301 after a yes, the large file and the 300 small ones, and none after
        // a no.
        limits.accept = [&](const archive::Entry&, const QString&) {
            ++accepted;
            return true;
        };
        limits.meanwhile = [&] {
            ++asked;
            elsewhere = std::this_thread::get_id() != caller;
            staging = waitForStagedFiles(dest, c.waitFor);
            answered = true;
            return c.answer;
        };

        EXPECT_EQ(archive::extractAll(archive, dest, NormalPassword, limits), c.result) << c.name;

        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_FALSE(elsewhere) << c.name << ": asked on the calling thread only";
        EXPECT_TRUE(staging) << c.name << ": asked while the files are staged";
        EXPECT_FALSE(earlyProgress) << c.name << ": progress told before the answer";
        expectNoStagingLeft();
        if (c.answer) {
            EXPECT_EQ(accepted, 301) << c.name;
            EXPECT_EQ(readFile(dest + "/ORBA/d7/f7.txt"), readFile(work + "/ORBA/d7/f7.txt"));
        } else {
            // Every file staged, each would be shown to `accept` before the commit.
            EXPECT_EQ(accepted, 0) << c.name << ": the workers went on to the end";
            EXPECT_EQ(snapshot(dest), before) << c.name;
        }
    }
}

// An extraction that ends before anything is staged does not ask: the caller asks itself, and
// then tells what it ended with.
TEST_F(Extraction, MeanwhileIsNotAskedWhenNothingIsStaged) {
    // Neither case gets as far as a staged file: the password is refused first, and the 50020
    // bytes of the update exceed the limit of 1000. `meanwhile` would answer yes, so a question
    // asked by mistake shows in `asked` and does not alter the result.
    installOld();
    makeUpdate(NormalPassword);
    const struct {
        const char* name;
        std::optional<QByteArray> password;
        uint64_t maxTotalSize;
        int16_t result;
    } cases[] = {
        {"wrong password", QByteArray("pas le bon"), UINT64_MAX, zipresult::WrongPassword},
        {"larger than the limit", NormalPassword, 1000, zipresult::Damaged},
    };
    for (const auto& c : cases) {
        const auto before = snapshot(dest);
        int asked = 0;
        archive::Limits limits;
        limits.maxTotalSize = c.maxTotalSize;
        limits.meanwhile = [&] {
            ++asked;
            return true;
        };

        EXPECT_EQ(archive::extractAll(archive, dest, c.password, limits), c.result) << c.name;

        EXPECT_EQ(asked, 0) << c.name;
        EXPECT_EQ(snapshot(dest), before) << c.name;
        expectNoStagingLeft();
    }
}

// Names as Windows writes them: a name's trailing dots and blanks are not part of it, and a
// name of dots and blanks only names nothing; ".." never passes.
TEST(EntryNames, TrailingDotsAndBlanksAreDroppedAsWindowsDoes) {
    // nullopt stands for a refused name. The rows with "..." and ".." belong together: the first
    // loses its dots and disappears from the path, but were ".." treated the same way,
    // "ORBA/../x.txt" would pass as "ORBA/x.txt" instead of being refused.
    const struct {
        const char* name;
        std::optional<QString> path;
    } cases[] = {
        {"Program Files/ORBA/orba.exe.", "Program Files/ORBA/orba.exe"},
        {"Program Files/ORBA/orba.exe . .", "Program Files/ORBA/orba.exe"},
        {"Program Files/ORBA /lisez-moi.txt", "Program Files/ORBA/lisez-moi.txt"},
        {"ORBA.\\Aide..\\page.htm", "ORBA/Aide/page.htm"},
        {"ORBA/.../x.txt", "ORBA/x.txt"},
        {"ORBA/ . /x.txt", "ORBA/x.txt"},
        {" ORBA/x", " ORBA/x"}, // leading blanks are part of the name
        {"ORBA/.config", "ORBA/.config"},
        {"ORBA/../x.txt", std::nullopt},
        {"../x.txt", std::nullopt},
        {"./C:/x.txt", std::nullopt},
        {"C. :/x.txt",
         "C. :/x.txt"}, // no drive letter: "C. :" is a name (refused by Windows later)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive::safeRelativePath(QString::fromUtf8(c.name)), c.path);
    }
}

TEST_F(Extraction, AnEntryNamedWithATrailingDotReplacesTheFileWindowsWouldWrite) {
    installOld();
    fixtures::craftArchive(
        archive, {QJsonObject{{"name", "Program Files/ORBA/orba.exe."}, {"data", "nouveau"}},
                  QJsonObject{{"name", "Program Files/ORBA /neuf.txt "}, {"data", "neuf"}}});

    ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);

    // The exact list shows that neither "orba.exe." nor a folder "ORBA " was made beside the real
    // ones, which a file system that keeps trailing dots and blanks would allow.
    EXPECT_EQ(QDir(dest + "/Program Files/ORBA")
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"autre.txt", "neuf.txt", "orba.exe"}));
    EXPECT_EQ(readFile(dest + "/Program Files/ORBA/orba.exe"), "nouveau");
    if (QSysInfo::productType() != QLatin1String("windows")) { // no permission bits there
        EXPECT_EQ(permissionsOf(dest + "/Program Files/ORBA/orba.exe"), 0755);
    }
}

// Sizes at the ZIP64 markers without the ZIP64 field that would carry the real ones: a damaged
// archive, whichever size says so.
TEST_F(Extraction, SizesAtTheZip64MarkersAreADamagedArchive) {
    installOld();
    // `field` is the option of craftArchive that forges one size, the real or the compressed one.
    // 0xFFFFFFFF is the value by which ZIP says that the size stands in the ZIP64 field. The first
    // entry is a good one and must not be installed all the same.
    for (const char* field : {"declare", "declare_compressed"}) {
        SCOPED_TRACE(field);
        fixtures::craftArchive(
            archive, {QJsonObject{{"name", "Program Files/ORBA/orba.exe"}, {"data", "nouveau"}},
                      QJsonObject{{"name", "b.txt"}, {"data", "b"}, {field, 0xFFFFFFFFLL}}});
        const auto before = snapshot(root.path());
        EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Damaged);
        EXPECT_EQ(snapshot(root.path()), before);
    }
}

// The staging folder is made in the deepest existing folder that holds every entry's
// destination, whatever the case of the entries' names; an existing folder entry asks for
// nothing, a folder to make is made from its parent.
TEST_F(Extraction, StagesInTheDeepestFolderHoldingEveryEntry) {
    // With "Program Files/" and "Program Files/ORBA/" both installed, those entries do not draw
    // the staging folder up to their parents. "Program Files/Autre" does not exist, so that update
    // is staged in "Program Files"; with entries in two separate folders, only the destination
    // itself holds both.
    const struct {
        const char* cas;
        QJsonArray entries;
        const char* staging; // folder holding the staging folder, relative to the destination
    } cases[] = {
        {"one folder",
         {QJsonObject{{"name", "Program Files/ORBA/orba.exe"}},
          QJsonObject{{"name", "Program Files/ORBA/a.txt"}}},
         "Program Files/ORBA"},
        {"and below it",
         {QJsonObject{{"name", "Program Files/ORBA/orba.exe"}},
          QJsonObject{{"name", "Program Files/ORBA/Aide/p.htm"}}},
         "Program Files/ORBA"},
        {"folder entries that exist",
         {QJsonObject{{"name", "Program Files/"}}, QJsonObject{{"name", "Program Files/ORBA/"}},
          QJsonObject{{"name", "Program Files/ORBA/orba.exe"}}},
         "Program Files/ORBA"},
        {"other case",
         {QJsonObject{{"name", "PROGRAM FILES/orba/orba.exe"}},
          QJsonObject{{"name", "program files/ORBA/x.txt"}}},
         "Program Files/ORBA"},
        {"a new folder",
         {QJsonObject{{"name", "Program Files/ORBA/Neuf/"}},
          QJsonObject{{"name", "Program Files/ORBA/Neuf/x/y.txt"}}},
         "Program Files/ORBA"},
        {"a new install", {QJsonObject{{"name", "Program Files/Autre/a.txt"}}}, "Program Files"},
        {"two folders",
         {QJsonObject{{"name", "Program Files/ORBA/orba.exe"}},
          QJsonObject{{"name", "ORBA/cle.txt"}}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cas);
        QDir(dest).removeRecursively();
        installOld();
        fixtures::craftArchive(archive, c.entries);
        QStringList seen;
        archive::Limits limits;
        // Looks at the disk between staging and commit, the moment when the staging folder exists
        // for certain, and answers no to let the extraction finish and clear it away.
        limits.abandoned = [&] {
            seen = stagingFolders(dest);
            return false;
        };
        ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt, limits), zipresult::Ok);
        // A fatal check, since seen[0] is read next.
        ASSERT_EQ(seen.size(), 1) << seen.join(u'|').toStdString();
        EXPECT_EQ(QFileInfo(dest + "/" + seen[0]).dir().canonicalPath(),
                  QDir(dest + "/" + c.staging).canonicalPath());
        expectNoStagingLeft();
    }
}

// Every file under root, outside the staging folders, by its path relative to root.
std::map<QString, QByteArray> filesUnder(const QString& root) {
    // A map, so that two trees compare equal whatever order the disk lists them in. Empty folders
    // do not appear in it and go unnoticed by the comparison.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (!relative.contains(QStringLiteral(".majkrv-")))
            files[relative] = readFile(path);
    }
    return files;
}

// An installation of many folders and files, and an update that names each of them in
// capitals, adds a file to each folder and a folder beside each, each new name given twice in
// two cases, the later entry holding what is to be installed.
struct Installation {
    // The three parts are used in turn: `installed` is written to the destination, `entries` goes
    // to craftArchive, and `expected` is compared with filesUnder afterwards. Paths in both maps
    // are relative to the destination and in the case the disk should show.
    std::map<QString, QByteArray> installed;
    QJsonArray entries;
    std::map<QString, QByteArray> expected; // every file once it is done
};

// Entries come to folders × files for the installed names and four per folder for the new ones:
// manyFolders(40, 15) gives 600 + 160 = 760 entries, for 600 + 80 = 680 files in the end.
Installation manyFolders(int folders, int files) {
    Installation i;
    const auto entry = [&](const QString& name, const QByteArray& data) {
        i.entries.append(QJsonObject{{"name", name}, {"data", QString::fromLatin1(data)}});
    };
    // Given first, and again in another case after many other names: the first spelling
    // names them on disk, the later entry holds what is installed.
    const auto newNames = [&](bool later) {
        for (int f = 0; f < folders; ++f) {
            const QString file = QStringLiteral("ORBA/Dossier%1/Nouveau.txt").arg(f);
            const QString folder = QStringLiteral("ORBA/Neuf%1/Lisez-moi.txt").arg(f);
            const QByteArray data = later ? "second" : "premier";
            // For folder 3 the first pass gives "ORBA/Dossier3/Nouveau.txt" with "premier", the
            // second "ORBA/DOSSIER3/NOUVEAU.TXT" with "second". `expected` is filled under the
            // first spelling with the second content, so a lost match shows as an extra file and a
            // wrong order as the wrong data.
            entry(later ? file.toUpper() : file, data);
            entry(later ? folder.toLower() : folder, data);
            if (later)
                i.expected[file] = i.expected[folder] = data;
        }
    };
    newNames(false);
    for (int f = 0; f < folders; ++f)
        for (int n = 0; n < files; ++n) {
            const QString path = QStringLiteral("ORBA/Dossier%1/Fichier%2.txt").arg(f).arg(n);
            // The content carries its own path, so a file that received the data of another is
            // seen as well as one that was not replaced.
            const QByteArray data = "nouveau " + path.toLatin1();
            i.installed[path] = "ancien";
            i.expected[path] = data;
            entry(path.toUpper(), data);
        }
    newNames(true);
    return i;
}

// Installed names are found whatever the case the update gives them, in folders the disk
// sorts in another order than their letters; the names the update adds are one file however
// many cases name them.
TEST_F(Extraction, InstalledAndNewNamesAreMatchedWhateverTheirCase) {
    const auto files = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        std::map<QString, QByteArray> m;
        for (const auto& [path, data] : list)
            m[QString::fromUtf8(path)] = data;
        return m;
    };
    const auto entries = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        QJsonArray a;
        for (const auto& [name, data] : list)
            a.append(QJsonObject{{"name", QString::fromUtf8(name)}, {"data", data}});
        return a;
    };
    std::vector<std::pair<const char*, Installation>> cases;
    // In byte order B and Zeta come before _x, and alpha and b0 after it; with case ignored,
    // alpha, B, b0 and Zeta stand together. A search that assumes one order in a list sorted by
    // the other misses names. "éTÉ" asks for the same beyond the letters of ASCII.
    cases.push_back({"sorted apart by case",
                     {files({{"ORBA/Zeta.txt", "1"},
                             {"ORBA/_x.txt", "1"},
                             {"ORBA/alpha.txt", "1"},
                             {"ORBA/B", "1"},
                             {"ORBA/b0.txt", "1"},
                             {"ORBA/Été.txt", "1"}}),
                      entries({{"orba/ZETA.TXT", "2"},
                               {"ORBA/_X.TXT", "2"},
                               {"ORBA/Alpha.Txt", "2"},
                               {"ORBA/b", "2"},
                               {"ORBA/B0.TXT", "2"},
                               {"Orba/éTÉ.txt", "2"}}),
                      files({{"ORBA/Zeta.txt", "2"},
                             {"ORBA/_x.txt", "2"},
                             {"ORBA/alpha.txt", "2"},
                             {"ORBA/B", "2"},
                             {"ORBA/b0.txt", "2"},
                             {"ORBA/Été.txt", "2"}})}});
    // The folder entry "ORBA/Neuf/" fixes the spelling of that folder, and the next entry that of
    // "Sous/a.txt" inside it. The entries in other cases bring their content, 3 over 2, but no
    // name of their own.
    cases.push_back(
        {"new names twice",
         {files({{"ORBA/orba.exe", "1"}}),
          entries({{"ORBA/Neuf/", ""},
                   {"ORBA/NEUF/Sous/a.txt", "2"},
                   {"ORBA/neuf/SOUS/A.TXT", "3"},
                   {"ORBA/Ajout.txt", "2"},
                   {"orba/AJOUT.TXT", "3"},
                   {"ORBA/ORBA.EXE", "3"}}),
          files(
              {{"ORBA/orba.exe", "3"}, {"ORBA/Neuf/Sous/a.txt", "3"}, {"ORBA/Ajout.txt", "3"}})}});
    cases.push_back({"many folders", manyFolders(40, 15)});
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        QDir(dest).removeRecursively();
        for (const auto& [path, data] : c.installed)
            writeFile(dest + "/" + path, data);
        fixtures::craftArchive(archive, c.entries);

        ASSERT_EQ(archive::extractAll(archive, dest, std::nullopt), zipresult::Ok);

        // Whole trees are compared, so a second file differing in case alone fails the test just
        // as a missing or stale one does.
        EXPECT_EQ(filesUnder(dest), c.expected);
        expectNoStagingLeft();
    }
}

// A commit that cannot move one of its files or folders in, after many others went in over
// the files they replace, puts every one of those back.
TEST_F(Extraction, ACommitCutShortPutsEveryReplacedFileBack) {
    // The place of a new name is free while the files are staged and taken by the time of the
    // commit, so the failure comes during the moves themselves and not in an earlier check. Both
    // places belong to high-numbered folders of the 30, with many replaced files to put back.
    const Installation many = manyFolders(30, 12);
    const struct {
        const char* cas;
        // The first is a file where the update adds a file; the second a plain file where it needs
        // a folder, so that nothing under "Neuf29" can go in.
        const char* planted; // what takes a place of the update while it is staged
    } cases[] = {{"a file added to a folder", "ORBA/Dossier17/Nouveau.txt"},
                 {"a folder added", "ORBA/Neuf29"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cas);
        QDir(dest).removeRecursively();
        for (const auto& [path, data] : many.installed)
            writeFile(dest + "/" + path, data);
        fixtures::craftArchive(archive, many.entries);
        const auto before = snapshot(dest);
        const QString planted = dest + "/" + c.planted;
        archive::Limits limits;
        limits.abandoned = [&] {
            // Writing from `abandoned` puts the obstacle there after the staging and before the
            // commit; the false lets the commit start.
            writeFile(planted, "dans le chemin");
            return false;
        };

        EXPECT_EQ(archive::extractAll(archive, dest, std::nullopt, limits), zipresult::FileAccess);

        // The planted file must still be there, neither overwritten away nor removed by the
        // undoing. It goes before the comparison because the snapshot was taken without it.
        ASSERT_TRUE(QFile::remove(planted));
        EXPECT_EQ(snapshot(dest), before);
        expectNoStagingLeft();
    }
}

} // namespace
