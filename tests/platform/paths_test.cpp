// Windows path texts on this host: mapping, validity, listings and long forms.
#include "drive_path_cases.h"
#include "paths.h"
#include "system.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace paths = platform::paths;
using platform::paths::Listing;

// The table fixes three rules. Wildcards may stand in the last name only: "C:\ORBA\*.t?t" passes,
// "C:\a*\b" does not. A colon is accepted only right after a leading drive letter, so "1:\x" and
// "C:\a:b" are refused, and the web addresses with them. Empty text and control characters such as
// the tab are refused, while relative and host paths pass.
TEST(Paths, ValidWindowsPaths) {
    const struct {
        const char* path;
        bool valid;
    } cases[] = {
        {"C:\\Program Files\\ORBA\\orba.exe", true},
        {"C:\\ORBA\\*.t?t", true},
        {"E:\\", true},
        {"C:", true},
        {"ORBA\\VersionClé.txt", true},
        {"/tmp/x", true},
        {"https://h/x?a=b", false},
        {"http://maj.example/krv/maj/fichiers/majkrv.zip", false},
        {"C:\\a*\\b", false},
        {"C:\\a<b", false},
        {"C:\\a>b", false},
        {"a|b", false},
        {"\"C:\\a\"", false},
        {"C:\\a:b", false},
        {"1:\\x", false},
        {"", false},
        {"C:\\a\tb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::isValidWindowsPath(c.path), c.valid);
    }
}

TEST(Paths, ToHostMapsDrivesThroughTheWinePrefix) {
    WineDrive drive;
    const QString root = drive.root();
    // The spelling on disk differs on purpose from that of the paths asked for. "C:\ORBA\ORBA.exe"
    // must come back as Orba/Orba.EXE, whereas a name with no match keeps the caller's spelling
    // below the matched folder: "C:\orba\new.txt" gives Orba/new.txt.
    ASSERT_TRUE(QDir().mkpath(root + "/Orba"));
    ASSERT_TRUE(writeBytesFile(root + "/Orba/Orba.EXE", "x"));
    const struct {
        QString path;
        QString host;
    } cases[] = {
        {"C:\\", root + "/"},
        {"c:", root + "/"},
        {"C:\\Program Files\\ORBA2\\orba.exe", root + "/Program Files/ORBA2/orba.exe"},
        {"C:\\ORBA\\ORBA.exe", root + "/Orba/Orba.EXE"}, // case-blind, as the disk spells it
        {"C:\\orba\\new.txt", root + "/Orba/new.txt"},
        {"C:\\Orba\\", root + "/Orba/"},
        {"C:/Orba/Orba.EXE", root + "/Orba/Orba.EXE"},
        {"/usr/bin/env", "/usr/bin/env"},
        {"ORBA\\VersionClé.txt", QDir::currentPath() + "/ORBA/VersionClé.txt"},
        {"https://h/x?a=b", "https://h/x?a=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(paths::toHost(c.path), c.host);
    }
    EXPECT_EQ(hostPath(drive.windowsPath("Orba\\Orba.exe")), root + "/Orba/Orba.EXE");

    // Wine's own prefixes map Z: to the file system's root.
    ASSERT_TRUE(QFile::link("/", drive.prefix.filePath("dosdevices/z:")));
    // The link's target already ends in a slash, so the join must not double it. The next check
    // finds this host's own /usr/bin from "BIN".
    EXPECT_EQ(paths::toHost("Z:\\"), "/");
    EXPECT_EQ(paths::toHost("Z:\\usr\\BIN"), "/usr/bin");
}

// Below a drive's root, names resolve as Windows resolves them: ".." stops at the root, and a
// name's trailing dots and blanks are not part of it.
TEST(Paths, DriveNamesFollowWindowsRules) {
    // The cases come from a table that holds UTF-8 text relative to the drive's root, hence the
    // fromUtf8 and the added slash.
    WineDrive drive;
    const QString root = drive.root();
    ASSERT_TRUE(QDir().mkpath(root + "/Orba"));
    ASSERT_TRUE(writeBytesFile(root + "/Orba/orba.exe", "x"));
    for (const DrivePathCase& c : kDrivePathCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::toHost(c.path), root + "/" + QString::fromUtf8(c.belowRoot));
    }
    // This case needs the letter E. The first drive is still in scope, yet the path must resolve
    // below the second one's root.
    WineDrive key(u'e');
    EXPECT_EQ(paths::toHost(QString::fromUtf8(kKeyPathCase.path)),
              key.root() + "/" + QString::fromUtf8(kKeyPathCase.belowRoot));
}

// The same path is asked for twice in one process and must give two answers, so a prefix
// remembered from the first call would fail the second check.
TEST(Paths, ThePrefixIsReadAtEachCall) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // HOME is moved before the fallback is tried, so that ~/.wine is a folder of this test and not
    // the user's own.
    qputenv("HOME", QFile::encodeName(home.path()));
    {
        // The inner scope ends the drive's life, and its prefix with it, before the fallback is
        // checked.
        WineDrive drive(u'e');
        EXPECT_EQ(paths::toHost("E:\\ORBA"), drive.root() + "/ORBA");
    }
    // Without $WINEPREFIX: ~/.wine.
    ASSERT_TRUE(QDir().mkpath(home.path() + "/.wine/dosdevices"));
    ASSERT_TRUE(QDir().mkpath(home.path() + "/key"));
    // The expected path goes through the link's target, home/key, and not through dosdevices/e:.
    // ORBA does not exist there, so its name stays as asked.
    ASSERT_TRUE(QFile::link(home.path() + "/key", home.path() + "/.wine/dosdevices/e:"));
    EXPECT_EQ(paths::toHost("E:\\ORBA"), home.path() + "/key/ORBA");
    qputenv("HOME", oldHome);
}

// Gives each test a fresh folder mixing ordinary files with entries a listing must pass over: a
// dot file, a folder, a pipe and a link to nothing.
class Listings : public ::testing::Test {
protected:
    WineDrive drive;
    void SetUp() override {
        const QString d = drive.root() + "/dir";
        ASSERT_TRUE(writeBytesFile(d + "/b.txt", "b"));
        ASSERT_TRUE(writeBytesFile(d + "/A.TXT", "a"));
        ASSERT_TRUE(writeBytesFile(d + "/.hidden", "h"));
        ASSERT_TRUE(writeBytesFile(d + "/[1].log", "l"));
        // A folder whose name matches "*.txt", so that matching by name alone would list it.
        ASSERT_TRUE(QDir().mkpath(d + "/sub.txt"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/pipe").constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/dangling"));
    }
};

// Found comes with the first name. NotFound covers a folder that is missing as well as a pattern
// without a match, and Failed is kept for texts that are no valid path and for drives with no
// mapping. Brackets are literal, not a character set. The order fits a comparison in lower case:
// "[" (0x5B), then "a" (0x61), then "b", which puts [1].log before A.TXT.
TEST_F(Listings, OrdinaryFilesOnly) {
    const struct {
        const char* pattern;
        Listing result;
        const char* first;
    } cases[] = {
        {"C:\\dir\\b.txt", Listing::Found, "b.txt"},
        {"C:\\DIR\\B.TXT", Listing::Found, "b.txt"},
        {"C:\\dir\\*.txt", Listing::Found, "A.TXT"},
        {"C:\\dir\\?.txt", Listing::Found, "A.TXT"},
        {"C:\\dir\\b*", Listing::Found, "b.txt"},
        {"C:\\dir\\[1].log", Listing::Found, "[1].log"},
        {"C:\\dir\\", Listing::Found, "[1].log"},
        {"C:\\dir\\*.doc", Listing::NotFound, ""},
        {"C:\\dir\\.hidden", Listing::NotFound, ""},
        {"C:\\dir\\.h*", Listing::NotFound, ""},
        {"C:\\dir\\sub.txt", Listing::NotFound, ""},
        {"C:\\dir", Listing::NotFound, ""},
        {"C:\\dir\\pipe", Listing::NotFound, ""},
        {"C:\\dir\\dangling", Listing::NotFound, ""},
        {"C:\\nodir\\b.txt", Listing::NotFound, ""},
        {"C:\\dir\\b.txt\\x", Listing::NotFound, ""},
        {"https://h/x?a=b", Listing::Failed, ""},
        {"C:\\dir\\a|b", Listing::Failed, ""},
        {"Q:\\b.txt", Listing::Failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A value left from before must not survive: the call has to empty it on NotFound and
        // Failed too.
        QString first = "stale";
        EXPECT_EQ(paths::listOrdinaryFiles(c.pattern, &first), c.result);
        EXPECT_EQ(first, QString(c.first));
    }
}

// A folder that exists but cannot be read gives Failed, so a caller can tell it from one without
// the file.
TEST_F(Listings, UnreadableFolderFails) {
    const QString d = drive.root() + "/locked";
    ASSERT_TRUE(writeBytesFile(d + "/f.txt", "f"));
    QFile::setPermissions(d, QFileDevice::Permissions());
    // Root reads the folder whatever its mode bits say, and the condition under test cannot then
    // be made. Permissions are given back before the skip, as they are at the end, so that the
    // tree can be entered and deleted.
    if (QDir(d).entryList(QDir::Files).contains("f.txt")) {
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
        GTEST_SKIP() << "permissions do not apply to this user (root)";
    }
    EXPECT_EQ(paths::listOrdinaryFiles("C:\\locked\\f.txt"), Listing::Failed);
    QFile::setPermissions(d,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Both folders come back with exactly one slash at the end, whether or not their source has one;
// "/" alone must not become "//".
TEST(Paths, Folders) {
    platform::hooks().programFolder = [] { return QStringLiteral("/opt/orba"); };
    EXPECT_EQ(paths::programFolder(), "/opt/orba/");
    platform::hooks().programFolder = [] { return QStringLiteral("/"); };
    EXPECT_EQ(paths::programFolder(), "/");
    platform::resetHooks();
    EXPECT_EQ(paths::programFolder(), QCoreApplication::applicationDirPath() + "/");

    const QByteArray old = qgetenv("TMPDIR");
    // qgetenv gives empty bytes for a variable that is unset as well as for an empty one, so this
    // flag decides whether to put it back or leave it unset.
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(paths::tempFolder(), "/var/tmp/x/");
    qputenv("TMPDIR", "/var/tmp/y/");
    EXPECT_EQ(paths::tempFolder(), "/var/tmp/y/");
    qunsetenv("TMPDIR");
    EXPECT_EQ(paths::tempFolder(), "/tmp/");
    if (had)
        qputenv("TMPDIR", old);
}

TEST(Paths, LongPath) {
    WineDrive drive;
    // longPath resolves links, so the expected root must be resolved too, in case the temporary
    // folder itself lies behind one.
    const QString root = QDir(drive.root()).canonicalPath();
    ASSERT_TRUE(writeBytesFile(root + "/Long Folder Name/file.txt", "x"));
    ASSERT_TRUE(QFile::link(root + "/Long Folder Name", root + "/short"));
    EXPECT_EQ(paths::longPath("C:\\short\\file.txt"), root + "/Long Folder Name/file.txt");
    // A trailing slash is kept here and none is added in the next check. A path that does not
    // exist gives nullopt, not a cleaned-up text.
    EXPECT_EQ(paths::longPath("C:\\short\\..\\short\\"), root + "/Long Folder Name/");
    EXPECT_EQ(paths::longPath(root + "/./Long Folder Name"), root + "/Long Folder Name");
    EXPECT_EQ(paths::longPath("C:\\missing\\file.txt"), std::nullopt);
    EXPECT_EQ(paths::longPath("https://h/x"), std::nullopt);
}
