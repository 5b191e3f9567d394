#include "fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fixtures {

void writeFile(const QString& path, const QByteArray& content, const QDateTime& modified,
               int mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
    file.flush();
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path), mode_t(mode)), 0);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray randomBytes(int size, quint32 start) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(start);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

QStringList stagingFolders(const QString& root) {
    QStringList found;
    QDirIterator it(root, {QStringLiteral("*majkrv-*")},
                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    return found;
}

namespace {

void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(120000)) << program.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

} // namespace

void zipWithPassword(const QString& folder, const QStringList& members, const QString& archive,
                     const std::optional<QByteArray>& password) {
    QFile::remove(archive);
    if (!password) {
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
    description.flush();
    QFile::remove(archive);
    run(QStringLiteral("python3"),
        {QStringLiteral(MAJKRV_SOURCE_DIR "/tests/archive/make_archive.py"), archive,
         description.fileName()});
}

Snapshot snapshot(const QString& root) {
    Snapshot result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path), &st) != 0)
            continue;
        QString description;
        if (S_ISLNK(st.st_mode)) {
            description = QStringLiteral("link -> ") + QFileInfo(path).symLinkTarget();
        } else if (S_ISDIR(st.st_mode)) {
            description = QStringLiteral("folder %1").arg(st.st_mode & 07777, 0, 8);
        } else {
            description =
                QStringLiteral("file %1 %2 %3 %4")
                    .arg(st.st_mode & 07777, 0, 8)
                    .arg(qint64(st.st_mtime))
                    .arg(qint64(st.st_size))
                    .arg(QString::fromLatin1(
                        QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256)
                            .toHex()));
        }
        result[QDir(root).relativeFilePath(path).toStdString()] = description.toStdString();
    }
    return result;
}

} // namespace fixtures
