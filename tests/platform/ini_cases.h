#pragma once

// The rows of the INI tables, and how one is checked on a file of its own.
#include "ini.h"
#include "test_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

struct ReadCase {
    const char* name;
    QByteArray file;
    QString section;
    QString key;
    QString defaultValue;
    QString expected;
};

struct WriteCase {
    const char* name;
    std::optional<QByteArray> before; // nullopt: no file yet
    QString section;
    QString key;
    QString value;
    QByteArray after;
};

inline void checkRead(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.ini"));
    ASSERT_TRUE(writeBytesFile(path, c.file));
    EXPECT_EQ(platform::ini::readString(path, c.section, c.key, c.defaultValue), c.expected);
}

inline void checkWrite(const WriteCase& c) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vz.ini"));
    if (c.before) {
        ASSERT_TRUE(writeBytesFile(path, *c.before));
    }
    EXPECT_TRUE(platform::ini::writeString(path, c.section, c.key, c.value));
    EXPECT_EQ(readFileBytes(path), c.after);
    // Nothing left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("vz.ini")});
}
