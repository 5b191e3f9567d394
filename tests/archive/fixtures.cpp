/*
 * Builds inputs for archive tests and records folder contents for comparison. Files are written
 * directly, while archives come from zip or a Python script, both started through run, which
 * reports a tool's failure as a gtest failure. A snapshot walks a folder and turns each entry into
 * a line of text, reading file contents through readFile, so two maps can be compared with ==. A
 * failed ASSERT leaves just the function it stands in, so callers continue after it.
 */
#include "fixtures.h"

#include "files.h"
#include "host_tool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <utility>

namespace fixtures {

void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified,
               int mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
    // Buffered bytes must reach the file before its date is set; a write at close would move the
    // date to now.
    file.flush();
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    // The mode comes last, so a read-only one such as 0444 cannot hinder the writing.
    platform::files::setMode(path, uint32_t(mode));
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray randomBytes(int size, quint32 start) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(start);
    // The loop fills every byte left uninitialized above, with values from 0 to 255.
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QStringList stagingFolders(const QString& root) {
    QStringList found;
    // Hidden is needed to find folders whose names start with a dot.
    QDirIterator it(root, {QStringLiteral("*majkrv-*")},
                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    return found;
}

namespace {

void run(const QString& program, const QStringList& arguments) {
    const HostToolResult result = runHostTool(program, arguments);
    ASSERT_TRUE(result.finished) << program.toStdString();
    ASSERT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.errors.toStdString();
}

} // namespace

void zipWithPassword(const QString& folder, const QStringList& members, const QString& archive,
                     const std::optional<QByteArray>& password) {
    // zip adds to an existing archive, so entries of an earlier one would remain.
    QFile::remove(archive);
    if (!password) {
        // The "sh" after the script becomes $0, and folder is $1. After the shift, "$@" holds the
        // archive and the members. Because of the cd, a relative archive path would be resolved
        // against folder.
        run(QStringLiteral("sh"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("cd \"$1\" && shift && exec zip -q -r \"$@\""),
                        QStringLiteral("sh"), folder, archive} +
                members);
        return;
    }
    // QProcess passes its arguments as UTF-8; printf turns octal escapes into the raw bytes.
    QString escaped;
    for (char c : *password) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z'))
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("\\%1").arg(byte, 3, 8, QLatin1Char('0'));
    }
    run(QStringLiteral("sh"),
        QStringList{
            QStringLiteral("-c"),
            QStringLiteral(
                "cd \"$1\" && pw=$(printf \"$2\") && shift 2 && exec zip -q -r -P \"$pw\" \"$@\""),
            QStringLiteral("sh"), folder, escaped, archive} +
            members);
}

void craftArchive(const QString& archive, const QJsonArray& entries) {
    QTemporaryFile description;
    ASSERT_TRUE(description.open());
    description.write(QJsonDocument(entries).toJson());
    // Python opens the description by name, so it must be on disk by now. The temporary file lasts
    // until this function returns, after run has waited for the script.
    description.flush();
    QFile::remove(archive);
    run(QStringLiteral("python3"),
        {QStringLiteral(MAJKRV_SOURCE_DIR "/tests/archive/make_archive.py"), archive,
         description.fileName()});
}

namespace {

// The permission bits as the system reports them (on Windows, what Qt makes of the attributes).
int modeOf(const QFileInfo& info) {
    const QFileDevice::Permissions p = info.permissions();
    const std::pair<QFileDevice::Permission, int> bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200},
        {QFileDevice::ExeOwner, 0100},  {QFileDevice::ReadGroup, 040},
        {QFileDevice::WriteGroup, 020}, {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},
        {QFileDevice::ExeOther, 01}};
    // Owner read and write plus group and other read add up to 0644.
    int mode = 0;
    for (const auto& [permission, bit] : bits)
        if (p.testFlag(permission))
            mode |= bit;
    return mode;
}

} // namespace

Snapshot snapshot(const QString& root) {
    Snapshot result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString description;
        // Links are tested first because isDir follows them, and a link to a folder would be
        // recorded as a folder.
        if (info.isSymbolicLink()) {
            description = QStringLiteral("link -> ") + info.symLinkTarget();
        } else if (info.isDir()) {
            // Base 8 prints 0755 as "755". A folder's date is left out, so a changed one does not
            // show up in a comparison.
            description = QStringLiteral("folder %1").arg(modeOf(info), 0, 8);
        } else {
            description =
                QStringLiteral("file %1 %2 %3 %4")
                    .arg(modeOf(info), 0, 8)
                    .arg(info.lastModified().toSecsSinceEpoch())
                    .arg(info.size())
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256)
                            .toHex()));
        }
        result[QDir(root).relativeFilePath(path).toStdString()] = description.toStdString();
    }
    return result;
}

} // namespace fixtures
