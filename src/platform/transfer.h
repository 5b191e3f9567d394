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
// A failed fetch (no connection, time-out, an answer other than 2xx, cancelled, too large)
// raises state 11 and then throws platform::RuntimeError with a French description.
class Transfer : public QObject {
    Q_OBJECT
public:
    enum AccessType { Default = 0, Direct = 1, NamedProxy = 2 };

    struct Limits {
        long connectTimeoutSeconds = 30;
        long stallTimeoutSeconds = 30;    // no byte for this long: time-out
        qint64 maxTextBytes = 64 * 1024;  // a version page larger than this is refused
    };

    explicit Transfer(QObject* parent = nullptr);
    ~Transfer() override;

    // Stops a transfer under way; the blocked OpenURL call then throws (cancelled).
    void cancel();
    bool busy() const;

    void setAccessType(int accessType);
    int accessType() const;
    // "address:port", given to libcurl as it is with access type 2.
    void setProxy(const QString& proxy);
    QString proxy() const;

    void setLimits(const Limits& limits);
    Limits limits() const;

    // The body as text: Windows-1252 unless the answer declares UTF-8.
    QString openUrl(const QString& url);
    // The body written to hostFile as it arrives, under a temporary name beside it that is
    // renamed when the transfer is complete; nothing is left under either name on failure.
    void openUrl(const QString& url, const QString& hostFile);

signals:
    void stateChanged(int state);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
