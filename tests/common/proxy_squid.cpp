/*
 * Runs a squid process for tests out of one temporary folder. For each candidate port the
 * constructor writes a configuration, creates the cache folders on the first pass, and hands the
 * process to startListening(), moving to another port if squid exits early. Folder, port and
 * process live in Impl, and the log is read back from the file that the configuration names.
 */
#include "proxy_squid.h"

#include "http_server.h"
#include "peer_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace testpeer {

namespace {

const QString kSquid = QStringLiteral("/usr/sbin/squid");

// The user squid works as when root starts it; it must own the folder.
const passwd* squidUser() {
    // Null means that ownership stays as it is: either the test is not root, so squid cannot
    // change user, or neither account exists. The result points into storage that the next
    // getpwnam() call may overwrite, so it is meant for use at once.
    if (::geteuid() != 0)
        return nullptr;
    const passwd* user = ::getpwnam("proxy");
    return user ? user : ::getpwnam("nobody");
}

void giveTo(const QString& path, const passwd* user) {
    if (user && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.toStdString() + " to squid's user");
}

} // namespace

struct ProxySquid::Impl {
    // serviceName() takes what follows the last hyphen, so the random part must stay last in this
    // template: /tmp/proxy-squid-Ab12Cd gives the service name "squidAb12Cd".
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/proxy-squid-XXXXXX")};
    // Declared after dir and so destroyed before it: the folder is removed only once the process
    // object is gone.
    QProcess process;
    int port = 0;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Squid names its shared memory segments after its service name: each instance has its own,
    // so that squids of tests that run at the same time do not take each other's.
    QString serviceName() const { return QStringLiteral("squid") + dir.path().section(u'-', -1); }

    // Used for both the cache creation and the real start, so the two runs agree on service name
    // and configuration.
    QStringList arguments() const {
        return {QStringLiteral("-N"), QStringLiteral("-n"), serviceName(), QStringLiteral("-f"),
                path(QStringLiteral("squid.conf"))};
    }

    void configure(int candidate) {
        const passwd* user = squidUser();
        QFile file(path(QStringLiteral("squid.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the squid configuration");
        // The markers are filled by number, not by position: %1 is the port, %2 the folder, used
        // several times, and %3 the user line, which is empty when there is no user to switch to.
        // The "20% " in refresh_pattern is left alone because no digit follows its percent sign. A
        // zero shutdown_lifetime keeps squid from waiting for open connections when stopPeer()
        // ends it.
        file.write(QStringLiteral("http_port 127.0.0.1:%1\n"
                                  "%3"
                                  "pid_filename %2/squid.pid\n"
                                  "cache_dir ufs %2/cache 64 4 4\n"
                                  "cache_mem 8 MB\n"
                                  "maximum_object_size 64 MB\n"
                                  "maximum_object_size_in_memory 4 MB\n"
                                  "access_log stdio:%2/access.log squid\n"
                                  "cache_log %2/cache.log\n"
                                  "cache_store_log none\n"
                                  "coredump_dir %2\n"
                                  "netdb_filename none\n"
                                  "pinger_enable off\n"
                                  "icp_port 0\n"
                                  "htcp_port 0\n"
                                  "logfile_rotate 0\n"
                                  "shutdown_lifetime 0 seconds\n"
                                  "acl local src 127.0.0.1/32\n"
                                  "http_access allow local\n"
                                  "http_access deny all\n"
                                  "refresh_pattern . 0 20% 4320\n")
                       .arg(candidate)
                       .arg(dir.path())
                       .arg(user ? QStringLiteral("cache_effective_user %1\n")
                                       .arg(QString::fromLocal8Bit(user->pw_name))
                                 : QString())
                       .toUtf8());
        // Closing flushes the text to disk before squid reads it.
        file.close();
        // The folder is handed over separately because the iterator yields only what is inside it.
        // This is repeated on every attempt, since a configuration file created by root must also
        // change owner.
        giveTo(dir.path(), user);
        for (QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            giveTo(it.next(), user);
    }

    // The cache's folders, made once before the first start.
    void makeCache() {
        QProcess maker;
        maker.setProcessChannelMode(QProcess::MergedChannels);
        maker.start(kSquid, QStringList{QStringLiteral("-z")} + arguments());
        // waitForFinished() is also false when the program could not be started, so that case ends
        // in the same exception.
        if (!maker.waitForFinished(30000) || maker.exitCode() != 0)
            throw std::runtime_error("squid -z failed: " + maker.readAll().toStdString());
    }
};

QString ProxySquid::missing() {
    return missingProgram(kSquid, QStringLiteral("squid"));
}

ProxySquid::ProxySquid() : d(std::make_unique<Impl>()) {
    if (!d->dir.isValid())
        throw std::runtime_error("no temporary folder for squid");
    // Another program can take the port between freeLoopbackPort() and squid's own bind; squid
    // then exits, startListening() gives false and a new port is tried, five in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int candidate = freeLoopbackPort();
        d->configure(candidate);
        // Needs the configuration just written, which names the cache folder. The folders do not
        // depend on the port, so later attempts reuse them.
        if (attempt == 0)
            d->makeCache();
        if (startListening(d->process, kSquid, d->arguments(), {candidate})) {
            d->port = candidate;
            return;
        }
    }
    throw std::runtime_error("squid cannot listen: " + d->process.readAll().toStdString());
}

ProxySquid::~ProxySquid() {
    // Stopped while the folder still exists, so squid does not lose its files as it shuts down.
    stopPeer(d->process);
}

QString ProxySquid::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString ProxySquid::log() const {
    // An empty result can mean either that no log file exists yet or that nothing has been logged.
    QFile file(d->path(QStringLiteral("access.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace testpeer
