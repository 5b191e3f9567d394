#include "transfer.h"

#include "codepage.h"
#include "files.h"
#include "runlog.h"
#include "runtime_error.h"
#include "system.h"
#include "system_proxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

namespace platform {

namespace {

constexpr long kReceiveBufferBytes = 1024 * 1024;
constexpr long kMaxRedirects = 10;
// How long one wait for the network lasts, and how often window events run meanwhile.
constexpr int kPollMs = 10;
constexpr qint64 kPumpEveryMs = 10;
constexpr qint64 kProgressEveryMs = 200;

void initCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        raise(err::TransferFailed);
}

QString httpErrorText(long code) {
    return standardDescription(err::TransferHttp) + QStringLiteral(" (%1)").arg(code);
}

bool isSuccess(long code) {
    return code >= 200 && code <= 299;
}

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1; // "*": unknown
};

// "bytes first-last/total"; nullopt when it says something else.
std::optional<ContentRange> parseContentRange(const QByteArray& value) {
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return std::nullopt;
    const QByteArray bounds = v.mid(6).trimmed();
    const qsizetype dash = bounds.indexOf('-');
    const qsizetype slash = bounds.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    range.first = bounds.left(dash).toLongLong(&ok);
    if (!ok || range.first < 0)
        return std::nullopt;
    range.last = bounds.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || range.last < range.first)
        return std::nullopt;
    const QByteArray total = bounds.mid(slash + 1);
    if (total != "*") {
        range.total = total.toLongLong(&ok);
        if (!ok || range.total < 0)
            return std::nullopt;
    }
    return range;
}

// MAJKRV_DELAIS=N, a switch for the tests: every network wait lasts at most N seconds and the
// pause between attempts is short, so that a stalling server is met in seconds, not minutes.
Transfer::Limits initialLimits() {
    Transfer::Limits limits;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("MAJKRV_DELAIS", &ok);
    if (ok && seconds > 0) {
        limits.connectTimeoutSeconds = limits.stallTimeoutSeconds = limits.textTimeoutSeconds =
            seconds;
        limits.retryPauseMs = 200;
    }
    return limits;
}

} // namespace

struct Transfer::Impl {
    int accessType = Default;
    QString proxy;
    Limits limits = initialLimits();
    QString trustedCertificates;
    Run* run = nullptr; // the transfer under way, on the stack of its openUrl
    // Why the system's route fell back, as the run log was told: once for the run, not at
    // each request.
    QSet<QString> fallbacksTold;
};

// One transfer, from the call of openUrl to its end. It lives on the caller's stack and owns
// every resource of the transfer, so that it can finish cleanly even when a receiver of a
// signal destroys the Transfer (owner then becomes null and nothing of it is touched).
struct Transfer::Run {
    // Why a body callback stopped the transfer. NoRoom: more than the download's volume has
    // room for. Restart: a partial answer that does not go on from what is on disk.
    // NotHonoured: not the range asked, or of another version of the resource. Sink: the
    // caller's sink said stop, or threw.
    enum class Stop { None, Http, TooLarge, NoRoom, Disk, Restart, NotHonoured, Sink };

    // How one attempt ended, when it did not succeed and did not throw.
    struct Failure {
        int number;
        QString description;
        bool retryable;
    };

    Transfer* owner;
    bool registered = false;
    bool cancelled = false;

    // Settings copied at the start: the owner may go away during the transfer.
    int accessType;
    QString proxy;
    Limits limits;
    QString trustedCertificates;
    // With access type 0: how the system says to reach the address.
    systemproxy::Route systemRoute{systemproxy::Route::Environment, {}, {}};
    // Set for the text form that reads error pages: whether one is the result after all.
    std::function<bool(const QString&)> acceptErrorPage;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* requestHeaders = nullptr;

    // Where the body goes: the text buffer, or the temporary file beside the host file.
    QByteArray text;
    bool toText = true;
    std::optional<QTemporaryFile> file;
    QString hostFile;
    BodyObserver* observer = nullptr;
    qint64 received = 0; // bytes of the body kept, over every attempt
    // The most the body may hold in this attempt (0: no limit), and whether that is the room
    // on the download's volume.
    qint64 maxBody = 0;
    bool roomLimited = false;
    // For a later attempt of a download: the offset asked for, and the validator of the
    // bytes on disk (empty: the server gave none, so the body is asked for whole). For ranges:
    // the validator of the resource they are all of.
    qint64 from = 0;
    QByteArray validator;

    // Ranges, given to the caller's sink as they arrive. A suffix range learns its position
    // from the first answer and is then an ordinary range.
    struct Piece {
        qint64 position = 0;
        qint64 longueur = 0;
        bool suffix = false;
    };
    bool toSink = false;
    std::function<bool(qint64, QByteArrayView)> sink;
    std::exception_ptr sinkError;
    Piece piece;            // the range under way
    qint64 pieceDone = 0;   // its bytes given to the sink
    qint64 rangesTotal = 0; // the bytes of every range
    qint64 resourceSize = -1;
    bool versionKnown = false; // validator holds the version every answer must be of
    bool notHonoured = false;
    int attemptsBefore = 0; // attempts of the earlier ranges of the call

    // What the callbacks of the current attempt saw; the pump loop turns it into states.
    struct Attempt {
        bool socketOpened = false;
        bool requestStarted = false;
        bool headerSeen = false;
        bool bodySeen = false;
        Stop stop = Stop::None;
        long bodyStatus = 0;
        int writeErrno = 0;
        qint64 total = -1; // the whole size announced, -1 when unknown
        // Headers of the latest answer: those of a redirect give way to the next answer's.
        QByteArray etag, lastModified, contentRange;
        // Since the request started: time since the last byte of the answer. libcurl's own
        // low-speed check averages over several seconds, so a stall would last longer.
        QElapsedTimer sinceLastByte;
    };
    Attempt at;
    int raised = 0; // the last state raised, over every attempt

    QElapsedTimer sinceProgress;
    qint64 shownReceived = -1;
    qint64 shownTotal = -1;

    QString result;

    explicit Run(Transfer* transfer)
        : owner(transfer), accessType(transfer->d->accessType), proxy(transfer->d->proxy),
          limits(transfer->d->limits), trustedCertificates(transfer->d->trustedCertificates) {
        if (transfer->d->run)
            raise(err::TransferFailed, QStringLiteral("Un transfert est déjà en cours"));
        transfer->d->run = this;
        registered = true;
    }

    ~Run() {
        releaseCurl();
        discardFile();
        unregister();
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void unregister() {
        if (owner && registered)
            owner->d->run = nullptr;
        registered = false;
    }

    // The request's handle; its connection stays in the multi handle's cache for the next one.
    void releaseEasy() {
        if (easy) {
            if (multi)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        curl_slist_free_all(requestHeaders);
        requestHeaders = nullptr;
    }

    void releaseCurl() {
        releaseEasy();
        if (multi) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
    }

    void discardFile() {
        if (file) {
            file->remove();
            file.reset();
        }
    }

    void prepareFile(const QString& path) {
        toText = false;
        hostFile = path;
        const QFileInfo target(path);
        if (!target.absoluteDir().exists())
            raise(err::PathNotFound);
        if (target.isDir())
            raise(err::PathFileAccess);
        file.emplace(target.absoluteFilePath() + QStringLiteral(".XXXXXX.part"));
        if (!file->open()) {
            file.reset();
            raise(err::PathFileAccess);
        }
    }

    [[noreturn]] void failLocal(int number) {
        releaseCurl();
        discardFile();
        unregister();
        raise(number);
    }

    // The room the volume has, as each attempt begins, for the file with what it holds already.
    void limitBody() {
        roomLimited = false;
        maxBody = toText ? limits.maxTextBytes : limits.maxFileBytes;
        // Ranges go to the caller's sink, each bounded by what was asked.
        if (toSink) {
            maxBody = 0;
            return;
        }
        if (toText || maxBody != Limits::FreeSpace)
            return;
        maxBody = 0;
        if (const auto free = freeSpace(QFileInfo(hostFile).absolutePath())) {
            maxBody = qint64(std::min<uint64_t>(*free, uint64_t(INT64_MAX) / 2)) + received;
            roomLimited = true;
        }
    }

    Stop tooLarge() const { return roomLimited ? Stop::NoRoom : Stop::TooLarge; }

    [[noreturn]] void failNoRoom(qint64 needed) {
        releaseCurl();
        discardFile();
        unregister();
        raiseNoRoom(uint64_t(std::max(needed, maxBody + 1)), uint64_t(maxBody));
    }

    [[noreturn]] void failDisk(QFileDevice::FileError error, int osError) {
        const bool full = error == QFileDevice::ResourceError || files::isDiskFull(osError);
        failLocal(full ? err::DiskFull : err::PathFileAccess);
    }

    // A failed fetch: everything released before state 11, since its receiver may open a
    // modal notice (and start another transfer from it).
    [[noreturn]] void fail(int number, const QString& description = {}) {
        releaseCurl();
        discardFile();
        unregister();
        if (owner)
            emit owner->stateChanged(11);
        raise(number, description);
    }

    [[noreturn]] void abandon() { failLocal(err::TransferCancelled); }

    // The sink said stop (a cancel), or threw: its exception goes on to the caller.
    [[noreturn]] void sinkStopped() {
        if (!sinkError)
            abandon();
        releaseCurl();
        unregister();
        std::rethrow_exception(sinkError);
    }

    // After a receiver ran: it may have cancelled or destroyed the Transfer.
    void checkStillWanted() {
        if (!owner || cancelled)
            abandon();
    }

    // Raises every state after the last one raised, up to `state`, unless the transfer was
    // cancelled or the Transfer destroyed by a receiver on the way.
    void raiseUpTo(int state) {
        while (raised < state && owner && !cancelled) {
            ++raised;
            emit owner->stateChanged(raised);
        }
        checkStillWanted();
    }

    // The body so far, when it changed and the last report is old enough (or at once for
    // the last one).
    void reportProgress(bool last) {
        if (!last && sinceProgress.isValid() && !sinceProgress.hasExpired(kProgressEveryMs))
            return;
        const qint64 total = toSink ? rangesTotal : at.total;
        if (received == shownReceived && total == shownTotal)
            return;
        shownReceived = received;
        shownTotal = total;
        sinceProgress.start();
        if (owner)
            emit owner->progress(received, total);
        checkStillWanted();
    }

    bool stalled() const {
        return limits.stallTimeoutSeconds > 0 && at.sinceLastByte.isValid() &&
               at.sinceLastByte.hasExpired(limits.stallTimeoutSeconds * 1000);
    }

    bool connected() const {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime > 0;
    }

    int stateReached() const {
        if (at.bodySeen)
            return 8;
        if (at.headerSeen)
            return 7;
        long requestBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
        if (requestBytes > 0)
            return 6;
        if (at.requestStarted)
            return 5;
        if (connected())
            return 4;
        if (at.socketOpened)
            return 3;
        curl_off_t resolved = 0;
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
        return resolved > 0 ? 2 : 1;
    }

    // Empties the file for a body that starts over; false (and a Disk stop) when it cannot.
    bool truncateFile() {
        files::clearLastError();
        if (!file->resize(0) || !file->seek(0)) {
            at.writeErrno = files::lastError();
            at.stop = Stop::Disk;
            return false;
        }
        received = 0;
        if (observer)
            observer->restart();
        return true;
    }

    // The validator of the answer under way, for an If-Range of a later attempt.
    QByteArray answerValidator() const {
        if (!at.etag.isEmpty() && !at.etag.startsWith("W/"))
            return at.etag;
        return at.lastModified;
    }

    // The start of the final answer's body (even an empty one): decides what becomes of it.
    // False, with the reason in at.stop, when the transfer must stop here.
    bool beginBody() {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &at.bodyStatus);
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        at.total = length;
        if (toSink)
            return beginRange(length);
        if (!isSuccess(at.bodyStatus)) {
            // Neither an error page nor more than the limit reaches the file or the text,
            // unless the caller reads error pages.
            if (!acceptErrorPage) {
                at.stop = Stop::Http;
                return false;
            }
            return true;
        }
        if (toText)
            return true;
        if (at.bodyStatus == 206) {
            const std::optional<ContentRange> range = parseContentRange(at.contentRange);
            if (!range || (range->first != received && range->first != 0)) {
                // Not the rest of what is on disk: the next attempt asks for the whole body.
                validator.clear();
                at.stop = Stop::Restart;
                return false;
            }
            if (range->first == 0 && received > 0 && !truncateFile())
                return false;
            at.total = range->total;
            if (range->first == 0)
                validator = answerValidator();
        } else {
            // A whole body, though the rest may have been asked for.
            if (received > 0 && !truncateFile())
                return false;
            validator = answerValidator();
        }
        if (maxBody > 0 && at.total > maxBody) {
            at.stop = tooLarge();
            return false;
        }
        return true;
    }

    // The answer to a range: exactly the bytes asked, of the same version of the resource.
    bool beginRange(qint64 length) {
        const auto refuse = [this] {
            at.stop = Stop::NotHonoured;
            return false;
        };
        // 416: the range is past the end, so the file is not the one the ranges were made for.
        if (at.bodyStatus == 416 || (isSuccess(at.bodyStatus) && at.bodyStatus != 206))
            return refuse();
        if (!isSuccess(at.bodyStatus)) {
            at.stop = Stop::Http;
            return false;
        }
        const std::optional<ContentRange> range = parseContentRange(at.contentRange);
        if (!range || range->total < 0 || (resourceSize >= 0 && range->total != resourceSize))
            return refuse();
        if (piece.suffix) {
            const qint64 expected = std::min(piece.longueur, range->total);
            if (range->last != range->total - 1 || range->last - range->first + 1 != expected)
                return refuse();
            piece = Piece{range->first, expected, false};
            rangesTotal = expected;
        } else if (range->first != piece.position + pieceDone ||
                   range->last != piece.position + piece.longueur - 1) {
            return refuse();
        }
        if (length >= 0 && length != range->last - range->first + 1)
            return refuse();
        const QByteArray version = answerValidator();
        if (versionKnown && version != validator)
            return refuse();
        validator = version;
        versionKnown = true;
        resourceSize = range->total;
        return true;
    }

    // A range's bytes to the caller's sink, never more than were asked.
    size_t giveToSink(const char* data, size_t bytes) {
        if (pieceDone + qint64(bytes) > piece.longueur) {
            at.stop = Stop::NotHonoured;
            return CURL_WRITEFUNC_ERROR;
        }
        bool more = false;
        try {
            more = sink(piece.position + pieceDone, QByteArrayView(data, qsizetype(bytes)));
        } catch (...) {
            sinkError = std::current_exception();
        }
        if (sinkError) {
            at.stop = Stop::Sink;
            return CURL_WRITEFUNC_ERROR;
        }
        pieceDone += qint64(bytes);
        received += qint64(bytes);
        if (!more) {
            at.stop = Stop::Sink;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    // Callbacks: they only record what happened (and write the body). The handle is never
    // changed from inside them, and no signal is emitted there.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* run = static_cast<Run*>(self);
        const size_t bytes = size * count;
        run->at.headerSeen = true;
        run->at.sinceLastByte.start();
        const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
        if (line.startsWith("HTTP/")) {
            run->at.etag.clear();
            run->at.lastModified.clear();
            run->at.contentRange.clear();
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "etag")
                run->at.etag = value;
            else if (name == "last-modified")
                run->at.lastModified = value;
            else if (name == "content-range")
                run->at.contentRange = value;
        }
        return bytes;
    }

    static int onSocket(void* self, curl_socket_t, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN)
            static_cast<Run*>(self)->at.socketOpened = true;
        return CURL_SOCKOPT_OK;
    }

    static int onRequest(void* self, char*, char*, int, int) {
        auto* run = static_cast<Run*>(self);
        run->at.requestStarted = true;
        run->at.sinceLastByte.start();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
        auto* run = static_cast<Run*>(userdata);
        const size_t bytes = size * count;
        run->at.sinceLastByte.start();
        if (!run->at.bodySeen) {
            run->at.bodySeen = true;
            if (!run->beginBody())
                return CURL_WRITEFUNC_ERROR;
        }
        if (run->toSink)
            return run->giveToSink(data, bytes);
        if (const qint64 max = run->maxBody; max > 0 && run->received + qint64(bytes) > max) {
            // An error page too large is not read: the answer stays an error.
            run->at.stop = isSuccess(run->at.bodyStatus) ? run->tooLarge() : Stop::Http;
            return CURL_WRITEFUNC_ERROR;
        }
        if (run->toText) {
            run->text.append(data, qsizetype(bytes));
        } else {
            files::clearLastError();
            if (run->file->write(data, qint64(bytes)) != qint64(bytes)) {
                run->at.writeErrno = files::lastError();
                run->at.stop = Stop::Disk;
                return CURL_WRITEFUNC_ERROR;
            }
            if (run->observer) {
                // What the observer is told is in the file, not in the file's buffer.
                if (!run->file->flush()) {
                    run->at.writeErrno = files::lastError();
                    run->at.stop = Stop::Disk;
                    return CURL_WRITEFUNC_ERROR;
                }
                run->observer->append(QByteArrayView(data, qsizetype(bytes)));
            }
        }
        run->received += qint64(bytes);
        return bytes;
    }

    void configure(const QByteArray& url, bool https) {
        CURLcode rc = CURLE_OK;
        auto check = [&rc](CURLcode c) {
            if (rc == CURLE_OK)
                rc = c;
        };
        check(curl_easy_setopt(easy, CURLOPT_URL, url.constData()));
        check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
        // Once on https, a redirect may not fall back to plain http.
        check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"));
        check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
        check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
        check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
        check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds));
        if (limits.stallTimeoutSeconds > 0) {
            check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
            check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallTimeoutSeconds));
        }
        check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        check(curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
        check(curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
        const QByteArray caFile = QFile::encodeName(trustedCertificates);
        if (!caFile.isEmpty()) {
            check(curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData()));
            check(curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
        }
        const QByteArray proxyText =
            (accessType == NamedProxy ? proxy : systemRoute.proxy).toUtf8();
        const bool direct =
            accessType == Direct ||
            (accessType == Default && systemRoute.kind == systemproxy::Route::Direct);
        const bool throughProxy =
            accessType == NamedProxy ||
            (accessType == Default && systemRoute.kind == systemproxy::Route::Proxy);
        if (direct) {
            check(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
        } else if (throughProxy) {
            check(curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.constData()));
            // This proxy serves the address, whatever no_proxy says.
            check(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
        }
        // The proxy's answer to CONNECT is not the server's answer.
        check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        const QString version = QCoreApplication::applicationVersion();
        const QByteArray agent =
            version.isEmpty() ? QByteArray("MajKRV") : ("MajKRV/" + version.toUtf8());
        check(curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData()));
        if (toText && limits.textTimeoutSeconds > 0)
            check(curl_easy_setopt(easy, CURLOPT_TIMEOUT, limits.textTimeoutSeconds));
        limitBody();
        // The room is checked by the body's start and its callbacks, which know what it needs;
        // a range answered whole may be larger than any limit: it is refused, not too large.
        if (maxBody > 0 && !roomLimited && !toSink)
            check(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBody)));
        if (toSink) {
            const qint64 first = piece.position + pieceDone;
            const QByteArray range =
                piece.suffix ? '-' + QByteArray::number(piece.longueur)
                             : QByteArray::number(first) + '-' +
                                   QByteArray::number(piece.position + piece.longueur - 1);
            check(curl_easy_setopt(easy, CURLOPT_RANGE, range.constData()));
            if (!validator.isEmpty()) {
                requestHeaders = curl_slist_append(nullptr, ("If-Range: " + validator).constData());
                if (!requestHeaders)
                    fail(err::OutOfMemory);
                check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders));
            }
        } else if (from > 0) {
            // The rest, only if the file is still the one whose start is on disk.
            const QByteArray range = QByteArray::number(from) + '-';
            check(curl_easy_setopt(easy, CURLOPT_RANGE, range.constData()));
            requestHeaders = curl_slist_append(nullptr, ("If-Range: " + validator).constData());
            if (!requestHeaders)
                fail(err::OutOfMemory);
            check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders));
        }

        check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::onBody));
        check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Run::onHeader));
        check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Run::onSocket));
        check(curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Run::onRequest));
        check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, this));
        if (rc != CURLE_OK)
            fail(err::TransferFailed);
    }

    long responseCode() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    long proxyCode() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
        return code;
    }

    // The error a libcurl failure is reported as. A local file error throws at once.
    std::pair<int, QString> errorOf(CURLcode result) {
        // Whatever broke after an error page began, the answer was that error.
        if (acceptErrorPage && at.bodySeen && !isSuccess(at.bodyStatus))
            return {err::TransferHttp, httpErrorText(at.bodyStatus)};
        switch (result) {
        case CURLE_WRITE_ERROR:
            if (at.stop == Stop::Http)
                return {err::TransferHttp, httpErrorText(at.bodyStatus)};
            if (at.stop == Stop::TooLarge)
                return {err::TransferTooLarge, {}};
            if (at.stop == Stop::NoRoom)
                failNoRoom(std::max(at.total, received + 1));
            if (at.stop == Stop::Disk)
                failDisk(file->error(), at.writeErrno);
            return {err::TransferFailed, {}};
        case CURLE_FILESIZE_EXCEEDED: {
            const long code = responseCode();
            if (!isSuccess(code))
                return {err::TransferHttp, httpErrorText(code)};
            return {err::TransferTooLarge, {}};
        }
        case CURLE_OPERATION_TIMEDOUT:
            return {err::TransferTimeout, {}};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {err::TransferResolve, {}};
        case CURLE_COULDNT_CONNECT:
            return {err::TransferConnect, {}};
        case CURLE_URL_MALFORMAT:
            return {err::TransferBadAddress, {}};
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After an answer, the protocol refused is the one of a redirect.
            if (at.headerSeen)
                return {err::TransferFailed,
                        QStringLiteral("Le serveur a redirigé vers une adresse refusée")};
            return {err::TransferBadAddress, {}};
        case CURLE_TOO_MANY_REDIRECTS:
            return {err::TransferHttp, standardDescription(err::TransferHttp) +
                                           QStringLiteral(" (trop de redirections)")};
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return {err::TransferCertificate, {}};
        default:
            break;
        }
        if (const long code = proxyCode(); code >= 300)
            return {err::TransferHttp, httpErrorText(code)};
        return {err::TransferFailed, {}};
    }

    // Whether a later attempt may do better: the network failed, not the server's answer nor
    // our side. A first attempt that never reached the server is not repeated, since the
    // server is most likely down or the address wrong.
    bool retryable(CURLcode result, int attempt) const {
        const long code = responseCode();
        if ((code != 0 && !isSuccess(code)) || proxyCode() >= 300)
            return false;
        switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return attempt > 1 || connected();
        case CURLE_COULDNT_CONNECT:
            return attempt > 1;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        case CURLE_WRITE_ERROR:
            return at.stop == Stop::Restart;
        default:
            return false;
        }
    }

    Failure failureOf(CURLcode result, int attempt) {
        auto [number, description] = errorOf(result);
        return {number, description, retryable(result, attempt)};
    }

    void completeFile() {
        file->close();
        if (file->error() != QFileDevice::NoError)
            failDisk(file->error(), files::lastError());
        // A temporary file keeps its handle when closed; Windows renames no file that is open.
        const QString source = file->fileName();
        file->setAutoRemove(false);
        file.reset();
        // An older file of that name is replaced in one step.
        if (!files::rename(source, QFileInfo(hostFile).absoluteFilePath())) {
            const int error = files::lastError();
            QFile::remove(source);
            failDisk(QFileDevice::RenameError, error);
        }
    }

    // The attempt ended without a libcurl error: a success, or why not.
    std::optional<Failure> complete(int attempt) {
        if (!at.bodySeen) {
            at.bodySeen = true;
            if (!beginBody()) {
                if (at.stop == Stop::NotHonoured) {
                    notHonoured = true;
                    return std::nullopt;
                }
                return failureOf(CURLE_WRITE_ERROR, attempt);
            }
        }
        if (toSink) {
            // The range is complete; what follows it is the business of performRanges.
            if (pieceDone != piece.longueur)
                return Failure{err::TransferFailed, {}, true};
            return std::nullopt;
        }
        const long code = responseCode();
        const bool errorPage = !isSuccess(code);
        if (errorPage && !acceptErrorPage)
            return Failure{err::TransferHttp, httpErrorText(code), false};
        if (!toText) {
            files::clearLastError();
            if (!file->flush())
                failDisk(file->error(), files::lastError());
        }
        // The whole body, as its server announced it, is there.
        const qint64 have = toText ? qint64(text.size()) : file->size();
        if (at.total >= 0 && at.total != have) {
            if (errorPage)
                return Failure{err::TransferHttp, httpErrorText(code), false};
            return Failure{err::TransferFailed, {}, true};
        }
        if (toText)
            result = decodeWebText(text);
        releaseCurl();
        if (errorPage && !acceptErrorPage(result)) {
            result.clear();
            fail(err::TransferHttp, httpErrorText(code));
        }
        raiseUpTo(8);
        reportProgress(true);
        if (!toText)
            completeFile();
        unregister();
        if (owner)
            emit owner->stateChanged(12);
        return std::nullopt;
    }

    // One request, until its answer is complete or it fails. Throws for what ends the whole
    // transfer at once (a cancel, a local error, a failure of libcurl itself).
    std::optional<Failure> attempt(const QByteArray& url, bool https, int number) {
        at = Attempt();
        easy = curl_easy_init();
        if (!multi)
            multi = curl_multi_init();
        if (!easy || !multi)
            fail(err::TransferFailed);
        configure(url, https);

        raiseUpTo(1);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            fail(err::TransferFailed);

        QElapsedTimer sincePump;
        sincePump.start();
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                fail(err::TransferFailed);
            std::optional<CURLcode> done;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    done = message->data.result;
            }
            // Checked only here, right after reading what arrived: time spent in receivers
            // (a modal notice) is not a stall of the server.
            if (!done && stalled())
                return Failure{err::TransferTimeout, {}, true};
            raiseUpTo(stateReached());
            if (done) {
                if (at.stop == Stop::Sink)
                    sinkStopped();
                if (at.stop == Stop::NotHonoured) {
                    notHonoured = true;
                    return std::nullopt;
                }
                if (*done != CURLE_OK)
                    return failureOf(*done, attemptsBefore + number);
                return complete(attemptsBefore + number);
            }
            if (at.bodySeen)
                reportProgress(false);
            if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
                fail(err::TransferFailed);
            if (sincePump.elapsed() >= kPumpEveryMs) {
                QCoreApplication::processEvents();
                sincePump.restart();
                checkStillWanted();
            }
        }
    }

    // Between two attempts of a download: where the next one starts, then the pause.
    void prepareAttempt(int number) {
        releaseCurl();
        if (toSink) {
            from = piece.suffix ? 0 : piece.position + pieceDone;
        } else {
            from = validator.isEmpty() ? 0 : received;
            if (from == 0 && received > 0 && !truncateFile())
                failDisk(file->error(), at.writeErrno);
        }
        if (owner)
            emit owner->resuming(number, from);
        checkStillWanted();
        QElapsedTimer paused;
        paused.start();
        for (;;) {
            QCoreApplication::processEvents();
            checkStillWanted();
            const qint64 left = limits.retryPauseMs - paused.elapsed();
            if (left <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, kPollMs)));
        }
    }

    // The system may have to fetch a configuration script or look for one on the network:
    // window events run meanwhile, and a cancel is honoured once the answer is in.
    void resolveSystemRoute(const QUrl& url) {
        const QString address = QString::fromUtf8(url.toEncoded());
        systemproxy::Route route;
        const std::unique_ptr<QThread> worker(
            QThread::create([&route, address] { route = systemproxy::forUrl(address); }));
        worker->start();
        while (!worker->wait(QDeadlineTimer(kPollMs)))
            QCoreApplication::processEvents();
        systemRoute = route;
        checkStillWanted();
        const QString& reason = systemRoute.fallbackReason;
        const bool told = owner && owner->d->fallbacksTold.contains(reason);
        if (owner)
            owner->d->fallbacksTold.insert(reason);
        if (!reason.isEmpty() && !told)
            runlog::write(QStringLiteral("proxy-systeme"),
                          {{"adresse", url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)},
                           {"raison", systemRoute.fallbackReason}});
    }

    // The address checked, and its route when the system's is asked for.
    QUrl begin(const QString& address) {
        const QUrl url = QUrl::fromUserInput(address);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            fail(err::TransferBadAddress);

        initCurlOnce();
        if (accessType == Default)
            resolveSystemRoute(url);
        return url;
    }

    // One answer, tried again as the form allows; returns the number of attempts it took.
    int fetch(const QUrl& url) {
        const bool https = url.scheme().toLower() == QLatin1String("https");
        const int attempts = toText ? 1 : std::max(1, limits.downloadAttempts);
        for (int number = 1;; ++number) {
            const std::optional<Failure> failure = attempt(url.toEncoded(), https, number);
            if (!failure)
                return number;
            if (!failure->retryable || number >= attempts)
                fail(failure->number, failure->description);
            prepareAttempt(number + 1);
        }
    }

    void perform(const QString& address) { fetch(begin(address)); }

    RangesOutcome performRanges(const QString& address, const std::vector<Piece>& pieces) {
        toText = false;
        toSink = true;
        rangesTotal = 0;
        for (const Piece& p : pieces)
            rangesTotal += p.longueur;
        const QUrl url = begin(address);
        if (limits.maxFileBytes > 0 && rangesTotal > limits.maxFileBytes)
            fail(err::TransferTooLarge);
        for (const Piece& p : pieces) {
            piece = p;
            pieceDone = 0;
            attemptsBefore += fetch(url);
            if (notHonoured) {
                releaseCurl();
                unregister();
                return RangesOutcome::NotHonoured;
            }
            releaseEasy();
        }
        releaseCurl();
        raiseUpTo(8);
        reportProgress(true);
        unregister();
        if (owner)
            emit owner->stateChanged(12);
        return RangesOutcome::Done;
    }
};

Transfer::Transfer(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

Transfer::~Transfer() {
    // Destroyed from an event while openUrl waits: that call ends as cancelled.
    if (d->run) {
        d->run->owner = nullptr;
        d->run->cancelled = true;
    }
}

void Transfer::cancel() {
    if (d->run)
        d->run->cancelled = true;
}

bool Transfer::busy() const {
    return d->run != nullptr;
}

void Transfer::setAccessType(int accessType) {
    if (accessType != Default && accessType != Direct && accessType != NamedProxy)
        raise(err::InvalidCall);
    d->accessType = accessType;
}

int Transfer::accessType() const {
    return d->accessType;
}

void Transfer::setProxy(const QString& proxy) {
    d->proxy = proxy;
}

QString Transfer::proxy() const {
    return d->proxy;
}

void Transfer::setLimits(const Limits& limits) {
    d->limits = limits;
}

Transfer::Limits Transfer::limits() const {
    return d->limits;
}

void Transfer::setTrustedCertificates(const QString& pemFile) {
    d->trustedCertificates = pemFile;
}

QString Transfer::openUrl(const QString& url) {
    Run run(this);
    run.perform(url);
    return run.result;
}

QByteArray Transfer::openUrlBytes(const QString& url) {
    Run run(this);
    run.perform(url);
    return run.text;
}

QString Transfer::openUrl(const QString& url,
                          const std::function<bool(const QString& body)>& readErrorPage) {
    Run run(this);
    run.acceptErrorPage = readErrorPage;
    run.perform(url);
    return run.result;
}

void Transfer::openUrl(const QString& url, const QString& hostFile, BodyObserver* observer) {
    Run run(this);
    run.prepareFile(hostFile);
    run.observer = observer;
    if (observer)
        observer->opened(run.file->fileName());
    run.perform(url);
}

RangesOutcome Transfer::openUrlRanges(const QString& url, const std::vector<ByteRange>& ranges,
                                      const std::function<bool(qint64, QByteArrayView)>& sink,
                                      const QByteArray& validateur, qint64 tailleTotale) {
    std::vector<Run::Piece> pieces;
    for (const ByteRange& range : ranges) {
        if (range.position < 0 || range.longueur < 0)
            raise(err::InvalidCall);
        if (range.longueur > 0)
            pieces.push_back({range.position, range.longueur, false});
    }
    if (pieces.empty())
        return RangesOutcome::Done;
    Run run(this);
    run.sink = sink;
    run.validator = validateur;
    run.versionKnown = !validateur.isEmpty();
    run.resourceSize = tailleTotale; // negative: none known
    return run.performRanges(url, pieces);
}

std::optional<Suffix> Transfer::openUrlSuffix(const QString& url, qint64 longueur) {
    if (longueur <= 0)
        raise(err::InvalidCall);
    Suffix suffix;
    Run run(this);
    run.sink = [&suffix](qint64, QByteArrayView bytes) {
        suffix.octets.append(bytes);
        return true;
    };
    if (run.performRanges(url, {Run::Piece{0, longueur, true}}) == RangesOutcome::NotHonoured)
        return std::nullopt;
    suffix.tailleTotale = run.resourceSize;
    suffix.validateur = run.validator;
    return suffix;
}

} // namespace platform
