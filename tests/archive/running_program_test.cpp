// Linux (the Windows build lists its own cases): a program that runs from a file of the
// installation, MajKRV itself among them, is replaced like any file, since a name can always be
// given to another file; nothing is set aside.
#include "extraction.h"
#include "fixtures.h"
#include "result_codes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using fixtures::readFile;
using fixtures::writeFile;

TEST(ProgrammeEnCours, ARunningProgramsFileIsReplacedInPlace) {
    QTemporaryDir root;
    const QString dest = root.filePath(QStringLiteral("c"));
    const QString orba = dest + QStringLiteral("/Program Files/ORBA");
    const QString exe = orba + QStringLiteral("/MajKRV");
    QDir().mkpath(orba);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess running;
    running.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());

    const QString work = root.filePath(QStringLiteral("work"));
    writeFile(work + QStringLiteral("/Program Files/ORBA/MajKRV"), "nouveau MajKRV");
    const QString zip = root.filePath(QStringLiteral("maj.zip"));
    fixtures::zipWithPassword(work, {QStringLiteral("Program Files")}, zip, std::nullopt);

    EXPECT_EQ(archive::extractAll(zip, dest, std::nullopt), zipresult::Ok);
    EXPECT_EQ(readFile(exe), "nouveau MajKRV");
    EXPECT_EQ(QDir(orba).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("MajKRV")})
        << "nothing set aside, no staging folder left";
    EXPECT_EQ(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished();
}
