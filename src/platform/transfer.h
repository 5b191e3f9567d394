#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Bytes [position, position + longueur) of a resource.
struct ByteRange {
    qint64 position = 0;
    qint64 longueur = 0;
};

enum class RangesOutcome { Done, NotHonoured };

// The end of a resource, as Transfer::openUrlSuffix reads it.
struct Suffix {
    qint64 tailleTotale = 0; // the resource's whole size
    QByteArray octets;
    // The answer's strong ETag, else its Last-Modified; empty when it gave neither.
    QByteArray validateur;
};

// Sees the body of a download as the file form writes it to the file: opened() with the file's
// path before anything else, append() for the bytes written, in order, and restart() each time
// the file starts over (emptied for a whole body), so that when the call returns it has seen
// exactly the bytes of the file, over every attempt. It starts from the empty file: nothing is
// said before the first bytes. The bytes given to append() are in the file already (given to
// the system), so that an observer may read them back from it, through a handle of its own
// opened in opened(): the path is renamed once the download is complete. Called on the calling
// thread from inside openUrl; it must not throw.
class BodyObserver {
public:
    virtual void opened(const QString& hostPath) = 0;
    virtual void restart() = 0;
    virtual void append(QByteArrayView bytes) = 0;

protected:
    ~BodyObserver() = default;
};

// The internet transfer component (Inet1), on libcurl's multi interface.
//
// Every OpenURL form (the range ones too) blocks its caller while pumping window events, and
// reports the connection stages through stateChanged with the codes of the control it replaces:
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
// While a body arrives, progress(received, total) reports it, at most every 200 ms, and once
// more when the body is complete (before state 12), so that the last one counts the whole body;
// no two in a row carry the same numbers. total is -1 when the server did not announce a size.
//
// A download (the file form) that is cut or stalls is tried again, up to
// Limits::downloadAttempts in all, after a pause of Limits::retryPauseMs during which window
// events run and cancel() works. Tried again: a stall or a libcurl time-out, a connection closed
// early or broken, an empty answer, a refused connection on a later attempt. Not tried again: an
// HTTP error status, too large, a local file error, a bad address, a certificate, a refused
// redirect, a cancel, and a first attempt that never connected. Between attempts no state 11 is
// raised and nothing is thrown; resuming(attempt, from) is emitted before each later attempt,
// and states already raised are not raised again. When the server gave a validator (a strong
// ETag, else Last-Modified), a later attempt asks for the rest ("Range: bytes=from-" with that
// validator in If-Range): a 206 from that offset is appended to what is on disk, a 200 (no
// ranges, or the file changed) starts the file over. Without a validator it asks for the whole
// body again. The file must end with the whole size announced (the total of Content-Range, or
// the Content-Length of a whole answer). When every attempt failed, the last failure is reported
// as a single one would be. A text fetch is never tried again.
//
// The signals are emitted on the calling thread from inside OpenURL, so a receiver may open a
// modal dialog, call cancel(), or even destroy the Transfer (the blocked call then throws
// err::TransferCancelled). A second OpenURL while one runs (from a nested event) throws
// err::TransferFailed at once and leaves the running one alone.
//
// For use on the GUI thread only.
class Transfer : public QObject {
    Q_OBJECT
public:
    enum AccessType { Default = 0, Direct = 1, NamedProxy = 2 };
    // The types of the range forms, under the class's name too.
    using ByteRange = platform::ByteRange;
    using RangesOutcome = platform::RangesOutcome;
    using Suffix = platform::Suffix;
    using BodyObserver = platform::BodyObserver;

    struct Limits {
        long connectTimeoutSeconds = 30; // includes the TLS handshake
        long stallTimeoutSeconds = 30;   // no byte for this long: time-out
        qint64 maxTextBytes = 64 * 1024; // a version page larger than this is refused
        // A version page is a few bytes: one still coming after this long is a server that
        // drips it (a byte a second never stalls), and is abandoned as a time-out.
        long textTimeoutSeconds = 60;
        // The most a downloaded file may hold (0: no limit). FreeSpace: what its folder's
        // volume has room for as each attempt begins, so that an endless body stops before
        // the disk is full, and an archive that cannot fit is told as a full disk (61).
        static constexpr qint64 FreeSpace = -1;
        qint64 maxFileBytes = FreeSpace;
        // Attempts of a download, the first included (a value below 1 counts as 1); a text fetch
        // is always a single attempt.
        int downloadAttempts = 3;
        // The wait before each later attempt of a download, events pumped meanwhile.
        long retryPauseMs = 2000;
    };

    explicit Transfer(QObject* parent = nullptr);
    ~Transfer() override;

    // Stops a transfer under way; the blocked OpenURL call then throws (cancelled).
    // Does nothing when no transfer runs.
    void cancel();
    bool busy() const;

    // Default: the system's route for each address (systemproxy::forUrl: on Windows the user's
    // internet options, on Linux libcurl's proxy environment, http_proxy, https_proxy,
    // no_proxy...); a failed automatic configuration is written to the run log.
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

    // The body as text: UTF-8 when its bytes are UTF-8 throughout, Windows-1252 otherwise,
    // whatever charset the answer declares (decodeWebText).
    QString openUrl(const QString& url);
    // The body's bytes as they came, otherwise as the text form.
    QByteArray openUrlBytes(const QString& url);
    // The text form, except that the body of an answer with an error status (not 2xx, from the
    // server or a proxy) is read too (when not larger than maxTextBytes), decoded the same way
    // and given to readErrorPage. When it returns true, that body is the result, as a success
    // (states up to 8, then 12); otherwise the call fails as the text form does (state 11, then
    // err::TransferHttp with the status). It is never called for a 2xx answer.
    QString openUrl(const QString& url,
                    const std::function<bool(const QString& body)>& readErrorPage);
    // The body written to hostFile as it arrives, under a temporary name beside it that is
    // renamed when the transfer is complete (and matches the announced length). On failure
    // nothing new is left under either name; a file already under hostFile is replaced only
    // on success. observer, when given, sees the bytes as they are written.
    void openUrl(const QString& url, const QString& hostFile, BodyObserver* observer = nullptr);

    // These ranges of one resource, in the order given, one request each ("Range: bytes=a-b")
    // over the connection the server keeps open, each range's bytes given to
    // sink(position, bytes) as they arrive (positions increasing within a range). One request
    // per range rather than a multi-range request: each answer then carries one exact
    // Content-Range to check and a cut resumes within its range as a download does, servers and
    // proxies answer single ranges alike where many collapse, reorder or refuse multipart ones,
    // and a kept connection costs one round trip per range (the caller merges neighbours).
    //
    // NotHonoured, with nothing more fetched, nothing thrown, no state 11 nor 12 and the sink
    // possibly never called, when an answer is not a 206 with exactly the Content-Range asked
    // (a 200, a Range a proxy stripped, another range, a 416, another whole size), or when the
    // resource's validator (a strong ETag, else Last-Modified) differs from the first answer's,
    // or from `validateur` when one is given (a Suffix's, so that every range is of the file
    // whose end was read), or when its whole size is not `tailleTotale` when one is given (a
    // Suffix's): the caller then downloads the whole file. Later requests carry the
    // validator in If-Range, so a file replaced meanwhile is answered whole and seen as such.
    //
    // States, errors, time-outs, cancel() and proxies as the other forms. A range that is cut or
    // stalls is tried again from where it stopped, up to Limits::downloadAttempts for each range,
    // with the pause and resuming(attempt, from) of a download (`from` the position asked);
    // a first attempt of the call that never connected is not repeated. Progress counts the
    // bytes of every range: received so far, and the total of the ranges. Ranges whose total is
    // above Limits::maxFileBytes are refused as too large. A sink that returns false stops the
    // transfer as cancel() does; one that throws ends it with its exception (it runs on the
    // calling thread, while the answer arrives, as a receiver of the signals). Empty ranges are
    // skipped; a list of none returns Done without a request; a negative position or length is
    // err::InvalidCall.
    RangesOutcome
    openUrlRanges(const QString& url, const std::vector<ByteRange>& ranges,
                  const std::function<bool(qint64 position, QByteArrayView bytes)>& sink,
                  const QByteArray& validateur = {}, qint64 tailleTotale = -1);

    // The last `longueur` bytes of a resource (all of it when it is shorter) and its whole size,
    // by a suffix range ("Range: bytes=-N"), for reading a ZIP's end of central directory before
    // its index is known; its validateur is for openUrlRanges. nullopt when the range is not
    // honoured, as openUrlRanges tells it. longueur must be positive (err::InvalidCall).
    std::optional<Suffix> openUrlSuffix(const QString& url, qint64 longueur);

signals:
    void stateChanged(int state);
    // Bytes of the body so far and its whole size (-1 when unknown); for a resumed download,
    // both count the whole file.
    void progress(qint64 received, qint64 total);
    // A download is about to be tried again: attempt 2, 3... asking for the body from `from`
    // (0 when it starts over).
    void resuming(int attempt, qint64 from);

private:
    struct Impl;
    struct Run;
    std::unique_ptr<Impl> d;
};

} // namespace platform
