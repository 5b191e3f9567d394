#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// The internet transfer component (Inet1), on libcurl's multi interface.
//
// Both OpenURL forms block their caller while pumping window events, and report the connection
// stages through stateChanged with the codes of the control they replace:
//   0 none, 1 resolving, 2 resolved, 3 connecting, 4 connected, 5 requesting, 6 request sent,
//   7 receiving response, 8 response received, 9 disconnecting, 10 disconnected, 11 error,
//   12 response completed.
// A transfer raises 1 to 8 as it gets there (each at most once, in increasing order), then 12
// when it succeeded. States 0, 9 and 10 are never raised.
//
// A failed fetch (no connection, time-out, an answer other than 2xx, a refused certificate or
// redirect, too large, an invalid address) raises state 11 and then throws
// platform::RuntimeError with a French description (err::Transfer...). Two failures throw
// without raising 11, since they are not connection errors: cancel() (err::TransferCancelled)
// and a local file that cannot be written (err::DiskFull, err::PathFileAccess,
// err::PathNotFound).
//
// The signal is emitted on the calling thread from inside OpenURL, so a receiver may open a
// modal dialog, call cancel(), or even destroy the Transfer (the blocked call then throws
// err::TransferCancelled). A second OpenURL while one runs (from a nested event) throws
// err::TransferFailed at once and leaves the running one alone.
//
// For use on the GUI thread only.
class Transfer : public QObject {
    Q_OBJECT
public:
    enum AccessType { Default = 0, Direct = 1, NamedProxy = 2 };

    struct Limits {
        long connectTimeoutSeconds = 30; // includes the TLS handshake
        long stallTimeoutSeconds = 30;   // no byte for this long: time-out
        qint64 maxTextBytes = 64 * 1024; // a version page larger than this is refused
        // A version page is a few bytes: one still coming after this long is a server that
        // drips it (a byte a second never stalls), and is abandoned as a time-out.
        long textTimeoutSeconds = 60;
        // No update comes near this (the extraction refuses more): an endless download stops
        // here rather than when the disk is full.
        qint64 maxFileBytes = qint64(4) << 30;
    };

    explicit Transfer(QObject* parent = nullptr);
    ~Transfer() override;

    // Stops a transfer under way; the blocked OpenURL call then throws (cancelled).
    // Does nothing when no transfer runs.
    void cancel();
    bool busy() const;

    // Default: libcurl's proxy environment (http_proxy, https_proxy, no_proxy...);
    // Direct: no proxy whatever the environment says; NamedProxy: proxy() for every address.
    // Other values raise err::InvalidCall.
    void setAccessType(int accessType);
    int accessType() const;
    // "address:port", given to libcurl as it is with access type 2.
    void setProxy(const QString& proxy);
    QString proxy() const;

    void setLimits(const Limits& limits);
    Limits limits() const;

    // A PEM file of the certificate authorities to trust instead of the system's; empty (the
    // default) for the system's. Certificate and host name checks stay on either way.
    void setTrustedCertificates(const QString& pemFile);

    // The body as text: Windows-1252 unless the answer declares UTF-8.
    QString openUrl(const QString& url);
    // The body written to hostFile as it arrives, under a temporary name beside it that is
    // renamed when the transfer is complete (and matches the announced length). On failure
    // nothing new is left under either name; a file already under hostFile is replaced only
    // on success.
    void openUrl(const QString& url, const QString& hostFile);

signals:
    void stateChanged(int state);

private:
    struct Impl;
    struct Run;
    std::unique_ptr<Impl> d;
};

} // namespace platform
