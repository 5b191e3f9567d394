#pragma once

#include <QString>

#include <memory>

namespace testpeer {

// A real squid (/usr/sbin/squid), an organisation's caching proxy, in the foreground (-N) on
// 127.0.0.1 with a free port, its configuration, cache, logs and pid in a temporary folder of
// its own; it serves clients of 127.0.0.1 only and keeps what it may in its cache (ranges it is
// asked for pass to the server unless it holds the whole file). Run by root, it works as the
// user `proxy`, who is given the folder. The constructor returns once it listens
// (std::runtime_error when it cannot start); the destructor stops it by its process id. Start
// it once for a test suite: it takes a moment.
class ProxySquid {
public:
    // Empty when squid can run here, otherwise why not (for GTEST_SKIP).
    static QString missing();

    ProxySquid();
    ~ProxySquid();

    ProxySquid(const ProxySquid&) = delete;
    ProxySquid& operator=(const ProxySquid&) = delete;

    // "127.0.0.1:<port>", the proxy text of a named proxy.
    QString address() const;
    // Its access log so far: one line a request, "... TCP_MISS/206 ... GET http://... ..."
    // (TCP_HIT, TCP_MEM_HIT when it answered from its cache).
    QString log() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testpeer
