// Ranges from a real web server, nginx, as the maker publishes on: one connection for every
// range of a call, over HTTP and HTTPS, a cut within a range, a file replaced between ranges.
#include "cutting_relay.h"
#include "proxy_sans_plages.h"
#include "proxy_squid.h"
#include "proxy_tinyproxy.h"
#include "range_fetch.h"
#include "serveur_nginx.h"
#include "test_env.h"
#include "transfer.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using platform::ByteRange;
using platform::RangesOutcome;
using platform::Transfer;
using testpeer::ServeurNginx;

namespace {

const QList<int> kAllStates{1, 2, 3, 4, 5, 6, 7, 8, 12};

QString rangeHeader(const ByteRange& r) {
    return QStringLiteral("bytes=%1-%2").arg(r.position).arg(r.position + r.longueur - 1);
}

// One nginx and one squid for the suite: it takes a moment to start.
class TransferNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ServeurNginx::missing().isEmpty())
            nginx = std::make_unique<ServeurNginx>();
    }
    static void TearDownTestSuite() {
        nginx.reset();
        squid.reset();
    }

    void SetUp() override {
        if (!nginx)
            GTEST_SKIP() << ServeurNginx::missing().toStdString();
        Transfer::Limits limits;
        limits.stallTimeoutSeconds = 2;
        limits.retryPauseMs = 50;
        transfer.setLimits(limits);
        transfer.setTrustedCertificates(nginx->certificateAuthority());
    }

    // The `count` requests nginx answered after the first `before`.
    static QList<ServeurNginx::Request> since(qsizetype before, qsizetype count) {
        return nginx->requests(before + count).mid(before);
    }

    static inline std::unique_ptr<ServeurNginx> nginx;
    static inline std::unique_ptr<testpeer::ProxySquid> squid; // started by the test that needs it
    const QByteArray body = randomBytes(1024 * 1024 + 17);
    const std::vector<ByteRange> ranges{{700000, 300000}, {10, 1000}, {1024 * 1024, 17}};
    Transfer transfer;
};

TEST_F(TransferNginx, EveryRangeOfACallOnOneConnection) {
    nginx->publish(QStringLiteral("krv/majkrv.zip"), body);
    for (const bool https : {false, true}) {
        const char* name = https ? "https" : "http";
        const QString path = QStringLiteral("/krv/majkrv.zip");
        const QString url = https ? nginx->httpsUrl(path) : nginx->url(path);
        const qsizetype before = nginx->requests().size();

        const std::optional<platform::Suffix> end = transfer.openUrlSuffix(url, 22);
        const RangeFetch out =
            fetchRanges(transfer, url, ranges, end ? end->validateur : QByteArray());

        ASSERT_TRUE(end.has_value()) << name;
        EXPECT_EQ(end->tailleTotale, body.size()) << name;
        EXPECT_TRUE(end->octets == body.right(22)) << name;
        EXPECT_EQ(out.error, 0) << name << ": " << out.description.toStdString();
        EXPECT_EQ(out.outcome, RangesOutcome::Done) << name;
        EXPECT_TRUE(out.inOrder(ranges)) << name;
        EXPECT_TRUE(out.bytes() == RangeFetch::expected(body, ranges)) << name;
        EXPECT_EQ(out.states, kAllStates) << name;
        const QList<ServeurNginx::Request> asked = since(before, 4);
        ASSERT_EQ(asked.size(), 4) << name;
        EXPECT_EQ(asked[0].range, QStringLiteral("bytes=-22")) << name;
        // The ranges: one connection, its requests one after the other, each for the version
        // whose end was read.
        for (qsizetype i = 1; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].status, 206) << name << " #" << i;
            EXPECT_EQ(asked[i].range, rangeHeader(ranges[size_t(i - 1)])) << name << " #" << i;
            EXPECT_EQ(asked[i].ifRange, QString::fromLatin1(end->validateur)) << name << " #" << i;
            EXPECT_EQ(asked[i].connection, asked[1].connection) << name << " #" << i;
            EXPECT_EQ(asked[i].number, i) << name << " #" << i;
            EXPECT_EQ(asked[i].bodyBytes, ranges[size_t(i - 1)].longueur) << name << " #" << i;
        }
        EXPECT_NE(asked[0].connection, asked[1].connection) << name << ": a call of its own";
    }
}

TEST_F(TransferNginx, ACutOrStalledRangeResumesAndAReplacedFileIsNotMixed) {
    struct Case {
        const char* name;
        bool stalls;           // else the connection is closed
        bool replacedOnTheWay; // a new version published while the first range arrives
        RangesOutcome outcome;
        int requests;
        int connections;
    };
    const Case cases[] = {
        {"cut once", false, false, RangesOutcome::Done, 4, 2},
        {"stalled once", true, false, RangesOutcome::Done, 4, 2},
        {"cut, and the file replaced meanwhile", false, true, RangesOutcome::NotHonoured, 2, 2},
    };
    for (const Case& c : cases) {
        const QDateTime published = QDateTime::currentDateTimeUtc().addDays(-1);
        nginx->publish(QStringLiteral("coupe.zip"), body, published);
        testpeer::CuttingRelay link(nginx->port());
        // Within the first range, headers included.
        if (c.stalls)
            link.stallNext(100 * 1024);
        else
            link.cutNext(100 * 1024);
        const QString url = QStringLiteral("http://127.0.0.1:%1/coupe.zip").arg(link.port());
        const qsizetype before = nginx->requests().size();
        const auto connection = QObject::connect(&transfer, &Transfer::resuming, [&] {
            if (c.replacedOnTheWay)
                nginx->publish(QStringLiteral("coupe.zip"), randomBytes(body.size()),
                               published.addSecs(3600));
        });
        const RangeFetch out = fetchRanges(transfer, url, ranges);
        QObject::disconnect(connection);

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.outcome, c.outcome) << c.name;
        ASSERT_EQ(out.resuming.size(), 1) << c.name;
        const qint64 cutAt = out.resuming[0].second;
        EXPECT_GT(cutAt, ranges[0].position) << c.name;
        EXPECT_LT(cutAt, ranges[0].position + ranges[0].longueur) << c.name;
        // What reached the sink is the first version's, from its start, with nothing twice.
        const QByteArray given = out.bytes();
        EXPECT_TRUE(given == RangeFetch::expected(body, ranges).left(given.size())) << c.name;
        const QList<ServeurNginx::Request> asked = since(before, c.requests);
        ASSERT_EQ(asked.size(), c.requests) << c.name;
        EXPECT_EQ(asked[1].range, QStringLiteral("bytes=%1-%2")
                                      .arg(cutAt)
                                      .arg(ranges[0].position + ranges[0].longueur - 1))
            << c.name;
        EXPECT_FALSE(asked[1].ifRange.isEmpty()) << c.name;
        EXPECT_EQ(asked[1].status, c.replacedOnTheWay ? 200 : 206) << c.name;
        if (c.outcome == RangesOutcome::Done) {
            EXPECT_TRUE(out.inOrder(ranges)) << c.name;
            EXPECT_EQ(given.size(), RangeFetch::expected(body, ranges).size()) << c.name;
        }
        EXPECT_EQ(link.connections(), c.connections) << c.name;
    }
}

// Through the proxies between a user and the server: a caching one and a plain one pass the
// ranges (the caching one answers them from its cache once it holds the whole file); one that
// strips them leaves the caller to download the whole file.
TEST_F(TransferNginx, RangesThroughProxies) {
    for (const QString& why :
         {testpeer::ProxySquid::missing(), testpeer::ProxyTinyproxy::missing()})
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    // Old enough for squid to hold it fresh without asking the server again.
    nginx->publish(QStringLiteral("par-proxy.zip"), body,
                   QDateTime::currentDateTimeUtc().addDays(-10));
    const QString url = nginx->url(QStringLiteral("/par-proxy.zip"));
    std::unique_ptr<testpeer::ProxyTinyproxy> tinyproxy;
    std::unique_ptr<testpeer::ProxySansPlages> sansPlages;
    struct Case {
        const char* name;
        std::function<QString()> start; // the proxy's address
        std::function<QString()> log;
        bool wholeFileFirst; // the whole file fetched through it first
        RangesOutcome outcome;
        int serverRequests; // what nginx answered for the ranges
    };
    const Case cases[] = {
        {"squid",
         [&] {
             if (!squid)
                 squid = std::make_unique<testpeer::ProxySquid>();
             return squid->address();
         },
         [&] { return squid->log(); }, false, RangesOutcome::Done, 3},
        {"squid holding the file", [&] { return squid->address(); }, [&] { return squid->log(); },
         true, RangesOutcome::Done, 0},
        {"tinyproxy",
         [&] {
             tinyproxy = std::make_unique<testpeer::ProxyTinyproxy>();
             return tinyproxy->address();
         },
         [&] { return tinyproxy->log(); }, false, RangesOutcome::Done, 3},
        {"a proxy that strips Range",
         [&] {
             sansPlages = std::make_unique<testpeer::ProxySansPlages>();
             return sansPlages->address();
         },
         [&] { return sansPlages->rangesStripped().join(u' '); }, false, RangesOutcome::NotHonoured,
         1},
    };
    for (const Case& c : cases) {
        transfer.setAccessType(Transfer::NamedProxy);
        transfer.setProxy(c.start());
        if (c.wholeFileFirst) {
            QTemporaryDir dir;
            transfer.openUrl(url, dir.filePath(QStringLiteral("entier.zip")));
            QFile whole(dir.filePath(QStringLiteral("entier.zip")));
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && whole.readAll() == body) << c.name;
        }
        const qsizetype before = nginx->requests().size();
        const RangeFetch out = fetchRanges(transfer, url, ranges);

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.outcome, c.outcome) << c.name;
        if (c.outcome == RangesOutcome::Done) {
            EXPECT_TRUE(out.inOrder(ranges)) << c.name;
            EXPECT_TRUE(out.bytes() == RangeFetch::expected(body, ranges)) << c.name;
            EXPECT_EQ(out.states, kAllStates) << c.name;
        } else {
            EXPECT_TRUE(out.pieces.isEmpty()) << c.name;
            EXPECT_FALSE(out.states.contains(11)) << c.name;
        }
        const QList<ServeurNginx::Request> asked = since(before, c.serverRequests);
        EXPECT_EQ(asked.size(), c.serverRequests) << c.name;
        for (const ServeurNginx::Request& r : asked) {
            EXPECT_EQ(r.status, c.outcome == RangesOutcome::Done ? 206 : 200) << c.name;
            if (c.outcome == RangesOutcome::NotHonoured) {
                EXPECT_EQ(r.range, QString()) << c.name << ": stripped on the way";
            }
        }
        // The proxy saw the ranges: squid answered them from its cache when it held the file.
        EXPECT_TRUE(c.log().contains(c.outcome == RangesOutcome::NotHonoured
                                         ? rangeHeader(ranges[0])
                                     : c.wholeFileFirst ? QStringLiteral("HIT/206")
                                                        : QStringLiteral("par-proxy.zip")))
            << c.name << ": " << c.log().toStdString();
    }
}

} // namespace
