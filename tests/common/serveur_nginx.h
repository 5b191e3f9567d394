#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace testpeer {

// A real nginx (/usr/sbin/nginx, as the maker publishes on) serving a folder of its own on
// 127.0.0.1 over HTTP and HTTPS, each on a free port, with its ETag, Last-Modified and ranges.
// It runs in the foreground as the user of the tests, its configuration, pid, logs and
// temporary files in a temporary folder of its own; the HTTPS certificate is issued for
// 127.0.0.1 by a certificate authority the server makes for itself, to be trusted with
// Transfer::setTrustedCertificates. The constructor returns once both ports listen
// (std::runtime_error when it cannot start); the destructor stops it by its process id.
// Start it once for a test suite: it takes a moment.
//
//   if (const QString why = testpeer::ServeurNginx::missing(); !why.isEmpty())
//       GTEST_SKIP() << why.toStdString();
//   testpeer::ServeurNginx nginx;
//   nginx.publish("majkrv.zip", bytes);
//   transfer.openUrl(nginx.url("/majkrv.zip"), file);
//   EXPECT_EQ(nginx.requests().size(), 1);
class ServeurNginx {
public:
    // One line of its access log.
    struct Request {
        qint64 connection = 0; // nginx's serial number of the connection
        qint64 number = 0;     // the request's rank on that connection, from 1
        QString method;
        QString target; // path and query
        int status = 0;
        QString range;   // the Range header asked, empty without one
        QString ifRange; // likewise If-Range
        qint64 bodyBytes = 0;
    };

    // Empty when nginx can run here, otherwise why not (for GTEST_SKIP).
    static QString missing();

    ServeurNginx();
    ~ServeurNginx();

    ServeurNginx(const ServeurNginx&) = delete;
    ServeurNginx& operator=(const ServeurNginx&) = delete;

    // The folder served, without a trailing "/".
    QString root() const;
    // Writes a file of the folder served in one step (a new version for nginx: its ETag is made
    // of the date and size), dated `modified` when given.
    void publish(const QString& relativePath, const QByteArray& bytes,
                 const QDateTime& modified = {});
    int port() const;
    int httpsPort() const;
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path) const;
    // "https://127.0.0.1:<httpsPort>" followed by path.
    QString httpsUrl(const QString& path) const;
    // The PEM certificate of the authority that issued the server's.
    QString certificateAuthority() const;

    // The requests answered so far, in order, on either port. nginx logs a request once its
    // answer is sent, so a client may have it before its line is written: a test that knows
    // how many there are waits for them (at most ten seconds).
    QList<Request> requests() const;
    QList<Request> requests(qsizetype atLeast) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testpeer
