/*
 * Runs a tinyproxy process for tests with its configuration and log in a temporary folder. The
 * constructor tries up to five free ports through Impl::start(), which writes the configuration,
 * launches the program and polls until the port accepts. A false result leads to another port,
 * whereas an exception ends construction at once. The port is stored only on success, and the
 * address is built from it.
 */
#include "proxy_tinyproxy.h"

#include "http_server.h"
#include "peer_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>

namespace testpeer {

struct ProxyTinyproxy::Impl {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    QString logFile() const { return dir.filePath(QStringLiteral("tinyproxy.log")); }

    // One attempt on one port; false when the port was taken meanwhile (tinyproxy exits).
    bool start(int candidate) {
        const QString conf = dir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the tinyproxy configuration");
        // The file is rewritten for each attempt, with %1 as the port and %2 as the log path, the
        // same path that log() reads later.
        file.write(QStringLiteral("Port %1\n"
                                  "Listen 127.0.0.1\n"
                                  "Timeout 30\n"
                                  "LogFile \"%2\"\n"
                                  "LogLevel Info\n"
                                  "MaxClients 20\n"
                                  "Allow 127.0.0.1\n")
                       .arg(candidate)
                       .arg(logFile())
                       .toUtf8());
        // Flushes the configuration before the program opens it.
        file.close();

        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/usr/bin/tinyproxy"),
                      {QStringLiteral("-d"), QStringLiteral("-c"), conf});
        if (!process.waitForStarted(10000))
            throw std::runtime_error("tinyproxy does not start (is it installed?)");
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            // Tested before the port: if tinyproxy exited because another program holds the port,
            // a connection would succeed all the same and that program would be taken for the
            // proxy.
            if (process.state() != QProcess::Running)
                return false;
            if (acceptsOnLoopback(candidate)) {
                port = candidate;
                return true;
            }
            QThread::msleep(10);
        }
        // The process is still running at this point, so it is ended before the exception leaves.
        stop();
        throw std::runtime_error("tinyproxy does not listen");
    }

    // Does nothing when the process has already ended. Otherwise it can block for about ten
    // seconds: five after the polite signal and five after the kill.
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate(); // SIGTERM to its process id
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

QString ProxyTinyproxy::missing() {
    return missingProgram(QStringLiteral("/usr/bin/tinyproxy"), QStringLiteral("tinyproxy"));
}

ProxyTinyproxy::ProxyTinyproxy() : d(std::make_unique<Impl>()) {
    if (!d->dir.isValid())
        throw std::runtime_error("no temporary folder for tinyproxy");
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (d->start(freeLoopbackPort()))
            return;
    }
    throw std::runtime_error("tinyproxy cannot listen: " + d->process.readAll().toStdString());
}

ProxyTinyproxy::~ProxyTinyproxy() {
    // Must come before Impl goes, while the log's folder is still there for the process to write
    // to.
    d->stop();
}

int ProxyTinyproxy::port() const {
    return d->port;
}

QString ProxyTinyproxy::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString ProxyTinyproxy::log() const {
    // An unreadable or not yet created log gives an empty string, not an error.
    QFile file(d->logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace testpeer
