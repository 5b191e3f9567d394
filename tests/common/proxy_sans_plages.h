#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace testpeer {

// An HTTP proxy of the test's own, in process on 127.0.0.1 with a free port, that forwards
// every request without its Range and If-Range headers, as some proxies of organisations do:
// whatever the client asks, the server answers with the whole file. Plain http only (no
// CONNECT).
//
//   testpeer::ProxySansPlages proxy;
//   transfer.setAccessType(platform::Transfer::NamedProxy);
//   transfer.setProxy(proxy.address());
class ProxySansPlages {
public:
    ProxySansPlages();
    ~ProxySansPlages();

    ProxySansPlages(const ProxySansPlages&) = delete;
    ProxySansPlages& operator=(const ProxySansPlages&) = delete;

    // "127.0.0.1:<port>", the proxy text of a named proxy.
    QString address() const;
    // The Range header of each request received, in order (empty for none): what was stripped.
    QStringList rangesStripped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testpeer
