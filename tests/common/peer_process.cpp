/*
 * Checks for, starts and stops the server programs that tests talk to. startListening() polls the
 * process and its ports together, so an early exit gives false and lets the caller try another
 * port, while a process that stays silent is ended through stopPeer() before the exception.
 */
#include "peer_process.h"

#include "http_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace testpeer {

QString missingProgram(const QString& program, const QString& package) {
    if (QFileInfo(program).isExecutable())
        return {};
    return QStringLiteral("needs %1 (scripts/setup installs %2)").arg(program, package);
}

bool startListening(QProcess& process, const QString& program, const QStringList& arguments,
                    const QList<int>& ports) {
    // Error output is merged in so that readAll() can put it into the exception text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error(program.toStdString() + " does not start");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        if (process.state() != QProcess::Running)
            return false;
        // With no ports given this stays true, so a running process is enough. After one refusal
        // the remaining ports are not tried in that pass.
        bool all = true;
        for (const int port : ports)
            all = all && acceptsOnLoopback(port);
        if (all)
            return true;
        QThread::msleep(10);
    }
    stopPeer(process);
    throw std::runtime_error(program.toStdString() +
                             " does not listen: " + process.readAll().toStdString());
}

void stopPeer(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace testpeer
