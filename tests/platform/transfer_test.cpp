/*
 * Runs Transfer::openUrl against loopback HTTP, HTTPS and proxy servers and checks what a caller
 * can observe: the returned text or the saved file, the RuntimeError thrown on failure, and the
 * numbers raised through stateChanged. The fixture's fetch helper folds one blocking call into an
 * Outcome, which the tests compare with the expected error, text and states. Many tests are tables
 * of cases run in turn on the same Transfer, so each case also shows that the one before left it
 * usable. Routes have to be set up on the server before the fetch that asks for them, and proxy,
 * certificates and limits are set on the Transfer before the call they should affect.
 */
#include "http_server.h"
#include "runtime_error.h"
#include "system.h"
#include "test_env.h"
#include "proxy_tinyproxy.h"
#include "transfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <optional>

using platform::RuntimeError;
using platform::Transfer;
namespace err = platform::err;

namespace {

// The exact sequence of a successful fetch. Tests compare it by equality, so a state that is
// missing, repeated or out of order fails them, and so does an 11 raised on the way to 12.
const QList<int> kAllStates{1, 2, 3, 4, 5, 6, 7, 8, 12};

// What one openUrl call gave.
struct Outcome {
    int error = 0; // the RuntimeError number; 0 when the call returned
    QString description;
    QString text;
    // In the order raised. They are collected while the call runs, so they are there even when it
    // ends by throwing.
    QList<int> states;
};

// Feeds the open file to the hash instead of loading it whole. A file that cannot be opened gives
// an empty array, which differs from the 32-byte digest of a readable archive, so a missing
// download shows up as a mismatch.
QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Writes exactly the given number of bytes and returns false on a failed open or a short write.
// The content is random so that a block lost, repeated or swapped during a transfer changes the
// file's hash.
bool writeRandomFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // 256 * 1024 values of 4 bytes make a block of 1 MiB, so a 30 MiB archive takes 30 rounds,
    // with fresh random values in each.
    QList<quint32> block(256 * 1024);
    for (qint64 written = 0; written < bytes;) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        // The last round is cut to what remains: for 1.5 MiB the first round writes 1 MiB and the
        // second only 512 KiB of the block.
        const qint64 n = std::min<qint64>(bytes - written, block.size() * 4);
        if (file.write(reinterpret_cast<const char*>(block.constData()), n) != n)
            return false;
        written += n;
    }
    return true;
}

// Googletest builds a new fixture for each test, so folder, server and Transfer settings do not
// carry over from one test to the next. Members are destroyed in reverse order: the Transfer goes
// first, while the server and the folder still exist.
class TransferTest : public ::testing::Test {
protected:
    // A text fetch when hostFile is empty, a file fetch otherwise.
    Outcome fetch(const QString& url, const QString& hostFile = {}) {
        Outcome out;
        // The slot writes into the local Outcome by reference, so the connection is kept in order
        // to be cut before returning. Left in place, the next fetch on this Transfer would write
        // into an Outcome that no longer exists.
        const auto c = QObject::connect(&transfer, &Transfer::stateChanged,
                                        [&out](int state) { out.states << state; });
        try {
            if (hostFile.isEmpty())
                out.text = transfer.openUrl(url);
            else
                transfer.openUrl(url, hostFile);
        } catch (const RuntimeError& e) {
            // When the call throws, the assignment to text never happens, so a failed Outcome has
            // an empty text along with its error number.
            out.error = e.number();
            out.description = e.description();
        }
        QObject::disconnect(c);
        return out;
    }

    // The default name is the one the tests expect in filesLeft after a successful download.
    QString hostFile(const QString& name = QStringLiteral("majkrv.zip")) const {
        return dir.filePath(name);
    }
    // Every file of the download folder, hidden ones included.
    QStringList filesLeft() const {
        // Hidden and system entries are listed too, so a partial download kept under a temporary
        // name would be noticed as well as one under the final name.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir;
    testpeer::HttpServer server;
    Transfer transfer;
};

// A failure raises states in increasing order and ends with 11, never 12.
void expectFailedStates(const QList<int>& states, const char* name) {
    // A fatal assertion returns from this function only, and the calling test goes on. It has to
    // come first because back() on an empty list is undefined.
    ASSERT_FALSE(states.isEmpty()) << name;
    EXPECT_EQ(states.back(), 11) << name;
    EXPECT_FALSE(states.contains(12)) << name;
    // The order is strict: 1, 2, 3, 11 passes while 1, 2, 2, 11 fails. An attempt repeated inside
    // one call must therefore not raise its states a second time.
    for (qsizetype i = 1; i < states.size(); ++i)
        EXPECT_LT(states[i - 1], states[i]) << name;
}

// One rule, whatever the charset declared: UTF-8 when the bytes are UTF-8 throughout,
// Windows-1252 otherwise.
TEST_F(TransferTest, PageAsTextDecodedByOneRule) {
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray contentType;
        QString expected;
    };
    // The dash and the euro sign tell the charsets apart. They are bytes 0x96 and 0x80 in
    // Windows-1252, where ISO-8859-1 has control characters, so decoding as plain Latin-1 would
    // fail these cases.
    const QString version = QStringLiteral("12 du 03/04/2024 – été €");
    // The rule applies to the page as a whole. In the cut page the final 0xC3 opens a two-byte
    // UTF-8 sequence that never ends, so the entire body is read as Windows-1252 and that byte
    // becomes Ã.
    const Case cases[] = {
        {"no charset: Windows-1252", "12 du 03/04/2024 \x96 \xE9t\xE9 \x80", "text/html", version},
        {"no charset: UTF-8", version.toUtf8(), "text/html", version},
        {"charset=utf-8", version.toUtf8(), "text/html; charset=utf-8", version},
        {"quoted upper-case UTF-8", version.toUtf8(), "text/plain; Charset=\"UTF-8\"", version},
        {"another charset: Windows-1252", "\x80 \xE9", "text/plain; charset=iso-8859-1",
         QStringLiteral("€ é")},
        {"another charset, UTF-8 bytes", version.toUtf8(), "text/plain; charset=iso-8859-1",
         version},
        {"charset=utf-8, Windows-1252 bytes", "12 du 03/04/2024 \x96 \xE9t\xE9 \x80",
         "text/html; charset=utf-8", version},
        {"ASCII", "2 du 01/06/2024", "text/plain", QStringLiteral("2 du 01/06/2024")},
        {"UTF-8 cut in a character", "2 du 01/06/2024 \xC3", "text/plain",
         QStringLiteral("2 du 01/06/2024 Ã")},
        {"empty page", "", "text/plain", QString()},
    };
    for (const Case& c : cases) {
        // The same path is served again in each round, so the test counts on the new body and
        // content type taking the place of the previous ones.
        server.serve("/version.htm", c.body, 200, c.contentType);
        const Outcome out = fetch(server.url("/version.htm"));
        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.text, c.expected) << c.name;
        EXPECT_EQ(out.states, kAllStates) << c.name;
    }
}

TEST_F(TransferTest, LargeBodyStreamedToFileReplacesOlderFile) {
    QTemporaryDir source;
    const QString archive = source.filePath(QStringLiteral("majkrv.zip"));
    // 30 MiB is far above the 64 KiB allowed for a text fetch, which shows that the text limit
    // does not apply to a download to a file.
    ASSERT_TRUE(writeRandomFile(archive, 30 * 1024 * 1024));
    server.serveFile("/krv/maj/fichiers/majkrv.zip", archive, "application/zip");
    {
        // The inner block closes the old file before the fetch starts, so its content is on disk
        // and no handle of the test is open while it is replaced.
        QFile old(hostFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older download");
    }

    const Outcome out = fetch(server.url("/krv/maj/fichiers/majkrv.zip"), hostFile());

    EXPECT_EQ(out.error, 0) << out.description.toStdString();
    EXPECT_EQ(out.states, kAllStates);
    EXPECT_EQ(sha256(hostFile()), sha256(archive));
    // Exactly one name may remain: the older file was replaced and no temporary file stays beside
    // it.
    EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("majkrv.zip")});
}

TEST_F(TransferTest, FailedFetchRaisesElevenThrowsAndLeavesNoFile) {
    struct Case {
        const char* name;
        // A function rather than a string, because it is called once per round, in text mode and
        // again in file mode. Each call sets its route up anew, and the refused-port case picks a
        // new free port each time.
        std::function<QString()> url; // sets the route up, gives the address
        int error;
        const char* descriptionHas;
        QList<int> states; // empty: any increasing list ending with 11
    };
    const QByteArray body(20 * 1024, 'z');
    const Case cases[] = {
        {"404", [&] { return server.url("/absent.zip"); }, err::TransferHttp, "(404)", {}},
        {"500 with a page",
         [&] {
             server.serve("/boom", "Internal Server Error", 500);
             return server.url("/boom");
         },
         err::TransferHttp,
         "(500)",
         {}},
        {"500 without a body",
         [&] {
             server.serve("/empty500", "", 500);
             return server.url("/empty500");
         },
         err::TransferHttp,
         "(500)",
         {}},
        {"redirect without a Location",
         [&] {
             server.serve("/moved", "", 302);
             return server.url("/moved");
         },
         err::TransferHttp,
         "(302)",
         {}},
        {"refused port",
         [] { return QStringLiteral("http://127.0.0.1:%1/").arg(testpeer::freeLoopbackPort()); },
         err::TransferConnect,
         "",
         {1, 2, 3, 11}},
        {"stall in the middle of the body",
         [&] {
             // Half of the 20 KiB body arrives before the silence, so it is the stall timeout that
             // has to end the fetch, not a failed connection.
             server.stallAfter("/stall", body, 10 * 1024);
             return server.url("/stall");
         },
         err::TransferTimeout,
         "",
         {}},
        {"body shorter than its Content-Length",
         [&] {
             // The body holds 1000 bytes of an announced 5000. The missing 4000 must make the
             // fetch fail instead of passing the short body off as complete.
             server.announceLength("/short", QByteArray(1000, 'a'), 5000);
             return server.url("/short");
         },
         err::TransferFailed,
         "",
         {}},
        {"redirect loop",
         [&] {
             // The route points to itself, so the fetch ends only because the number of redirects
             // followed is bounded.
             server.redirect("/loop", "/loop");
             return server.url("/loop");
         },
         err::TransferHttp,
         "redirections",
         {}},
        {"not a web address",
         [] { return QStringLiteral("ftp://127.0.0.1/x"); },
         err::TransferBadAddress,
         "",
         {11}},
        {"empty address", [] { return QString(); }, err::TransferBadAddress, "", {11}},
    };
    Transfer::Limits limits;
    // The short timeout keeps the stall case quick: three tries of one second each make it last
    // about 3 s in file mode.
    limits.stallTimeoutSeconds = 1;
    limits.retryPauseMs = 50; // a download that stalls or is cut is tried three times
    transfer.setLimits(limits);

    // Both forms of openUrl go through the same table, since an error must have the same number
    // and the same kind of state sequence whether the body goes to a string or to a file.
    for (const bool toFile : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (toFile ? " (file)" : " (text)");
            const Outcome out = fetch(c.url(), toFile ? hostFile() : QString());
            EXPECT_EQ(out.error, c.error) << name << ": " << out.description.toStdString();
            EXPECT_TRUE(out.description.contains(QLatin1String(c.descriptionHas)))
                << name << ": " << out.description.toStdString();
            EXPECT_TRUE(out.text.isEmpty()) << name;
            if (c.states.isEmpty())
                expectFailedStates(out.states, name.c_str());
            else
                EXPECT_EQ(out.states, c.states) << name;
            // Checked after each case, in text mode too, so a leftover is reported under the name
            // of the case that made it.
            EXPECT_EQ(filesLeft(), QStringList()) << name;
            // The next case reuses this Transfer, and one that still counted as busy would refuse
            // it.
            EXPECT_FALSE(transfer.busy()) << name;
        }
    }
}

// An error page (from the server or a proxy) reaches a caller that asks for it; one it refuses,
// and one that is too large, fail as the plain text form does.
TEST_F(TransferTest, ErrorPageReadWhenTheCallerAcceptsIt) {
    testpeer::ProxyTinyproxy proxy;
    struct Case {
        const char* name;
        std::function<QString()> url; // sets the route up, gives the address
        bool accept;
        QString text; // the body the predicate sees (and the result when accepted)
    };
    const QString essai = QStringLiteral("En essayant d'accéder à l'adresse : refusé €");
    const auto route = [&](const char* path, int status, const QByteArray& body,
                           const QByteArray& type) {
        // The returned function runs after route has returned, so path, body and type are captured
        // by value; references to them would dangle. The server is reached through this and
        // outlives the table.
        return [=, this] {
            server.serve(path, body, status, type);
            return server.url(path);
        };
    };
    // The first body is split into two literals because a hex escape takes in as many hex digits
    // as follow it: written in one piece, the d and e after \xE9 would become part of the escape.
    const Case cases[] = {
        {"403, Windows-1252",
         route("/a", 403,
               "En essayant d'acc\xE9"
               "der \xE0 l'adresse : refus\xE9 \x80",
               "text/html"),
         true, essai},
        {"407, UTF-8", route("/b", 407, essai.toUtf8(), "text/html; charset=UTF-8"), true, essai},
        {"502", route("/c", 502, essai.toUtf8(), "text/html; charset=utf-8"), true, essai},
        {"403 refused", route("/d", 403, "Forbidden", "text/plain"), false,
         QStringLiteral("Forbidden")},
        {"500 without a body, refused", route("/e", 500, "", "text/plain"), false, QString()},
        {"500 without a body, accepted", route("/f", 500, "", "text/plain"), true, QString()},
        {"the proxy's own page",
         [&] {
             transfer.setAccessType(Transfer::NamedProxy);
             transfer.setProxy(proxy.address());
             return QStringLiteral("http://127.0.0.1:%1/version.htm")
                 .arg(testpeer::freeLoopbackPort());
         },
         true, QStringLiteral("Tinyproxy was unable to connect")},
    };
    for (const Case& c : cases) {
        // The proxy case switches the Transfer to a named proxy inside its url function. Going
        // back to Direct at the start of each round, before c.url() runs, lets the cases stand in
        // any order.
        transfer.setAccessType(Transfer::Direct);
        // The address is taken once and used for both fetches. Asking again in the proxy case
        // could give another port, and the two outcomes would no longer describe the same request.
        const QString url = c.url();
        const Outcome plain = fetch(url);
        QStringList seen;
        Outcome out;
        const auto connection = QObject::connect(&transfer, &Transfer::stateChanged,
                                                 [&out](int state) { out.states << state; });
        try {
            // The predicate receives the decoded page and its answer decides the outcome: true
            // makes openUrl return the page, false makes it throw the same error as the plain
            // form.
            out.text = transfer.openUrl(url, [&](const QString& body) {
                seen << body;
                return c.accept;
            });
        } catch (const RuntimeError& e) {
            out.error = e.number();
            out.description = e.description();
        }
        QObject::disconnect(connection);

        ASSERT_EQ(plain.error, err::TransferHttp) << c.name;
        // The predicate is asked exactly once per fetch, even when the error page has no body. The
        // assertion is fatal because the lines below read seen[0].
        ASSERT_EQ(seen.size(), 1) << c.name;
        EXPECT_TRUE(seen[0].contains(c.text)) << c.name << ": " << seen[0].toStdString();
        if (c.accept) {
            EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
            EXPECT_EQ(out.text, seen[0]) << c.name;
            // An accepted error page counts as a success for stateChanged as well: the sequence
            // ends with 12 and has no 11.
            EXPECT_EQ(out.states, kAllStates) << c.name;
        } else {
            EXPECT_EQ(out.error, plain.error) << c.name;
            EXPECT_EQ(out.description, plain.description) << c.name;
            EXPECT_EQ(out.states, plain.states) << c.name;
            EXPECT_TRUE(out.text.isEmpty()) << c.name;
        }
    }
}

// The predicate is for error pages that fit the text limit. A 2xx answer never reaches it, and an
// oversized error page is reported by its HTTP status, not as too large.
TEST_F(TransferTest, ErrorPageReaderLeavesOtherAnswersAlone) {
    server.serve("/version.htm", "12 du 03/04/2024");
    server.serve("/big", QByteArray(100 * 1024, 'e'), 403); // larger than maxTextBytes
    server.endless("/endless");
    struct Case {
        const char* name;
        QString url;
        int error;
    };
    const Case cases[] = {
        {"2xx", server.url("/version.htm"), 0},
        {"an error page too large", server.url("/big"), err::TransferHttp},
        {"too large a 2xx", server.url("/endless"), err::TransferTooLarge},
    };
    for (const Case& c : cases) {
        const Outcome plain = fetch(c.url);
        int called = 0;
        Outcome out;
        try {
            // Counts its calls and would accept anything, so a call made by mistake shows in the
            // counter and could also turn an expected error into a success.
            out.text = transfer.openUrl(c.url, [&called](const QString&) { return ++called > 0; });
        } catch (const RuntimeError& e) {
            out.error = e.number();
            out.description = e.description();
        }
        EXPECT_EQ(called, 0) << c.name;
        EXPECT_EQ(plain.error, c.error) << c.name;
        EXPECT_EQ(out.error, plain.error) << c.name;
        EXPECT_EQ(out.description, plain.description) << c.name;
        EXPECT_EQ(out.text, plain.text) << c.name;
    }
}

// The first two cases cover both ways to find an excess: from the announced length, or by counting
// bytes when no length is given. The third shows that the limit is inclusive, since 65536 bytes
// still pass.
TEST_F(TransferTest, TextLargerThanTheLimitIsRefused) {
    struct Case {
        const char* name;
        std::function<QString()> url;
        int error;
    };
    const Case cases[] = {
        {"announced 100 KiB",
         [&] {
             server.serve("/big", QByteArray(100 * 1024, 'a'));
             return server.url("/big");
         },
         err::TransferTooLarge},
        {"endless body without a length",
         [&] {
             server.endless("/endless");
             return server.url("/endless");
         },
         err::TransferTooLarge},
        {"exactly 64 KiB",
         [&] {
             server.serve("/limit", QByteArray(64 * 1024, 'a'));
             return server.url("/limit");
         },
         0},
    };
    for (const Case& c : cases) {
        const Outcome out = fetch(c.url());
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        if (c.error)
            expectFailedStates(out.states, c.name);
        else
            EXPECT_EQ(out.text.size(), 64 * 1024) << c.name;
    }
}

TEST_F(TransferTest, SelfSignedCertificateRefusedUnlessTrusted) {
    testpeer::HttpServer https(testpeer::HttpServer::Scheme::Https);
    https.serve("/version.htm", "12 du 03/04/2024");

    const Outcome refused = fetch(https.url("/version.htm"));
    EXPECT_EQ(refused.error, err::TransferCertificate) << refused.description.toStdString();
    expectFailedStates(refused.states, "self-signed");
    // The refusal comes during the TLS handshake, before any HTTP request is sent, so the server
    // has no request to list.
    EXPECT_EQ(https.requests(), QStringList());

    // The server's own certificate becomes the trusted one, and the same address on the same
    // Transfer now succeeds. Nothing else changes between the two fetches.
    transfer.setTrustedCertificates(https.certificateFile());
    const Outcome trusted = fetch(https.url("/version.htm"));
    EXPECT_EQ(trusted.error, 0) << trusted.description.toStdString();
    EXPECT_EQ(trusted.text, QStringLiteral("12 du 03/04/2024"));
}

TEST_F(TransferTest, RedirectsFollowedButNeverFromHttpsToHttp) {
    testpeer::HttpServer https(testpeer::HttpServer::Scheme::Https);
    // Without this the https cases would already fail on the certificate and never get as far as
    // their redirect.
    transfer.setTrustedCertificates(https.certificateFile());
    server.serve("/plain", "plain");
    server.redirect("/old", server.url("/plain"));
    https.serve("/secure", "secure");
    https.redirect("/old", https.url("/secure"));
    https.redirect("/down", server.url("/plain"));

    struct Case {
        const char* name;
        QString url;
        int error;
        QString text;
    };
    const Case cases[] = {
        {"http to http", server.url("/old"), 0, QStringLiteral("plain")},
        {"https to https", https.url("/old"), 0, QStringLiteral("secure")},
        {"https to http", https.url("/down"), err::TransferFailed, QString()},
    };
    for (const Case& c : cases) {
        const Outcome out = fetch(c.url);
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.text, c.text) << c.name;
        EXPECT_EQ(out.states.back(), c.error ? 11 : 12) << c.name;
    }
    // The refused redirect never reached the plain server.
    EXPECT_EQ(server.requests(), (QStringList{"/old", "/plain"}));
}

TEST_F(TransferTest, AccessTypeChoosesTheProxy) {
    testpeer::ProxyTinyproxy proxy;
    server.serve("/version.htm", "12 du 03/04/2024");
    const QString url = server.url("/version.htm");
    const QByteArray proxyUrl = "http://" + proxy.address().toUtf8();

    struct Case {
        const char* name;
        int accessType;
        std::optional<QByteArray> httpProxy; // the environment's http_proxy
        std::optional<QByteArray> noProxy;   // the environment's no_proxy
        bool throughProxy;
    };
    const Case cases[] = {
        {"named proxy", Transfer::NamedProxy, std::nullopt, std::nullopt, true},
        {"named proxy despite no_proxy", Transfer::NamedProxy, std::nullopt,
         QByteArray("127.0.0.1"), true},
        {"default follows http_proxy", Transfer::Default, proxyUrl, std::nullopt, true},
        {"default without proxy environment", Transfer::Default, std::nullopt, std::nullopt, false},
        {"default follows no_proxy", Transfer::Default, proxyUrl, QByteArray("127.0.0.1"), false},
        {"direct ignores http_proxy", Transfer::Direct, proxyUrl, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Both variables stay in force until the end of the round, so the settings and the fetch
        // below all run under the environment of this case.
        const ScopedEnv httpProxy("http_proxy", c.httpProxy);
        const ScopedEnv noProxy("no_proxy", c.noProxy);
        transfer.setAccessType(c.accessType);
        // The address is set in every case, including those that must not use it, which shows that
        // the access type alone decides whether it counts.
        transfer.setProxy(proxy.address());
        // The log keeps growing and every case fetches the same address. Only the part added after
        // this point is searched, otherwise a line from an earlier case would pass for this one.
        const QString logBefore = proxy.log();

        const Outcome out = fetch(url);

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.text, QStringLiteral("12 du 03/04/2024")) << c.name;
        // A client that goes through an HTTP proxy puts the full address in its request line, so
        // GET followed by the whole URL is the trace of a proxied fetch.
        EXPECT_EQ(proxy.log().mid(logBefore.size()).contains(QStringLiteral("GET ") + url),
                  c.throughProxy)
            << c.name << "\n"
            << proxy.log().toStdString();
    }
}

TEST_F(TransferTest, HttpsThroughTheNamedProxy) {
    testpeer::ProxyTinyproxy proxy;
    testpeer::HttpServer https(testpeer::HttpServer::Scheme::Https);
    https.serve("/version.htm", "12 du 03/04/2024");
    transfer.setTrustedCertificates(https.certificateFile());
    transfer.setAccessType(Transfer::NamedProxy);
    transfer.setProxy(proxy.address());

    const Outcome out = fetch(https.url("/version.htm"));

    EXPECT_EQ(out.error, 0) << out.description.toStdString();
    EXPECT_EQ(out.text, QStringLiteral("12 du 03/04/2024"));
    EXPECT_EQ(out.states, kAllStates);
    // For https the proxy is only asked to open a tunnel, so its log shows CONNECT with host and
    // port instead of a GET with the address. The certificate is still checked against the https
    // server at the far end.
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(https.port())))
        << proxy.log().toStdString();
}

TEST_F(TransferTest, UnusableNamedProxyFailsTheFetch) {
    server.serve("/version.htm", "12 du 03/04/2024");
    struct Case {
        const char* name;
        QString proxy;
        int error;
    };
    const Case cases[] = {
        {"empty address and port", QStringLiteral(":"), err::TransferResolve},
        {"nobody on the port", QStringLiteral("127.0.0.1:%1").arg(testpeer::freeLoopbackPort()),
         err::TransferConnect},
    };
    transfer.setAccessType(Transfer::NamedProxy);
    for (const Case& c : cases) {
        transfer.setProxy(c.proxy);
        const Outcome out = fetch(server.url("/version.htm"), hostFile());
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        expectFailedStates(out.states, c.name);
        EXPECT_EQ(filesLeft(), QStringList()) << c.name;
    }
    // The web server itself works and would have answered, so an empty list proves that a failing
    // named proxy is not bypassed by a direct connection.
    EXPECT_EQ(server.requests(), QStringList());
}

TEST_F(TransferTest, CancelFromASlotStopsTheTransfer) {
    server.drip("/drip", QByteArray(100, 'd'));
    transfer.cancel(); // nothing runs: no effect on the next transfer
    // This slot is connected before the recorder inside fetch, and Qt calls slots in connection
    // order. The cancel therefore comes before the recorder has seen state 8, yet 8 must still be
    // recorded and nothing after it.
    QObject::connect(&transfer, &Transfer::stateChanged, [this](int state) {
        if (state == 8)
            transfer.cancel();
    });

    const Outcome out = fetch(server.url("/drip"), hostFile());

    EXPECT_EQ(out.error, err::TransferCancelled);
    EXPECT_EQ(out.states, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8})); // no 11 for a cancel
    EXPECT_EQ(filesLeft(), QStringList());
    EXPECT_FALSE(transfer.busy());
}

TEST_F(TransferTest, CancelButtonClickedDuringTheFetch) {
    server.drip("/drip", QByteArray(100, 'd'));
    QPushButton button(QStringLiteral("Annuler"));
    QObject::connect(&button, &QPushButton::clicked, &transfer, &Transfer::cancel);
    // The fetch has to be still running when the click comes after 200 ms. If the body were
    // complete by then, the error would stay 0 and the test would fail.
    button.show();
    // The click arrives through the event loop that the blocked call keeps running.
    QTimer::singleShot(200, &button, [&button] { QTest::mouseClick(&button, Qt::LeftButton); });

    const Outcome out = fetch(server.url("/drip"));

    EXPECT_EQ(out.error, err::TransferCancelled);
    EXPECT_FALSE(out.states.contains(11));
}

TEST_F(TransferTest, TransferDestroyedByAReceiverEndsTheCallAsCancelled) {
    server.drip("/drip", QByteArray(100, 'd'));
    // A Transfer of its own on the heap, since the fixture's is a member and cannot be deleted.
    // The pointer is captured by reference so that the slot can clear it, and the null check below
    // then proves that the deletion took place during the call.
    auto* doomed = new Transfer;
    QObject::connect(doomed, &Transfer::stateChanged, [&doomed](int state) {
        if (state == 8) {
            delete doomed;
            doomed = nullptr;
        }
    });
    int error = 0;
    try {
        // The object disappears while this call is still on the stack, so openUrl has to end
        // without touching its members, throw the cancel error and still remove the partial file.
        doomed->openUrl(server.url("/drip"), hostFile());
    } catch (const RuntimeError& e) {
        error = e.number();
    }
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(error, err::TransferCancelled);
    EXPECT_EQ(filesLeft(), QStringList());
}

TEST_F(TransferTest, SecondFetchFromANestedEventIsRefused) {
    const QByteArray page(40 * 1024, 'p');
    server.serve("/page", page);
    // A receiver that runs a nested event loop, like a modal notice, from which another
    // fetch is attempted.
    Outcome nested;
    QObject::connect(&transfer, &Transfer::stateChanged, [&](int state) {
        if (state != 4)
            return;
        QEventLoop modal;
        QTimer::singleShot(20, &modal, [&] {
            try {
                transfer.openUrl(server.url("/page"));
            } catch (const RuntimeError& e) {
                nested.error = e.number();
                nested.description = e.description();
            }
            // Reached after the refusal has been caught, so the nested loop ends and the outer
            // fetch, which is waiting inside its own signal, can go on.
            modal.quit();
        });
        modal.exec();
    });

    const Outcome out = fetch(server.url("/page"));

    EXPECT_EQ(nested.error, err::TransferFailed);
    EXPECT_EQ(nested.description, QStringLiteral("Un transfert est déjà en cours"));
    EXPECT_EQ(out.error, 0) << out.description.toStdString();
    EXPECT_EQ(out.text, QString::fromLatin1(page));
    // The recorder listens to the same Transfer, so this also shows that the refused call raised
    // no state of its own, not even 11.
    EXPECT_EQ(out.states, kAllStates);
    EXPECT_EQ(server.requests(), QStringList{"/page"});
}

TEST_F(TransferTest, ErrorReceiverMayFetchAgain) {
    server.serve("/version.htm", "12 du 03/04/2024");
    QString again;
    QObject::connect(&transfer, &Transfer::stateChanged, [&](int state) {
        // State 11 has to be raised once the Transfer is free again, unlike state 4 in the test
        // above, where a nested fetch is refused. The check on again stops a further fetch once a
        // page has been read.
        if (state == 11 && again.isEmpty())
            again = transfer.openUrl(server.url("/version.htm"));
    });

    const Outcome out =
        fetch(QStringLiteral("http://127.0.0.1:%1/").arg(testpeer::freeLoopbackPort()));

    // The inner fetch succeeds before the outer call throws, so the outer error must survive it.
    // The states are not compared because the recorder mixes those of both fetches.
    EXPECT_EQ(out.error, err::TransferConnect);
    EXPECT_EQ(again, QStringLiteral("12 du 03/04/2024"));
}

// A download is bounded by the room its folder's volume has, not by a size of its own: one that
// cannot fit is a full disk that says what it needs and what is free, before it fills the disk.
TEST_F(TransferTest, DownloadBeyondTheRoomOfItsFolderIsAFullDisk) {
    QTemporaryDir source;
    const QString archive = source.filePath(QStringLiteral("big.zip"));
    ASSERT_TRUE(writeRandomFile(archive, 4 * 1024 * 1024));
    server.serveFile("/big.zip", archive);
    server.serve("/small.zip", QByteArray(512 * 1024, 's'));
    server.endless("/endless");
    const auto realFreeSpace = platform::hooks().freeSpace;
    // The hook is global to the process, and the ones installed below refer to variables of the
    // loop. The destructor puts the real one back on every way out of the test, a failed fatal
    // assertion included.
    const struct Restore {
        std::function<std::optional<uint64_t>(const QString&)> hook;
        ~Restore() { platform::hooks().freeSpace = hook; }
    } restore{realFreeSpace};
    const struct {
        const char* name;
        const char* path;
        // The room the hook reports, in bytes; no value means it is unknown, and the download then
        // goes ahead unchecked. With 1 MiB free the 4 MiB archive is refused, while the 512 KiB
        // file fits.
        std::optional<uint64_t> free;
        int error;
        const char* description;
    } cases[] = {
        {"announced, larger than the room", "/big.zip", 1024 * 1024, err::DiskFull,
         "Disque plein : 4,0 Mo nécessaires, 1,0 Mo libres"},
        {"endless body without a length", "/endless", 1024 * 1024, err::DiskFull, nullptr},
        {"smaller than the room", "/small.zip", 1024 * 1024, 0, nullptr},
        {"room unknown", "/big.zip", std::nullopt, 0, nullptr},
    };
    for (const auto& c : cases) {
        QString asked;
        platform::hooks().freeSpace = [&](const QString& folder) {
            asked = folder;
            return c.free;
        };
        const Outcome out = fetch(server.url(c.path), hostFile());
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        // The hook must be asked about the download folder, not the file. Canonical paths are
        // compared so that a symbolic link or a trailing slash makes no difference.
        EXPECT_EQ(QDir(asked).canonicalPath(), QDir(dir.path()).canonicalPath()) << c.name;
        if (c.error) {
            EXPECT_TRUE(out.description.startsWith(QStringLiteral("Disque plein : ")))
                << c.name << ": " << out.description.toStdString();
            if (c.description) {
                EXPECT_EQ(out.description, QString::fromUtf8(c.description)) << c.name;
            }
            EXPECT_EQ(filesLeft(), QStringList()) << c.name;
        } else {
            EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("majkrv.zip")}) << c.name;
        }
        // Clears the way for the next case: a file left by a success would break the empty folder
        // that a failing case expects.
        QFile::remove(hostFile());
    }
}

TEST_F(TransferTest, LocalFileErrorsAreNotConnectionErrors) {
    QTemporaryDir source;
    const QString archive = source.filePath(QStringLiteral("big.zip"));
    ASSERT_TRUE(writeRandomFile(archive, 4 * 1024 * 1024));
    server.serveFile("/big.zip", archive);

    const Outcome noFolder = fetch(server.url("/big.zip"), dir.filePath("absent/majkrv.zip"));
    EXPECT_EQ(noFolder.error, err::PathNotFound);
    // The missing folder is found before the transfer starts, so no state is raised, not even 11,
    // and the server sees no request.
    EXPECT_EQ(noFolder.states, QList<int>());
    EXPECT_EQ(server.requests(), QStringList());

    // Writes beyond 1 MiB fail (EFBIG), as a full disk would in the middle of the download.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit sends SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the Transfer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Outcome writeFailed = fetch(server.url("/big.zip"), hostFile());
    // The limit holds for the whole process, so it is lifted right after the fetch, before the
    // checks. The archive had to be written earlier for the same reason, as its 4 MiB would not
    // pass a 1 MiB limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(writeFailed.error, err::PathFileAccess) << writeFailed.description.toStdString();
    EXPECT_FALSE(writeFailed.states.contains(11));
    EXPECT_FALSE(writeFailed.states.contains(12));
    EXPECT_EQ(filesLeft(), QStringList());
}

} // namespace
