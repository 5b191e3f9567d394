// Updates by ranges with the real binary: an installation of which the update changes two files
// out of many; only those cross the network, the others are not touched.
#include "scene.h"

#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace e2e {
namespace {

// With orba.exe and version.txt these make 14 files, the total that the journal must give as "sur
// 14, soit ".
constexpr int kUnchanged = 12;
// In bytes; the twelve files weigh 3.6 MB together.
constexpr int kUnchangedSize = 300000;
constexpr Millis kEnd = 30s;

// The inode of each unchanged file: one that was replaced has another.
QMap<QString, qulonglong> inodes(const QString& folder) {
    // A file that stat cannot find is left out of the map, so a missing one shows as a smaller
    // size. The names d00.bin to d11.bin must stay those that addUnchangedFiles writes.
    QMap<QString, qulonglong> found;
    for (int i = 0; i < kUnchanged; ++i) {
        const QString name = QStringLiteral("donnees/d%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        struct stat st {};
        if (::stat(QFile::encodeName(folder + u'/' + name).constData(), &st) == 0)
            found.insert(name, qulonglong(st.st_ino));
    }
    return found;
}

// The update's two files are in place, with its dates.
void expectNew(const QString& folder, const QByteArray& exe) {
    // These are EXPECT checks, so a wrong orba.exe does not hide what became of version.txt and
    // the dates.
    EXPECT_EQ(readFile(folder + QStringLiteral("/orba.exe")), exe);
    EXPECT_EQ(readFile(folder + QStringLiteral("/version.txt")), kPublished.toLatin1());
    for (const QString& name : {QStringLiteral("orba.exe"), QStringLiteral("version.txt")})
        EXPECT_EQ(QFileInfo(folder + u'/' + name).lastModified(), kPublishedDate)
            << qPrintable(name);
}

struct Mode {
    const char* name;
    bool usb;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

class PartialUpdate : public Scene, public ::testing::WithParamInterface<Mode> {};

TEST_P(PartialUpdate, FetchesTheChangedFilesAndLeavesTheOthers) {
    const bool usb = GetParam().usb;
    if (usb)
        withUsbKey();
    // The prefix is the path inside the archive, the folder is where the same files lie on the
    // disk. withUsbKey must have run by now, since it sets keyRoot.
    const QString prefix = usb ? QStringLiteral("ORBA") : QStringLiteral("Program Files/ORBA");
    const QString folder = usb ? keyRoot + QStringLiteral("/ORBA") : korvaneDir;
    makeArchive(prefix);
    // Comes after makeArchive, which empties the staging folder and deletes the old archive; the
    // other way round the twelve files would be lost from both.
    addUnchangedFiles(prefix, folder, kUnchanged, kUnchangedSize);
    publish(kPublished);
    startServer();
    // The empty QString still writes a "ModeUtil=" line; a key is left out of the file only when
    // its value is nullopt.
    if (usb)
        writeLaunchSettings({{QStringLiteral("CléUSB"), QStringLiteral("Oui")},
                             {QStringLiteral("ModeUtil"), QString()},
                             {QStringLiteral("CheminCléUSB"), QStringLiteral("E:\\")}});
    else
        writeLaunchSettings();
    writeUnattendedOptions();
    const QMap<QString, qulonglong> before = inodes(folder);
    // Without this check two empty maps would compare equal further down and the test would pass
    // with no file to watch.
    ASSERT_EQ(before.size(), kUnchanged);
    const Tree beforeFiles = treeOf(folder);

    startMajKRV();
    ASSERT_TRUE(answer(QStringLiteral("Mise à jour terminée"), QStringLiteral("Return"), 60s));
    ASSERT_TRUE(endedCleanly(kEnd));

    expectNew(folder, newKorvane());
    // A file replaced by an identical copy has the same bytes but another inode. One rewritten in
    // place keeps its inode, and the modification times compared below show it.
    EXPECT_EQ(inodes(folder), before) << "an unchanged file was replaced";
    Tree after = treeOf(folder);
    for (const QString& name : after.files.keys()) {
        // The two updated files are meant to differ, so they are left out here. A file added under
        // donnees would be compared with an empty state and fail.
        if (name.startsWith(QStringLiteral("donnees/"))) {
            EXPECT_EQ(after.files.value(name), beforeFiles.files.value(name)) << qPrintable(name);
        }
    }
    const QStringList lines = journal();
    // The " : " in the filter keeps the "abandonnée" line out of this count; that one is looked
    // for separately below.
    const QStringList partial = lines.filter(QStringLiteral("Mise à jour partielle : "));
    ASSERT_EQ(partial.size(), 1) << qPrintable(lines.join(u'|'));
    EXPECT_EQ(partial.first(), QStringLiteral("Mise à jour partielle : 2 fichiers"));
    const qsizetype at = lines.indexOf(partial.first());
    // The message runs over two journal lines, the second starting with "sur 14, soit ". value()
    // gives an empty string past the end, so a missing line fails the check instead of stopping
    // the program.
    EXPECT_TRUE(lines.value(at + 1).startsWith(QStringLiteral("sur %1, soit ").arg(kUnchanged + 2)))
        << qPrintable(lines.value(at + 1));
    EXPECT_EQ(lines.filter(QStringLiteral("Mise à jour partielle abandonnée")).size(), 0);
    EXPECT_EQ(entriesOf(tempDir), QStringList{});
    if (usb) {
        EXPECT_TRUE(nothingStarted());
    } else {
        EXPECT_TRUE(korvaneStartsOnce(kPublished));
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PartialUpdate,
                         ::testing::Values(Mode{"Normal", false}, Mode{"UsbKey", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed once the changed entries are staged, or half way through their moves: the next start
// leaves the old version or the new one entire, and the unchanged files as they were.
struct PartialKill {
    const char* name;
    // Name of the pause point, passed in MAJKRV_PAUSE_AT and then awaited in the run log.
    const char* point;
    // Whether the next start must leave the new version; otherwise the old one must be back, file
    // for file.
    bool endsNew;
};

void PrintTo(const PartialKill& c, std::ostream* os) {
    *os << c.name;
}

class KilledDuringAPartialUpdate : public Scene,
                                   public ::testing::WithParamInterface<PartialKill> {};

TEST_P(KilledDuringAPartialUpdate, TheNextStartLeavesOneVersionEntire) {
    const PartialKill& c = GetParam();
    makeArchive(QStringLiteral("Program Files/ORBA"));
    addUnchangedFiles(QStringLiteral("Program Files/ORBA"), korvaneDir, kUnchanged, kUnchangedSize);
    publish(kPublished);
    startServer();
    writeLaunchSettings();
    writeUnattendedOptions();
    // Taken from the drive's root, not from Korvane's folder, so that a folder left anywhere on
    // the drive shows up.
    const Tree before = treeOf(driveC);
    const QMap<QString, qulonglong> unchanged = inodes(korvaneDir);

    startMajKRV(std::nullopt, {{QStringLiteral("MAJKRV_PAUSE_AT"), QString::fromLatin1(c.point)}});
    // The process must really be stopped before the kill, or it would die at some other step than
    // the one under test.
    ASSERT_TRUE(pausedAt(QString::fromLatin1(c.point)));
    const QStringList partial = journal().filter(QStringLiteral("Mise à jour partielle : "));
    EXPECT_EQ(partial.size(), 1) << "the update is not one by ranges";
    killMajKRV();
    ASSERT_FALSE(majkrvRunning());

    // Both automatic options go to 0, so that what is compared below is the state left by the
    // start itself and not by a fresh update.
    writeOptions({QStringLiteral("[Paramétrage]"), QStringLiteral("MajAuto=0"),
                  QStringLiteral("TélécharAuto=0")});
    startMajKRV();
    const QString window = waitMainWindow(kNormalCaption);
    ASSERT_FALSE(window.isEmpty());

    Tree after = treeOf(driveC);
    // orba.bak is not part of the comparison, whichever version is expected; removing a key that
    // is absent does nothing.
    after.files.remove(QStringLiteral("Program Files/ORBA/orba.bak"));
    // After the moves have begun the expected end is the new version, so only the donnees files
    // can be compared with the earlier tree.
    if (c.endsNew) {
        expectNew(korvaneDir, newKorvane());
        for (const QString& name : before.files.keys()) {
            if (name.contains(QStringLiteral("/donnees/"))) {
                EXPECT_EQ(after.files.value(name), before.files.value(name)) << qPrintable(name);
            }
        }
    } else {
        EXPECT_EQ(after, before) << "the installation is not the old one";
    }
    // Holds in both cases, since the new version brings no folder that the old one lacks.
    EXPECT_EQ(after.folders, before.folders) << "a staging folder was left on the drive";
    EXPECT_EQ(inodes(korvaneDir), unchanged) << "an unchanged file was replaced";
    EXPECT_EQ(entriesOf(tempDir), QStringList{}) << "the dead run's temporary folder stayed";

    click(window, kCloseButton);
    ASSERT_TRUE(endedCleanly(kEnd));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, KilledDuringAPartialUpdate,
                         ::testing::Values(PartialKill{"OnceStaged", "extraction", false},
                                           PartialKill{"HalfWayThroughTheMoves",
                                                       "installation-milieu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
