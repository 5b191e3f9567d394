// cpp-httplib first: Qt's keyword macros must not reach it.
#include <httplib.h>

#include "http_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace testpeer {

namespace {

using namespace std::chrono_literals;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

std::string text(const QString& s) {
    return s.toStdString();
}

// Copies by length, so zero bytes inside a body are kept. The handlers own such copies and do not
// depend on the caller's array.
std::string bytes(const QByteArray& b) {
    return b.toStdString();
}

// An EC key and a self-signed certificate valid for the address 127.0.0.1.
void makeCertificate(const QString& certFile, const QString& keyFile) {
    QProcess openssl;
    // Merged so that the exception below carries what openssl wrote to its error output.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // address is also given as a subjectAltName, where TLS clients look for an IP address.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   keyFile, QStringLiteral("-out"), certFile});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        throw std::runtime_error("openssl req failed: " + openssl.readAll().toStdString());
}

// The bytes [first, end) that "bytes=a-b", "bytes=a-" or "bytes=-n" asks of a body of `size`
// bytes; nullopt for no range or another form (answered whole), first >= size when past the end.
std::optional<std::pair<size_t, size_t>> askedRange(const std::string& header, size_t size) {
    // The rfind from position 0 is a prefix test. A comma means several ranges, which are not
    // handled here.
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string bounds = header.substr(6);
    const size_t dash = bounds.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    bool ok = true;
    // Clears ok on text that is not a number, the empty string included, so "bytes=-" ends as no
    // range.
    const auto number = [&ok](const std::string& digits) -> size_t {
        bool valid = false;
        const qulonglong n = QByteArray::fromStdString(digits).toULongLong(&valid);
        ok = ok && valid;
        return size_t(n);
    };
    if (dash == 0) {
        const size_t n = number(bounds.substr(1));
        if (!ok || n == 0)
            return std::nullopt;
        // The last n bytes: of 100 bytes, "bytes=-30" gives [70, 100), and "bytes=-500" is held to
        // the whole body, [0, 100).
        return std::make_pair(size - std::min(n, size), size);
    }
    const size_t first = number(bounds.substr(0, dash));
    const size_t last = dash + 1 < bounds.size() ? number(bounds.substr(dash + 1)) : size - 1;
    if (!ok || last < first)
        return std::nullopt;
    // The header's last byte is inclusive and the pair's end is not: of 100 bytes, "bytes=10-19"
    // gives [10, 20), "bytes=10-" gives [10, 100) and "bytes=90-500" gives [90, 100).
    return std::make_pair(first, std::min(last + 1, size));
}

} // namespace

// State shared by the test's thread and the server's threads. The mutex guards the routes, the two
// request logs and the stopping flag. Handlers keep a plain pointer to this object, which holds
// because the destructor joins the server's thread before the object goes.
struct HttpServer::Impl {
    Scheme scheme = Scheme::Http;
    QTemporaryDir certDir;
    QString certFile;
    // Held by its base class, as the scheme decides between a plain and a TLS server.
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    QStringList requests;
    QList<QMap<QString, QString>> requestHeaders;

    // Sleeps for `duration` or until the server stops; true when it stops.
    bool waitForStop(std::chrono::milliseconds duration) {
        // The wait releases the mutex, so other requests are answered meanwhile. The predicate
        // also catches a stop that came before the wait, and a duration of 0 just reads the flag.
        std::unique_lock lock(mutex);
        return stopped.wait_for(lock, duration, [this] { return stopping; });
    }

    void route(const QString& path, Handler handler) {
        std::lock_guard lock(mutex);
        // Adds the route or replaces it. A request already being answered goes on with the handler
        // it copied.
        routes[text(path)] = std::move(handler);
    }

    // Called on the server's threads. The handler is copied under the lock and run after it: the
    // slow handlers call waitForStop, which takes the same mutex and would deadlock.
    void answer(const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Logged before the route is looked up, so requests that end in 404 are in the list
            // too. The target keeps the query, while the lookup below uses the path without it.
            requests << QString::fromStdString(request.target);
            QMap<QString, QString> headers;
            // Names are lowered so that a test can look them up whatever the client's spelling. A
            // header sent twice leaves one value in the map, the last one inserted.
            for (const auto& [name, value] : request.headers)
                headers.insert(QString::fromStdString(name).toLower(),
                               QString::fromStdString(value));
            requestHeaders << headers;
            auto it = routes.find(request.path);
            if (it != routes.end())
                handler = it->second;
        }
        if (handler) {
            handler(request, response);
        } else {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
        }
        // A Range asks for part of a file, never of an error page.
        if (response.status >= 300)
            const_cast<httplib::Request&>(request).ranges.clear();
    }
};

HttpServer::HttpServer(Scheme scheme) : d(std::make_unique<Impl>()) {
    d->scheme = scheme;
    if (scheme == Scheme::Https) {
        if (!d->certDir.isValid())
            throw std::runtime_error("no temporary folder for the certificate");
        d->certFile = d->certDir.filePath(QStringLiteral("cert.pem"));
        const QString keyFile = d->certDir.filePath(QStringLiteral("key.pem"));
        makeCertificate(d->certFile, keyFile);
        d->server = std::make_unique<httplib::SSLServer>(QFile::encodeName(d->certFile).constData(),
                                                         QFile::encodeName(keyFile).constData());
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    if (!d->server->is_valid())
        throw std::runtime_error("the test HTTP server cannot start");

    // In seconds: an idle kept-alive connection is dropped soon, so it does not hold up the end of
    // the server.
    d->server->set_keep_alive_timeout(1);
    // One pattern takes every path and answer() looks up the route, so the library's own table is
    // not touched while the server runs. cpp-httplib sends HEAD to the Get handlers as well.
    d->server->Get(".*",
                   [impl = d.get()](const httplib::Request& request, httplib::Response& response) {
                       impl->answer(request, response);
                   });
    // Binds before the thread starts, so the port is known and url() is usable as soon as the
    // constructor returns.
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        throw std::runtime_error("the test HTTP server cannot bind 127.0.0.1");
    // The socket listens from here on; connections wait in its backlog until the thread runs.
    d->thread = std::thread([server = d->server.get()] { server->listen_after_bind(); });
    // stop() is ignored until the server runs, so wait for that.
    while (!d->server->is_running())
        std::this_thread::sleep_for(1ms);
}

HttpServer::~HttpServer() {
    {
        // The flag changes under the mutex so that a handler between its check and its wait cannot
        // miss the notification.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->stopped.notify_all();
    // Comes after the wake-up: the server's thread ends once its workers are done, and a stalled
    // answer could hold one for up to 120 seconds.
    d->server->stop();
    d->thread.join();
}

int HttpServer::port() const {
    return d->port;
}

QString HttpServer::url(const QString& path) const {
    const QString scheme =
        d->scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http");
    // The path goes in last, so an escape in it such as %20 cannot be taken for a place marker by
    // a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(d->port).arg(path);
}

QString HttpServer::certificateFile() const {
    return d->certFile;
}

void HttpServer::serve(const QString& path, const QByteArray& body, int status,
                       const QByteArray& contentType) {
    d->route(path, [body = bytes(body), status, type = bytes(contentType)](
                       const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, type);
    });
}

void HttpServer::serveFile(const QString& path, const QString& filePath,
                           const QByteArray& contentType) {
    const std::string file = QFile::encodeName(filePath).toStdString();
    d->route(path, [file, type = bytes(contentType)](const httplib::Request&,
                                                     httplib::Response& response) {
        // Opened for each request, so the file may be written or changed after the route is set,
        // and a missing one gives 404. The stream is shared because a std::function must be
        // copyable and an ifstream is not.
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (!*in) {
            response.status = 404;
            return;
        }
        in->seekg(0, std::ios::end);
        // The position at the end of the file is its size, announced as the length.
        const auto size = static_cast<size_t>(in->tellg());
        in->seekg(0);
        response.set_content_provider(
            size, type, [in](size_t offset, size_t length, httplib::DataSink& sink) {
                static constexpr size_t chunk = 256 * 1024;
                // The library calls again with the next offset until the length is reached: 600
                // KiB go out as 256, 256 and 88. The buffer is no larger than what remains, so the
                // last read does not run past the end.
                std::vector<char> buffer(std::min(length, chunk));
                // Placed from the offset at each call, since an answer to a Range need not start
                // at 0.
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const auto got = static_cast<size_t>(in->gcount());
                // Nothing read means the file has become shorter than announced; false then ends
                // the answer.
                return got > 0 && sink.write(buffer.data(), got);
            });
    });
}

void HttpServer::redirect(const QString& path, const QString& location, int status) {
    d->route(path, [location = text(location), status](const httplib::Request&,
                                                       httplib::Response& response) {
        response.set_redirect(location, status);
    });
}

void HttpServer::stallAfter(const QString& path, const QByteArray& body, qint64 sent) {
    // The raw pointer is enough, as the destructor waits for the handlers before it frees Impl.
    Impl* impl = d.get();
    d->route(path, [impl, body = bytes(body), sent = static_cast<size_t>(sent)](
                       const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [impl, body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                // With 1000 bytes and sent at 300, the first call writes 300 and the next one, at
                // offset 300, falls through to the wait. The wait ends after 120 seconds at the
                // latest, and false closes the connection.
                if (offset < sent)
                    return sink.write(body.data() + offset, std::min(sent, body.size()) - offset);
                impl->waitForStop(120s);
                return false;
            });
    });
}

void HttpServer::drip(const QString& path, const QByteArray& body) {
    Impl* impl = d.get();
    d->route(path, [impl, body = bytes(body)](const httplib::Request&,
                                              httplib::Response& response) {
        response.set_content_provider(body.size(), "application/octet-stream",
                                      [impl, body](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (!sink.write(body.data() + offset, 1))
                                              return false;
                                          // No wait follows the last byte: a body of 3 bytes takes
                                          // about 2 seconds. A stop during the wait ends the
                                          // answer early.
                                          return offset + 1 == body.size() ||
                                                 !impl->waitForStop(1s);
                                      });
    });
}

void HttpServer::announceLength(const QString& path, const QByteArray& body, qint64 announced) {
    d->route(path, [body = bytes(body), announced = static_cast<size_t>(announced)](
                       const httplib::Request&, httplib::Response& response) {
        // With 60 bytes of body and 100 announced, the first call writes 60 and the second, at
        // offset 60, returns false. With 10 announced, the first call still writes the 60.
        response.set_content_provider(announced, "application/octet-stream",
                                      [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          // Past the body, the provider gives up and the connection
                                          // is closed.
                                          return offset < body.size() &&
                                                 sink.write(body.data() + offset,
                                                            body.size() - offset);
                                      });
    });
}

void HttpServer::endless(const QString& path, const QByteArray& contentType) {
    Impl* impl = d.get();
    d->route(path, [impl, type = bytes(contentType)](const httplib::Request&,
                                                     httplib::Response& response) {
        // Chunked, as there is no length to announce. The zero wait is a look at the stopping flag
        // between two blocks of 64 KiB, and a failed write shows that the client has gone.
        response.set_chunked_content_provider(type, [impl](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size()) && !impl->waitForStop(0ms);
        });
    });
}

void HttpServer::cutAfter(const QString& path, const QByteArray& body, qint64 kept, int times,
                          Validator validator, Ranges ranges) {
    // The ETag and the date both derive from this hash, so the same body served again keeps its
    // validator and a client may resume.
    const QByteArray hash = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    std::string etag;
    if (validator == Validator::StrongETag)
        etag = '"' + hash.left(16).toStdString() + '"';
    else if (validator == Validator::WeakETagAndDate)
        etag = "W/\"" + hash.left(16).toStdString() + '"';
    std::string date;
    // Five hex digits give 0 to 1048575 seconds, so the date falls between 1 and 13 May 2024.
    // Whole seconds suit an HTTP date, which has no smaller unit.
    if (validator == Validator::WeakETagAndDate || validator == Validator::Date) {
        // Another body, another date.
        const QDateTime modified = QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC)
                                       .addSecs(hash.left(5).toLongLong(nullptr, 16));
        // The C locale gives the English day and month names that HTTP dates require, whatever the
        // machine's language.
        date = QLocale::c()
                   .toString(modified, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                   .toStdString();
    }
    // Shared because the handler is copied for each request and the copies must count down
    // together; atomic because answers may run on several threads.
    auto cutsLeft = std::make_shared<std::atomic<int>>(times);
    d->route(path, [body = bytes(body), cut = static_cast<size_t>(kept), cutsLeft, etag, date,
                    validator,
                    ranges](const httplib::Request& request, httplib::Response& response) {
        // The ranges are answered here, not by cpp-httplib.
        const_cast<httplib::Request&>(request).ranges.clear();
        const std::string ifRange = request.get_header_value("If-Range");
        const bool strong = validator == Validator::StrongETag;
        // Says whether the client's partial copy is of this version. A weak ETag is not compared,
        // so WeakETagAndDate matches by its date alone, and with None a request that carries
        // If-Range gets the whole body.
        const bool current = !request.has_header("If-Range") || ranges == Ranges::NoIfRange ||
                             (strong && ifRange == etag) || (!date.empty() && ifRange == date);
        std::optional<std::pair<size_t, size_t>> asked;
        if (ranges != Ranges::Ignored && current)
            asked = askedRange(request.get_header_value("Range"), body.size());
        size_t first = 0;
        size_t last = body.size(); // one past the last byte answered
        if (asked) {
            std::tie(first, last) = *asked;
            // Done before Content-Range is written, so the header tells the real start:
            // "bytes=200-499" of 1000 bytes is answered as "bytes 199-499/1000".
            if (ranges == Ranges::OneByteEarly && first > 0)
                --first;
            if (first >= body.size()) {
                // Returns before the countdown below, so a 416 does not use up a cut.
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + '-' +
                                                     std::to_string(last - 1) + '/' +
                                                     std::to_string(body.size()));
        } else {
            response.status = 200;
        }
        if (!etag.empty())
            response.set_header("ETag", etag);
        if (!date.empty())
            response.set_header("Last-Modified", date);
        // fetch_sub gives the value before the subtraction: with times at 2, the first two answers
        // see 2 and 1 and are cut, the third sees 0 and is whole.
        const bool cutThis = cutsLeft->fetch_sub(1) > 0;
        // The cut counts from the start of the range: for [200, 1000) and 100 bytes kept, end is
        // 300, while the length announced below stays 800.
        const size_t end = cutThis ? std::min(last, first + cut) : last;
        response.set_content_provider(
            last - first, "application/octet-stream",
            [body, first, end](size_t offset, size_t, httplib::DataSink& sink) {
                // Past the cut, the provider gives up and the connection is closed.
                const size_t at = first + offset;
                // The offset counts from the start of the answer, so first is added to find the
                // place in the body.
                return at < end && sink.write(body.data() + at, end - at);
            });
    });
}

void HttpServer::throttle(const QString& path, const QByteArray& body, qint64 chunk,
                          int intervalMs) {
    Impl* impl = d.get();
    d->route(path, [impl, body = bytes(body), chunk = static_cast<size_t>(chunk),
                    interval = std::chrono::milliseconds(intervalMs)](const httplib::Request&,
                                                                      httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [impl, body, chunk, interval](size_t offset, size_t, httplib::DataSink& sink) {
                // The last piece takes what is left: 1000 bytes by 300 go out as 300, 300, 300 and
                // 100, with three waits between them.
                const size_t n = std::min(chunk, body.size() - offset);
                if (!sink.write(body.data() + offset, n))
                    return false;
                return offset + n == body.size() || !impl->waitForStop(interval);
            });
    });
}

QStringList HttpServer::requests() const {
    // The copy returned is made under the lock, so a test can read it while requests still come
    // in.
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QList<QMap<QString, QString>> HttpServer::requestHeaders() const {
    std::lock_guard lock(d->mutex);
    return d->requestHeaders;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname reads back its choice. The socket is closed
    // before the return so that the peer can bind the port, which another process could take
    // first.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    if (port == 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

bool acceptsOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Makes a real connection and closes it without sending anything, so the listener may see one
    // short, empty connection.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace testpeer
