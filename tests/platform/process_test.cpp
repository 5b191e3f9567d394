// Starting programs, and what closing a window does without a display.
#include "runtime_error.h"
#include "system.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>

namespace real = platform::real;
using platform::WindowStyle;

namespace {

// A shell script that writes its first argument (or "started") into `out`.
QString script(const QString& path, const QString& out) {
    // "${1:-started}" is the first argument, or "started" when that is absent or empty. The output
    // path sits between single quotes in the script, so it must not contain one itself.
    writeBytesFile(path,
                   "#!/bin/sh\nprintf '%s' \"${1:-started}\" > '" + QFile::encodeName(out) + "'\n");
    // The file is written without the execute bit, and without it the system refuses to start the
    // script.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(StartProgram, ScriptRunsWithoutBeingAwaited) {
    QTemporaryDir dir;
    const QString out = dir.filePath("touched");
    EXPECT_TRUE(
        real::startProgram(script(dir.filePath("korvane.sh"), out), WindowStyle::NormalFocus));
    // The start returns before the script has finished. The shell creates the file before printf
    // fills it, so the wait is for a size above zero, not for existence.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0; }));
    EXPECT_EQ(readFileBytes(out), "started");
}

// Refused in turn: a script without the execute bit, a missing file and a folder.
TEST(StartProgram, FilesThatCannotRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytesFile(dir.filePath("plain.txt"), "#!/bin/sh\n"));
    EXPECT_FALSE(real::startProgram(dir.filePath("plain.txt"), WindowStyle::NormalFocus));
    EXPECT_FALSE(real::startProgram(dir.filePath("missing"), WindowStyle::NormalFocus));
    EXPECT_FALSE(real::startProgram(dir.path(), WindowStyle::NormalFocus));
}

TEST(StartProgram, WindowsExecutablesGoThroughWine) {
    QTemporaryDir dir;
    const QString exe = dir.filePath("orba.exe");
    // The length is given because the content ends in a zero byte, which a plain literal would
    // lose. The file gets no execute bit: wine is what runs it.
    ASSERT_TRUE(writeBytesFile(exe, QByteArray("MZ\x90\0", 4)));
    {
        // PATH names a folder that was never created, so no wine can be found. The old PATH
        // returns at the end of the scope, before the second half sets its own.
        ScopedEnv path("PATH", QFile::encodeName(dir.filePath("empty")));
        EXPECT_FALSE(real::startProgram(exe, WindowStyle::MinimizedFocus)); // no wine to run it
    }
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    const QString out = dir.filePath("wine-was-given");
    script(bin + "/wine", out);
    // The folder with the script named wine comes first, so it wins over an installed one. It
    // records its first argument, which must be the full path of the executable.
    ScopedEnv path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    EXPECT_TRUE(real::startProgram(exe, WindowStyle::NormalFocus));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0; }));
    EXPECT_EQ(readFileBytes(out), QFile::encodeName(exe));
}

TEST(StartProgram, ErrorsRaisedToTheProgram) {
    TestProgramFolder folder;
    WineDrive drive;
    // The test binaries record started programs; this test starts them for real.
    platform::hooks().startProgram = [](const QString& path, WindowStyle style) {
        return platform::real::startProgram(path, style);
    };
    ASSERT_TRUE(writeBytesFile(drive.root() + "/ORBA/readme.txt", "x"));
    // Gives the number of the error raised, or 0 when there is none. A missing file and a file
    // that exists but cannot be run must give different numbers.
    const auto errorOf = [](const QString& path) {
        return runtimeErrorOf([&] { platform::startProgram(path, WindowStyle::NormalFocus); });
    };
    EXPECT_EQ(errorOf(drive.windowsPath("ORBA\\orba.exe")), platform::err::FileNotFound);
    EXPECT_EQ(errorOf(drive.windowsPath("ORBA\\readme.txt")), platform::err::PathFileAccess);

    const QString out = folder.file("started");
    script(drive.root() + "/ORBA/orba.sh", out);
    // The path's case differs from the disk's, so the start also depends on the case-blind
    // mapping.
    EXPECT_EQ(errorOf(drive.windowsPath("orba\\ORBA.SH")), 0);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(out).size() > 0; }));
}

TEST(CloseWindow, WithoutADisplayNothingHappens) {
    // The window bears the very title passed to closeWindow, so a close that did get through would
    // show.
    QWidget korvane;
    korvane.setWindowTitle("Korvane");
    korvane.show();
    for (const char* display : {"", ":4242"}) {
        SCOPED_TRACE(display);
        ScopedEnv env("DISPLAY", display);
        real::closeWindow("Korvane");
        // A close may be waiting as a queued event; it has to be delivered before visibility means
        // anything.
        QCoreApplication::processEvents();
        EXPECT_TRUE(korvane.isVisible());
    }
}
