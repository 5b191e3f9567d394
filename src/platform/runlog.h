#pragma once

#include <QJsonObject>
#include <QString>

// The run log, MajKRV.log in the program folder: one JSON object per line with a timestamp and
// a kind ("journal", "notice", "fin", ...). It is what support asks a user to send, so callers
// never pass anything secret. Past 1 MiB the file is renamed MajKRV.log.1 (one old copy kept).
namespace platform::runlog {

void write(const QString& kind, const QJsonObject& fields);
void flush();

// The log file's host path (the program folder at the time of the call).
QString path();

} // namespace platform::runlog
