#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testpeer {

// A peer program of the tests (nginx, squid) in the foreground, stopped by its process id.

// Why the test cannot have this peer: empty when `program` is there to run, otherwise the
// reason, for GTEST_SKIP (scripts/setup installs `package`).
QString missingProgram(const QString& program, const QString& package);

// Starts it and waits until every port of 127.0.0.1 given listens. False when it ended first
// (a port taken meanwhile: try others); std::runtime_error when it neither listens nor ends.
bool startListening(QProcess& process, const QString& program, const QStringList& arguments,
                    const QList<int>& ports);

// SIGTERM to its process id, then SIGKILL when it has not ended within five seconds.
void stopPeer(QProcess& process);

} // namespace testpeer
