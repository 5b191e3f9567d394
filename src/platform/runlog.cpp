#include "runlog.h"

#include "paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace platform::runlog {

namespace {

constexpr qint64 kRotateBytes = 1024 * 1024;

QByteArray jsonString(const QString& text) {
    // QJsonDocument only serialises containers: take the string out of a one-element array.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString path() {
    return paths::programFolder() + QStringLiteral("MajKRV.log");
}

void write(const QString& kind, const QJsonObject& fields) {
    QJsonObject rest = fields;
    rest.remove(QStringLiteral("t"));
    rest.remove(QStringLiteral("kind"));
    QByteArray line =
        "{\"t\":" + jsonString(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)) +
        ",\"kind\":" + jsonString(kind);
    if (!rest.isEmpty()) {
        const QByteArray tail = QJsonDocument(rest).toJson(QJsonDocument::Compact);
        line += ',' + tail.mid(1); // "{...}" without its opening brace
    } else {
        line += '}';
    }
    line += '\n';

    const QString file = path();
    if (QFileInfo(file).size() > kRotateBytes) {
        const QString old = file + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(file, old);
    }
    // Opened and closed for every line, so a crash never loses what was logged before it.
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(line);
}

void flush() {}

} // namespace platform::runlog
