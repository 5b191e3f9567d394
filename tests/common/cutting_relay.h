#pragma once

#include <QtGlobal>

#include <memory>

namespace testpeer {

// A TCP relay from a port of 127.0.0.1 to another one, a link that a test may cut: the next
// connections it is told of are closed (or stall) once `bytes` bytes of the server's side have
// passed, as a network that breaks under a download. It relays from threads of its own and counts
// the connections it accepted.
//
//   testpeer::CuttingRelay link(nginx.port());
//   link.cutNext(200 * 1024);
//   transfer.openUrl(QStringLiteral("http://127.0.0.1:%1/majkrv.zip").arg(link.port()), file);
class CuttingRelay {
public:
    explicit CuttingRelay(int targetPort);
    // Closes every connection and joins its threads.
    ~CuttingRelay();

    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    int port() const;
    // The next `times` connections accepted are closed after `bytes` bytes from the server.
    void cutNext(qint64 bytes, int times = 1);
    // The next `times` connections accepted pass nothing more from the server after `bytes`
    // bytes, and stay open until the client closes them: a link that stalls.
    void stallNext(qint64 bytes, int times = 1);
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testpeer
