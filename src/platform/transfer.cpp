#include "transfer.h"

#include "codepage.h"
#include "runtime_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace platform {

namespace {

constexpr long kReceiveBufferBytes = 1024 * 1024;
constexpr long kMaxRedirects = 10;
// How long one wait for the network lasts, and how often window events run meanwhile.
constexpr int kPollMs = 10;
constexpr qint64 kPumpEveryMs = 10;

void initCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        raise(err::TransferFailed);
}

bool declaresUtf8(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray param = part.trimmed();
        if (!param.toLower().startsWith("charset="))
            continue;
        QByteArray value = param.mid(8).trimmed().toLower();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value == "utf-8" || value == "utf8";
    }
    return false;
}

QString httpErrorText(long code) {
    return standardDescription(err::TransferHttp) + QStringLiteral(" (%1)").arg(code);
}

} // namespace

struct Transfer::Impl {
    int accessType = Default;
    QString proxy;
    Limits limits;
    QString trustedCertificates;
    Run* run = nullptr; // the transfer under way, on the stack of its openUrl
};

// One transfer, from the call of openUrl to its end. It lives on the caller's stack and owns
// every resource of the transfer, so that it can finish cleanly even when a receiver of
// stateChanged destroys the Transfer (owner then becomes null and nothing of it is touched).
struct Transfer::Run {
    enum class Stop { None, Http, TooLarge, Disk };

    Transfer* owner;
    bool registered = false;
    bool cancelled = false;

    // Settings copied at the start: the owner may go away during the transfer.
    int accessType;
    QString proxy;
    Limits limits;
    QString trustedCertificates;

    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    // Where the body goes: the text buffer, or the temporary file beside the host file.
    QByteArray text;
    bool toText = true;
    std::optional<QTemporaryFile> file;
    QString hostFile;
    qint64 received = 0;

    // What the callbacks saw; the pump loop turns it into states.
    bool socketOpened = false;
    bool requestStarted = false;
    bool headerSeen = false;
    bool bodySeen = false;
    Stop stop = Stop::None;
    long bodyStatus = 0;
    int writeErrno = 0;
    int raised = 0; // the last state raised
    // Since the request started: time since the last byte of the answer. libcurl's own
    // low-speed check averages over several seconds, so a stall would last longer than told.
    QElapsedTimer sinceLastByte;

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

    void releaseCurl() {
        if (easy) {
            if (multi)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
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

    [[noreturn]] void failDisk(QFileDevice::FileError error, int osError) {
        const bool full =
            error == QFileDevice::ResourceError || osError == ENOSPC || osError == EDQUOT;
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

    // Raises every state after the last one raised, up to `state`, unless the transfer was
    // cancelled or the Transfer destroyed by a receiver on the way.
    void raiseUpTo(int state) {
        while (raised < state && owner && !cancelled) {
            ++raised;
            emit owner->stateChanged(raised);
        }
        if (!owner || cancelled)
            abandon();
    }

    bool stalled() const {
        return limits.stallTimeoutSeconds > 0 && sinceLastByte.isValid() &&
               sinceLastByte.hasExpired(limits.stallTimeoutSeconds * 1000);
    }

    int stateReached() const {
        if (bodySeen)
            return 8;
        if (headerSeen)
            return 7;
        long requestBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
        if (requestBytes > 0)
            return 6;
        if (requestStarted)
            return 5;
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected > 0)
            return 4;
        if (socketOpened)
            return 3;
        curl_off_t resolved = 0;
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
        return resolved > 0 ? 2 : 1;
    }

    // Callbacks: they only record what happened. The handle is never changed from inside
    // them, and no signal is emitted there.
    static size_t onHeader(char*, size_t size, size_t count, void* self) {
        auto* run = static_cast<Run*>(self);
        run->headerSeen = true;
        run->sinceLastByte.start();
        return size * count;
    }

    static int onSocket(void* self, curl_socket_t, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN)
            static_cast<Run*>(self)->socketOpened = true;
        return CURL_SOCKOPT_OK;
    }

    static int onRequest(void* self, char*, char*, int, int) {
        auto* run = static_cast<Run*>(self);
        run->requestStarted = true;
        run->sinceLastByte.start();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
        auto* run = static_cast<Run*>(userdata);
        const size_t bytes = size * count;
        run->sinceLastByte.start();
        if (!run->bodySeen) {
            run->bodySeen = true;
            curl_easy_getinfo(run->easy, CURLINFO_RESPONSE_CODE, &run->bodyStatus);
        }
        // Neither an error page nor more than the limit reaches the file or the text.
        if (run->bodyStatus < 200 || run->bodyStatus > 299) {
            run->stop = Stop::Http;
            return CURL_WRITEFUNC_ERROR;
        }
        const qint64 max = run->toText ? run->limits.maxTextBytes : run->limits.maxFileBytes;
        if (max > 0 && run->received + qint64(bytes) > max) {
            run->stop = Stop::TooLarge;
            return CURL_WRITEFUNC_ERROR;
        }
        if (run->toText) {
            run->text.append(data, qsizetype(bytes));
        } else {
            errno = 0;
            if (run->file->write(data, qint64(bytes)) != qint64(bytes)) {
                run->writeErrno = errno;
                run->stop = Stop::Disk;
                return CURL_WRITEFUNC_ERROR;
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
        const QByteArray proxyText = proxy.toUtf8();
        if (accessType == Direct) {
            check(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
        } else if (accessType == NamedProxy) {
            check(curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.constData()));
            // The named proxy serves every address, whatever no_proxy says.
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
        if (const qint64 max = toText ? limits.maxTextBytes : limits.maxFileBytes; max > 0)
            check(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max)));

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

    [[noreturn]] void failWith(CURLcode result) {
        switch (result) {
        case CURLE_WRITE_ERROR:
            if (stop == Stop::Http)
                fail(err::TransferHttp, httpErrorText(bodyStatus));
            if (stop == Stop::TooLarge)
                fail(err::TransferTooLarge);
            if (stop == Stop::Disk)
                failDisk(file->error(), writeErrno);
            fail(err::TransferFailed);
        case CURLE_FILESIZE_EXCEEDED: {
            const long code = responseCode();
            if (code < 200 || code > 299)
                fail(err::TransferHttp, httpErrorText(code));
            fail(err::TransferTooLarge);
        }
        case CURLE_OPERATION_TIMEDOUT:
            fail(err::TransferTimeout);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            fail(err::TransferResolve);
        case CURLE_COULDNT_CONNECT:
            fail(err::TransferConnect);
        case CURLE_URL_MALFORMAT:
            fail(err::TransferBadAddress);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After an answer, the protocol refused is the one of a redirect.
            if (headerSeen)
                fail(err::TransferFailed,
                     QStringLiteral("Le serveur a redirigé vers une adresse refusée"));
            fail(err::TransferBadAddress);
        case CURLE_TOO_MANY_REDIRECTS:
            fail(err::TransferHttp, standardDescription(err::TransferHttp) +
                                        QStringLiteral(" (trop de redirections)"));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            fail(err::TransferCertificate);
        default:
            break;
        }
        long proxyCode = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
        if (proxyCode >= 300)
            fail(err::TransferHttp, httpErrorText(proxyCode));
        fail(err::TransferFailed);
    }

    void completeFile() {
        if (!file->flush())
            failDisk(file->error(), errno);
        file->close();
        if (file->error() != QFileDevice::NoError)
            failDisk(file->error(), errno);
        const QByteArray from = QFile::encodeName(file->fileName());
        const QByteArray to = QFile::encodeName(QFileInfo(hostFile).absoluteFilePath());
        // rename() replaces an older file of that name in one step.
        if (std::rename(from.constData(), to.constData()) != 0)
            failDisk(QFileDevice::RenameError, errno);
        file->setAutoRemove(false);
        file.reset();
    }

    void complete() {
        const long code = responseCode();
        if (code < 200 || code > 299)
            fail(err::TransferHttp, httpErrorText(code));
        curl_off_t announced = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && announced != received)
            fail(err::TransferFailed);
        if (toText) {
            const char* type = nullptr;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
            const QByteArray contentType(type ? type : "");
            result = declaresUtf8(contentType) ? QString::fromUtf8(text) : cp1252::decode(text);
        }
        raiseUpTo(8);
        releaseCurl();
        if (!toText)
            completeFile();
        unregister();
        if (owner)
            emit owner->stateChanged(12);
    }

    QString result;

    void perform(const QString& address) {
        const QUrl url = QUrl::fromUserInput(address);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            fail(err::TransferBadAddress);

        initCurlOnce();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi)
            fail(err::TransferFailed);
        configure(url.toEncoded(), scheme == QLatin1String("https"));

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
                fail(err::TransferTimeout);
            raiseUpTo(stateReached());
            if (done) {
                if (*done != CURLE_OK)
                    failWith(*done);
                complete();
                return;
            }
            if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
                fail(err::TransferFailed);
            if (sincePump.elapsed() >= kPumpEveryMs) {
                QCoreApplication::processEvents();
                sincePump.restart();
                if (!owner || cancelled)
                    abandon();
            }
        }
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

void Transfer::openUrl(const QString& url, const QString& hostFile) {
    Run run(this);
    run.prepareFile(hostFile);
    run.perform(url);
}

} // namespace platform
