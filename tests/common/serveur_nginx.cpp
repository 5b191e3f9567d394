/*
 * Runs a private nginx whose every file lives in one temporary folder owned by Impl. The
 * constructor makes the folders and certificates once, then writes a configuration and starts the
 * process on a fresh pair of ports until both listen. Tests put files under www with publish(),
 * fetch them through url() or httpsUrl(), and read back what nginx served by parsing its access
 * log. Failures while starting or publishing are thrown as std::runtime_error, whereas an
 * unreadable log merely gives an empty list.
 */
#include "serveur_nginx.h"

#include "http_server.h"
#include "peer_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <stdexcept>

namespace testpeer {

namespace {

const QString kNginx = QStringLiteral("/usr/sbin/nginx");

// Runs a tool to its end, for at most 30 seconds. Both output channels are merged so that the
// exception carries whatever the tool printed; a program that cannot be started fails here too,
// since waitForFinished then returns false.
void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + process.readAll().toStdString());
}

void writeText(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.toUtf8()) != text.toUtf8().size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// An authority of the test's own, and the server's certificate it issues for 127.0.0.1.
void makeCertificates(const QDir& dir) {
    const QString openssl = QStringLiteral("openssl");
    // Shared by both keys. -nodes leaves the private key unencrypted, so that neither openssl nor
    // nginx stops to ask for a passphrase.
    const QStringList ecKey{
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // With -x509, req signs the certificate with its own new key instead of writing a request:
    // this is the root that clients are given to trust.
    run(openssl,
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Autorite d'essai"), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
                        QStringLiteral("-keyout"), dir.filePath(QStringLiteral("ac.key")),
                        QStringLiteral("-out"), dir.filePath(QStringLiteral("ac.pem"))});
    // Only a request this time; the authority signs it below.
    run(openssl,
        QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey +
            QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                        QStringLiteral("-keyout"), dir.filePath(QStringLiteral("serveur.key")),
                        QStringLiteral("-out"), dir.filePath(QStringLiteral("serveur.csr"))});
    // Clients match an IP address against subjectAltName, not the common name. The extensions go
    // through a file because they are added at signing time, by the x509 command.
    writeText(dir.filePath(QStringLiteral("serveur.ext")),
              QStringLiteral("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                             "extendedKeyUsage=serverAuth\n"));
    run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  dir.filePath(QStringLiteral("serveur.csr")), QStringLiteral("-CA"),
                  dir.filePath(QStringLiteral("ac.pem")), QStringLiteral("-CAkey"),
                  dir.filePath(QStringLiteral("ac.key")), QStringLiteral("-CAcreateserial"),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                  dir.filePath(QStringLiteral("serveur.ext")), QStringLiteral("-out"),
                  dir.filePath(QStringLiteral("serveur.pem"))});
}

// Fields of the access log, tab-separated; nginx writes "-" for an empty value.
const char* const kLogFormat =
    "$connection\\t$connection_requests\\t$request_method\\t$request_uri\\t$status\\t"
    "$http_range\\t$http_if_range\\t$body_bytes_sent";

// A value that is already empty passes unchanged, so an absent header reads as empty whichever way
// it was logged.
QString orEmpty(const QString& value) {
    return value == QLatin1String("-") ? QString() : value;
}

} // namespace

// The order of the members matters: they are destroyed in reverse, so the process goes before the
// folder that holds its files.
struct ServeurNginx::Impl {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/serveur-nginx-XXXXXX")};
    QProcess process;
    int port = 0;
    int httpsPort = 0;

    QString path(const QString& name) const { return dir.filePath(name); }

    // One attempt on the given ports. The configuration is rewritten each time, and the port
    // fields are set only once nginx listens on both, so they never hold the ports of a failed
    // attempt.
    bool start(int http, int https) {
        // Root, whose worker would otherwise drop to nobody, keeps the test's own rights.
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root root;\n") : QString();
        // daemon off and master_process off make the started process the only one, so stopping its
        // pid leaves no worker behind. The first arg() call fills %1 to %3 in a single pass; the
        // next two fill the lowest markers left, %4 with the HTTP port and %5 with the HTTPS one.
        // The log format reaches nginx with a backslash and a t, which nginx itself turns into a
        // tab.
        writeText(
            path(QStringLiteral("nginx.conf")),
            QStringLiteral("daemon off;\n"
                           "master_process off;\n"
                           "%1"
                           "pid %2/nginx.pid;\n"
                           "lock_file %2/nginx.lock;\n"
                           "error_log %2/error.log info;\n"
                           "events { worker_connections 256; }\n"
                           "http {\n"
                           "  log_format essai escape=none \"%3\";\n"
                           "  access_log %2/access.log essai;\n"
                           "  client_body_temp_path %2/tmp/body;\n"
                           "  proxy_temp_path %2/tmp/proxy;\n"
                           "  fastcgi_temp_path %2/tmp/fastcgi;\n"
                           "  uwsgi_temp_path %2/tmp/uwsgi;\n"
                           "  scgi_temp_path %2/tmp/scgi;\n"
                           "  types { application/zip zip; text/plain txt; text/html htm html; }\n"
                           "  default_type application/octet-stream;\n"
                           "  sendfile on;\n"
                           "  keepalive_timeout 60;\n"
                           "  keepalive_requests 10000;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%4;\n"
                           "    listen 127.0.0.1:%5 ssl;\n"
                           "    ssl_certificate %2/serveur.pem;\n"
                           "    ssl_certificate_key %2/serveur.key;\n"
                           "    root %2/www;\n"
                           "  }\n"
                           "}\n")
                .arg(user, dir.path(), QString::fromLatin1(kLogFormat))
                .arg(http)
                .arg(https));
        // -e names the error log for the time before the configuration is read; without it nginx
        // would first try its built-in path.
        if (!startListening(process, kNginx,
                            {QStringLiteral("-p"), dir.path(), QStringLiteral("-e"),
                             path(QStringLiteral("error.log")), QStringLiteral("-c"),
                             path(QStringLiteral("nginx.conf"))},
                            {http, https}))
            return false;
        port = http;
        httpsPort = https;
        return true;
    }
};

QString ServeurNginx::missing() {
    return missingProgram(kNginx, QStringLiteral("nginx-light"));
}

ServeurNginx::ServeurNginx() : d(std::make_unique<Impl>()) {
    if (!d->dir.isValid())
        throw std::runtime_error("no temporary folder for nginx");
    // nginx creates the last level of its temporary paths, such as tmp/body, but not their parent,
    // so tmp has to exist beforehand.
    QDir folder(d->dir.path());
    if (!folder.mkpath(QStringLiteral("www")) || !folder.mkpath(QStringLiteral("tmp")))
        throw std::runtime_error("cannot make nginx's folders");
    makeCertificates(folder);
    // A port found free can be taken by another process before nginx binds it, hence up to five
    // tries, each with a new pair. The certificates name only the address, so they serve for every
    // try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (d->start(freeLoopbackPort(), freeLoopbackPort()))
            return;
    }
    throw std::runtime_error("nginx cannot listen: " + d->process.readAll().toStdString());
}

ServeurNginx::~ServeurNginx() {
    // Stopped here, while the folder still exists, and not left to the destruction of the members.
    stopPeer(d->process);
}

QString ServeurNginx::root() const {
    return d->path(QStringLiteral("www"));
}

void ServeurNginx::publish(const QString& relativePath, const QByteArray& bytes,
                           const QDateTime& modified) {
    const QString target = root() + u'/' + relativePath;
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QSaveFile writes beside the target and renames it on commit, so nginx finds either the old
    // file or the new one, never a half-written one. The ETag counts whole seconds: two versions
    // of the same size published within one second share it unless `modified` tells them apart.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot publish " + target.toStdString());
    if (modified.isValid()) {
        QFile dated(target);
        // setFileTime needs an open file, and ReadWrite opens it without truncating, which
        // WriteOnly alone would do to the bytes just written.
        if (!dated.open(QIODevice::ReadWrite) ||
            !dated.setFileTime(modified, QFileDevice::FileModificationTime))
            throw std::runtime_error("cannot date " + target.toStdString());
    }
}

int ServeurNginx::port() const {
    return d->port;
}

int ServeurNginx::httpsPort() const {
    return d->httpsPort;
}

QString ServeurNginx::url(const QString& path) const {
    // The port goes in first and the path last, so a path such as "/a%20b.zip" is not searched for
    // markers and keeps its percent sign.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(d->port).arg(path);
}

QString ServeurNginx::httpsUrl(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(d->httpsPort).arg(path);
}

QString ServeurNginx::certificateAuthority() const {
    return d->path(QStringLiteral("ac.pem"));
}

QList<ServeurNginx::Request> ServeurNginx::requests() const {
    QFile log(d->path(QStringLiteral("access.log")));
    QList<Request> out;
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The piece after the last newline is empty and gives a single field, so the size test
        // drops it.
        const QStringList f = QString::fromUtf8(line).split(u'\t');
        if (f.size() != 8)
            continue;
        // The order follows both kLogFormat and the members of Request: a field added to one must
        // be added to the others, and to the count of 8.
        out.append({f[0].toLongLong(), f[1].toLongLong(), f[2], f[3], f[4].toInt(), orEmpty(f[5]),
                    orEmpty(f[6]), f[7].toLongLong()});
    }
    return out;
}

// Reads the whole log again every 5 ms until it holds enough lines. The count runs from the start
// of the server, not from the previous call. After ten seconds the list is returned as it is,
// perhaps too short, so the caller still has to check its size.
QList<ServeurNginx::Request> ServeurNginx::requests(qsizetype atLeast) const {
    QElapsedTimer waited;
    waited.start();
    QList<Request> logged = requests();
    while (logged.size() < atLeast && waited.elapsed() < 10000) {
        QThread::msleep(5);
        logged = requests();
    }
    return logged;
}

} // namespace testpeer
