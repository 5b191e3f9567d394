#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace testpeer {

// A loopback HTTP (or HTTPS) server for tests, on cpp-httplib, serving from its own thread on
// 127.0.0.1 with a free port. Routes answer GET (and HEAD) on an exact path, the query being
// ignored; any other path gets 404 "Not Found". Routes may be added or replaced at any time.
//
//   testpeer::HttpServer server;
//   server.serve("/version.htm", "12 du 03/04/2024");
//   transfer.openUrl(server.url("/version.htm"));
//   EXPECT_EQ(server.requests(), QStringList{"/version.htm"});
class HttpServer {
public:
    enum class Scheme {
        Http,
        Https, // with a self-signed certificate for 127.0.0.1, made by `openssl req`
    };
    // What a body served by cutAfter tells of its version, for a client's If-Range.
    enum class Validator {
        StrongETag,      // ETag: "<hash of the body>"
        WeakETagAndDate, // ETag: W/"<hash>" (never matches an If-Range) and Last-Modified
        Date,            // Last-Modified only
        None,
    };
    // How cutAfter answers one range, "Range: bytes=a-b", "bytes=a-" or "bytes=-n" (with an
    // If-Range that matches, or none).
    enum class Ranges {
        Honoured,     // 206 with those bytes (416 when they start past the end)
        Ignored,      // 200 with the whole body
        OneByteEarly, // 206 with the bytes from a - 1, as a faulty server would
        NoIfRange,    // as Honoured, whatever If-Range says
    };

    explicit HttpServer(Scheme scheme = Scheme::Http);
    // Stops the server; stalled and dripping answers are woken and their connections closed.
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" followed by path ("https://..." for Scheme::Https).
    QString url(const QString& path = QStringLiteral("/")) const;
    // The PEM certificate of an HTTPS server (empty for HTTP), for a client that must trust it.
    QString certificateFile() const;

    // A fixed body with its status and Content-Type.
    void serve(const QString& path, const QByteArray& body, int status = 200,
               const QByteArray& contentType = "text/plain");
    // A file streamed from disk as it is read (large bodies), with its length announced.
    void serveFile(const QString& path, const QString& filePath,
                   const QByteArray& contentType = "application/octet-stream");
    // A redirect to location (absolute, or relative to this server). A route that redirects to
    // itself is a redirect loop.
    void redirect(const QString& path, const QString& location, int status = 302);

    // Fault injection.
    // Announces the whole body, sends its first `bytes` bytes, then nothing more until the
    // server stops.
    void stallAfter(const QString& path, const QByteArray& body, qint64 bytes);
    // Announces the whole body and sends it one byte a second.
    void drip(const QString& path, const QByteArray& body);
    // Announces `announced` as Content-Length whatever the body's size: a longer announce is
    // followed by the body and a closed connection, a shorter one by the whole body anyway.
    void announceLength(const QString& path, const QByteArray& body, qint64 announced);
    // A chunked body of 'x' that never ends (until the client goes away or the server stops).
    void endless(const QString& path, const QByteArray& contentType = "text/plain");

    // Announces the body (or the range asked), and closes the connection after `bytes` bytes of
    // it on its first `times` answers. A range is answered as `ranges` says when If-Range
    // is absent or carries the validator (the strong ETag, or the date); otherwise by 200 with
    // the whole body. The validator depends on the body: serving another body on the same path
    // is a new version of the file.
    void cutAfter(const QString& path, const QByteArray& body, qint64 bytes, int times,
                  Validator validator = Validator::StrongETag, Ranges ranges = Ranges::Honoured);
    // Announces the whole body and sends it `chunk` bytes every `intervalMs` milliseconds.
    void throttle(const QString& path, const QByteArray& body, qint64 chunk, int intervalMs);

    // Targets (path and query) of the requests received, in order, any route or none.
    QStringList requests() const;
    // Headers of those requests, in the same order, by lower-case name.
    QList<QMap<QString, QString>> requestHeaders() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A port on 127.0.0.1 that was free a moment ago, for peers that must be told their port.
int freeLoopbackPort();
// Whether something listens on that port of 127.0.0.1 now.
bool acceptsOnLoopback(int port);

} // namespace testpeer
