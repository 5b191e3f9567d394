// Windows path texts on Windows: the system's own paths, listings, folders and long forms.
#include "../drive_path_cases.h"
#include "paths.h"
#include "system.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <windows.h>

namespace paths = platform::paths;
using platform::paths::Listing;

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The assertion leaves only this helper, so a failure is recorded but the calling test goes on.
// SetFileAttributesW replaces the whole attribute set rather than adding to it.
void setAttributes(const QString& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(native(path).toStdWString().c_str(), attributes));
}

// GetShortPathNameW gives 0 for a path that does not exist and the size it needs when the buffer
// is too small; both come back as an empty text. On a volume without short names it succeeds and
// gives the long name again, which callers must tell apart themselves.
QString shortForm(const QString& path) {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetShortPathNameW(native(path).toStdWString().c_str(), buffer, MAX_PATH);
    return n > 0 && n <= MAX_PATH ? QString::fromWCharArray(buffer) : QString();
}

} // namespace

TEST(WindowsPaths, HostPathsAreTheSystemsOwn) {
    const QString here = native(QDir::currentPath());
    const QString sep = here.endsWith(u'\\') ? QString() : QStringLiteral("\\");
    const struct {
        QString path;
        QString host;
    } cases[] = {
        {"C:\\Program Files\\ORBA\\orba.exe", "C:\\Program Files\\ORBA\\orba.exe"},
        {"C:/Program Files/ORBA/", "C:\\Program Files\\ORBA\\"},
        {"E:", "E:\\"},
        {"E:\\", "E:\\"},
        {"\\\\serveur\\partage\\orba.exe", "\\\\serveur\\partage\\orba.exe"},
        {"ORBA\\VersionClé.txt", here + sep + "ORBA\\VersionClé.txt"},
        {"https://h/x?a=b", "https://h/x?a=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(paths::toHost(c.path), c.host);
    }
}

// The drive rule of both systems: the host path names what Windows would, whatever a later
// call does with it. Names are compared as Windows compares them, without regard to case.
TEST(WindowsPaths, DriveNamesFollowWindowsRules) {
    // Builds the expected host path from a drive letter and a text below its root: 'C' with "a/b"
    // gives C:\a\b.
    auto below = [](QChar drive, const char* rest) {
        return QString(drive) + QStringLiteral(":\\") + native(QString::fromUtf8(rest));
    };
    for (const DrivePathCase& c : kDrivePathCases) {
        SCOPED_TRACE(c.path);
        const QString host = paths::toHost(QString::fromUtf8(c.path));
        EXPECT_EQ(host.compare(below(u'C', c.belowRoot), Qt::CaseInsensitive), 0)
            << host.toStdString();
    }
    // Unlike the table above, this one is compared exactly, letter case included, and on drive E.
    EXPECT_EQ(paths::toHost(QString::fromUtf8(kKeyPathCase.path)),
              below(u'E', kKeyPathCase.belowRoot));
}

class WindowsListings : public ::testing::Test {
protected:
    // Must stay declared before d, whose initializer asks it for a path: members are initialized
    // in declaration order.
    QTemporaryDir root;
    QString d = root.filePath("dir");
    void SetUp() override {
        // Nothing in the fixture creates the folder d beforehand, so the tests rely on
        // writeBytesFile making it.
        ASSERT_TRUE(writeBytesFile(d + "/b.txt", "b"));
        ASSERT_TRUE(writeBytesFile(d + "/A.TXT", "a"));
        ASSERT_TRUE(writeBytesFile(d + "/cache.txt", "h"));
        ASSERT_TRUE(writeBytesFile(d + "/systeme.txt", "s"));
        // A folder with a file-like name: even when asked for by its exact name it must not be
        // listed.
        ASSERT_TRUE(QDir().mkpath(d + "/sub.txt"));
        setAttributes(d + "/cache.txt", FILE_ATTRIBUTE_HIDDEN);
        setAttributes(d + "/systeme.txt", FILE_ATTRIBUTE_SYSTEM);
    }
    QString at(const QString& name) const { return native(d + u'\\' + name); }
};

TEST_F(WindowsListings, OrdinaryFilesOnly) {
    // The folder's own path finds nothing, but with a trailing backslash it lists what is inside.
    // NotFound also covers a folder that is absent on an existing drive, while Failed is for a
    // URL, a character Windows forbids in names, and a drive that does not exist; the last case
    // counts on the machine having no drive Q.
    const struct {
        QString pattern;
        Listing result;
        const char* first; // nullptr: any name
    } cases[] = {
        {at("b.txt"), Listing::Found, "b.txt"},     {at("B.TXT"), Listing::Found, "b.txt"},
        {at("?.txt"), Listing::Found, nullptr},     {at("cache.txt"), Listing::NotFound, ""},
        {at("systeme.txt"), Listing::NotFound, ""}, {at("sub.txt"), Listing::NotFound, ""},
        {at("*.doc"), Listing::NotFound, ""},       {native(d) + "\\", Listing::Found, nullptr},
        {native(d), Listing::NotFound, ""},         {at("absent\\b.txt"), Listing::NotFound, ""},
        {"https://h/x?a=b", Listing::Failed, ""},   {at("a|b"), Listing::Failed, ""},
        {"Q:\\b.txt", Listing::Failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        // Starts non-empty so that the cases expecting "" prove the function clears the name when
        // it finds nothing, rather than leaving the caller's old text.
        QString first = "stale";
        EXPECT_EQ(paths::listOrdinaryFiles(c.pattern, &first), c.result);
        // The order of a listing is up to the file system, so a pattern that matches both b.txt
        // and A.TXT may give either one first.
        if (c.first)
            EXPECT_EQ(first, QString(c.first));
        else
            EXPECT_TRUE(QStringList({"b.txt", "A.TXT"}).contains(first)) << first.toStdString();
    }
}

TEST(WindowsPaths, Folders) {
    platform::hooks().programFolder = [] { return QStringLiteral("C:/Prog"); };
    EXPECT_EQ(paths::programFolder(), "C:\\Prog\\");
    platform::hooks().programFolder = [] { return QStringLiteral("C:\\"); };
    EXPECT_EQ(paths::programFolder(), "C:\\");
    // Needed before the next check, which expects the real application folder; the last lambda
    // would otherwise still answer.
    platform::resetHooks();
    EXPECT_EQ(paths::programFolder(), native(QCoreApplication::applicationDirPath()) + "\\");

    // GetTempPathA: the folder TMP names, as it is, with a trailing backslash.
    ScopedEnv tmp("TMP", QByteArray("C:\\windows\\temp\\autre"));
    EXPECT_EQ(paths::tempFolder(), "C:\\windows\\temp\\autre\\");
}

TEST(WindowsPaths, LongFormOfEachShortComponent) {
    QTemporaryDir root;
    const QString longFolder = root.filePath("Un dossier au nom long");
    ASSERT_TRUE(writeBytesFile(longFolder + "/fichier au nom long.txt", "x"));
    const QString longFile = native(longFolder + "/fichier au nom long.txt");
    const QString shortFile = shortForm(longFile);
    ASSERT_FALSE(shortFile.isEmpty());
    // If both forms were equal, the checks below would pass a long path in and prove nothing about
    // expansion.
    ASSERT_NE(shortFile, longFile) << "the volume keeps no short names";
    // The temporary folder's own path may contain short components too, and longPath expands those
    // as well, so the expected text starts from the canonical path and not from root.path().
    EXPECT_EQ(paths::longPath(shortFile), native(QDir(root.path()).canonicalPath()) +
                                              "\\Un dossier au nom long\\fichier au nom long.txt");
    EXPECT_EQ(paths::longPath(shortForm(longFolder) + "\\"),
              native(QDir(root.path()).canonicalPath()) + "\\Un dossier au nom long\\")
        << "a trailing separator is kept";
    EXPECT_EQ(paths::longPath(native(root.filePath("absent.txt"))), std::nullopt);
    EXPECT_EQ(paths::longPath("https://h/x"), std::nullopt);
}
