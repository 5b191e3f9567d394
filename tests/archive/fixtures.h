#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

// Test fixtures for the archive engine and the installation: archives made at test time, and
// snapshots of folders.
namespace fixtures {

// Writes a file (creating its folders) with the given content, date and permissions.
void writeFile(const QString& path, const QByteArray& content,
               const QDateTime& modified = QDateTime(QDate(2005, 6, 7), QTime(8, 9, 10)),
               int mode = 0644);
QByteArray readFile(const QString& path);
// Incompressible bytes, the same for the same start value.
QByteArray randomBytes(int size, quint32 start = 42);

// Info-ZIP `zip -r -P`, run in `folder` on the given members. The password is given to zip as
// exactly these bytes (Windows-1252 for the program's passwords), through printf so that bytes
// such as 0x80 reach zip unchanged.
void zipWithPassword(const QString& folder, const QStringList& members, const QString& archive,
                     const std::optional<QByteArray>& password);

// An archive written by tests/archive/make_archive.py from a JSON list of entries.
void craftArchive(const QString& archive, const QJsonArray& entries);

// The staging folders of the extraction anywhere under root (those of a dead run included), by
// their path relative to root.
QStringList stagingFolders(const QString& root);

// Every file, folder and link under root (relative path -> kind, permissions, date, content
// digest), to show that a folder is byte for byte as it was.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const QString& root);

} // namespace fixtures
