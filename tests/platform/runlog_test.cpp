// The run log: one JSON object per line in the program folder, one old copy past 1 MiB.
#include "runlog.h"
#include "system.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace runlog = platform::runlog;

TEST(Runlog, OneJsonObjectPerLine) {
    TestProgramFolder folder;
    EXPECT_EQ(QDir::fromNativeSeparators(runlog::path()), folder.file("MajKRV.log"));
    // The text holds a line break, quotes and accents. Escaped as JSON it stays on one physical
    // line, so splitting at line feeds gives three parts: two objects and the empty rest after the
    // last line feed.
    runlog::write("journal", {{"ligne", "Vérification « Korvane »\r\n\"ok\""}, {"n", 3}});
    runlog::write("fin", {});
    runlog::flush();

    const QList<QByteArray> lines = readFileBytes(runlog::path()).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[0].startsWith("{\"t\":\"")) << lines[0].constData();
    QJsonParseError error;
    const QJsonObject first = QJsonDocument::fromJson(lines[0], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[0].constData();
    EXPECT_EQ(first["kind"].toString(), "journal");
    EXPECT_EQ(first["ligne"].toString(), "Vérification « Korvane »\r\n\"ok\"");
    EXPECT_EQ(first["n"].toInt(), 3);
    const QDateTime t = QDateTime::fromString(first["t"].toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(t.isValid());
    // Ten minutes of tolerance are enough to catch a wrong time zone without failing on a slow
    // machine.
    EXPECT_LT(qAbs(t.secsTo(QDateTime::currentDateTime())), 600);
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    // QJsonObject sorts its keys, so this checks which keys exist, not their order in the file;
    // "t" coming first is checked on the raw text above.
    EXPECT_EQ(second.keys(), (QStringList{"kind", "t"}));
    EXPECT_EQ(second["kind"].toString(), "fin");
}

// When a caller's field has the name of one the log sets itself, the log's value wins.
TEST(Runlog, FieldsCannotHideTheTimeOrKind) {
    TestProgramFolder folder;
    runlog::write("notice", {{"kind", "forged"}, {"t", "forged"}});
    const QJsonObject o = QJsonDocument::fromJson(readFileBytes(runlog::path()).trimmed()).object();
    EXPECT_EQ(o["kind"].toString(), "notice");
    EXPECT_NE(o["t"].toString(), "forged");
}

TEST(Runlog, RotatesPastOneMebibyte) {
    TestProgramFolder folder;
    const QString log = folder.file("MajKRV.log");
    // One byte over the limit. The size is judged before writing: the full file replaces the older
    // copy, and the new line starts a file of its own.
    const QByteArray full(1024 * 1024 + 1, 'x');
    ASSERT_TRUE(writeBytesFile(log, full));
    ASSERT_TRUE(writeBytesFile(log + ".1", "older copy"));
    runlog::write("journal", {{"ligne", "after"}});
    EXPECT_EQ(readFileBytes(log + ".1"), full);
    const QByteArray now = readFileBytes(log);
    EXPECT_TRUE(now.endsWith("\"ligne\":\"after\"}\n")) << now.constData();
    EXPECT_EQ(now.count('\n'), 1);

    // Up to the limit the file only grows.
    ASSERT_TRUE(writeBytesFile(log, QByteArray(1024 * 1024 - 10, 'y')));
    runlog::write("journal", {});
    EXPECT_GT(QFileInfo(log).size(), 1024 * 1024);
    EXPECT_EQ(readFileBytes(log + ".1"), full);
}

TEST(Runlog, WriteFailuresAreSilent) {
    TestProgramFolder folder;
    const QString missing = folder.file("gone");
    platform::hooks().programFolder = [missing] { return missing; };
    runlog::write("journal", {{"ligne", "lost"}}); // must neither throw nor create the folder
    EXPECT_FALSE(QFileInfo::exists(missing));
}
