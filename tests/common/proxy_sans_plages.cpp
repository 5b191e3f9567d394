// cpp-httplib first: Qt's keyword macros must not reach it.
#include <httplib.h>

#include "proxy_sans_plages.h"

#include <QUrl>

#include <mutex>
#include <stdexcept>
#include <thread>

namespace testpeer {

// State shared between the test's thread and the server's threads; the mutex guards ranges, which
// handlers append to while a test may be reading it.
struct ProxySansPlages::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    QStringList ranges;

    // httplib parses the Range header into request.ranges and would cut the reply to fit after the
    // handler returns, so the parsed list has to be emptied as well as the header left out.
    void forward(const httplib::Request& request, httplib::Response& response) {
        // The server's answer goes back as it is: no range of our own either.
        const_cast<httplib::Request&>(request).ranges.clear();
        {
            std::lock_guard lock(mutex);
            ranges << QString::fromStdString(request.get_header_value("Range"));
        }
        // A client talking to a proxy sends the full URL as its target. A plain path such as "/a"
        // has no scheme and gets 400, though its Range entry has already been recorded.
        const QUrl url(QString::fromStdString(request.target));
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
            response.status = 400;
            return;
        }
        httplib::Headers headers;
        for (const auto& [name, value] : request.headers) {
            const QString lower = QString::fromStdString(name).toLower();
            // Besides the range headers, those that concern only the client's link to the proxy
            // are dropped, and Host is left for the new client to set from the URL.
            if (lower != QLatin1String("range") && lower != QLatin1String("if-range") &&
                lower != QLatin1String("host") && !lower.startsWith(QLatin1String("proxy-")) &&
                lower != QLatin1String("connection"))
                headers.emplace(name, value);
        }
        httplib::Client origin(url.host().toStdString(), url.port(80));
        const std::string target =
            url.path(QUrl::FullyEncoded).toStdString() +
            (url.hasQuery() ? '?' + url.query(QUrl::FullyEncoded).toStdString() : std::string());
        const httplib::Result answer = origin.Get(target, headers);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        // The body has been received whole, so the origin's length and transfer coding no longer
        // describe what is sent; set_content() supplies the length and the content type, which
        // would otherwise appear twice.
        for (const auto& [name, value] : answer->headers) {
            const QString lower = QString::fromStdString(name).toLower();
            if (lower != QLatin1String("content-length") &&
                lower != QLatin1String("transfer-encoding") &&
                lower != QLatin1String("connection") && lower != QLatin1String("keep-alive") &&
                lower != QLatin1String("content-type"))
                response.set_header(name, value);
        }
        response.set_content(answer->body, answer->get_header_value("Content-Type"));
    }
};

ProxySansPlages::ProxySansPlages() : d(std::make_unique<Impl>()) {
    // The handler keeps a bare pointer to Impl, which holds because the destructor joins the
    // server thread before d is released.
    d->server.Get(".*",
                  [impl = d.get()](const httplib::Request& request, httplib::Response& response) {
                      impl->forward(request, response);
                  });
    // Binding here rather than in the thread makes the port known, and a failure reportable,
    // before the constructor goes on.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        throw std::runtime_error("the proxy cannot bind 127.0.0.1");
    d->thread = std::thread([server = &d->server] { server->listen_after_bind(); });
    // Waits for the accept loop so that stop() in the destructor finds a running server; otherwise
    // the join could wait on a loop that starts later.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProxySansPlages::~ProxySansPlages() {
    d->server.stop();
    d->thread.join();
}

QString ProxySansPlages::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QStringList ProxySansPlages::rangesStripped() const {
    std::lock_guard lock(d->mutex);
    return d->ranges;
}

} // namespace testpeer
