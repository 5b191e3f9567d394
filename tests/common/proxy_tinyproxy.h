#pragma once

#include <QString>

#include <memory>

namespace testpeer {

// A real tinyproxy (/usr/bin/tinyproxy) in the foreground on 127.0.0.1 with a free port, with a
// private configuration and log file in a temporary folder; it accepts clients from 127.0.0.1
// only. The constructor returns once it listens (std::runtime_error when it cannot start); the
// destructor stops it by its process id.
//
//   testpeer::ProxyTinyproxy proxy;
//   transfer.setAccessType(platform::Transfer::NamedProxy);
//   transfer.setProxy(proxy.address());
//   ...
//   EXPECT_TRUE(proxy.log().contains("GET " + server.url("/version.htm")));
class ProxyTinyproxy {
public:
    // Empty when tinyproxy can run here, otherwise why not (for GTEST_SKIP).
    static QString missing();

    ProxyTinyproxy();
    ~ProxyTinyproxy();

    ProxyTinyproxy(const ProxyTinyproxy&) = delete;
    ProxyTinyproxy& operator=(const ProxyTinyproxy&) = delete;

    int port() const;
    // "127.0.0.1:<port>", the proxy text of a named proxy.
    QString address() const;
    // The log so far. Each request forwarded shows as a line
    // "Request (file descriptor N): GET http://host:port/path HTTP/1.1" (CONNECT host:port for
    // https).
    QString log() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testpeer
