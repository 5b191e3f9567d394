// Parts of one resource by byte ranges: what is honoured, what is not (so the caller downloads
// the whole file), a cut within a range, a cancel from the sink, and the end of a file.
#include "http_server.h"
#include "range_fetch.h"
#include "runtime_error.h"
#include "test_env.h"
#include "transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using platform::ByteRange;
using platform::RangesOutcome;
using platform::RuntimeError;
using platform::Transfer;
using testpeer::HttpServer;
using Ranges = testpeer::HttpServer::Ranges;
using Validator = testpeer::HttpServer::Validator;
namespace err = platform::err;

namespace {

// The states of a transfer that succeeds, in order. 12 ends a success; 11 marks a failure and is
// absent here. A cancel, or ranges not honoured, gives neither of the two, which the tests below
// check one by one.
const QList<int> kAllStates{1, 2, 3, 4, 5, 6, 7, 8, 12};

// Both bounds are inclusive, as HTTP writes them, so the last one is position + length - 1:
// {200000, 50000} is asked for as bytes=200000-249999, and the single byte {299999, 1} as
// bytes=299999-299999.
QString rangeHeader(qint64 first, qint64 last) {
    return QStringLiteral("bytes=%1-%2").arg(first).arg(last);
}

// Most tests use one Transfer for all their cases, so a case that left it busy or with changed
// limits would spoil the next. That is why many loops end with a check of busy().
class TransferRanges : public ::testing::Test {
protected:
    // Short limits keep the tests quick: a stall is given up after one second and an attempt
    // follows a cut after 50 ms.
    TransferRanges() {
        Transfer::Limits limits;
        limits.stallTimeoutSeconds = 1;
        limits.retryPauseMs = 50;
        transfer.setLimits(limits);
    }

    // One entry for each request the peer recorded. A request without the header gives an empty
    // string rather than no entry, so the positions in the list still match the requests. Callers
    // pass the names in lower case.
    QStringList asked(const HttpServer& peer, const char* header) const {
        QStringList values;
        for (const auto& headers : peer.requestHeaders())
            values << headers.value(QString::fromLatin1(header));
        return values;
    }

    // 307200 bytes, enough for the highest range below, which ends at 299999. Random content makes
    // bytes taken from a wrong offset show in a comparison.
    const QByteArray body = randomBytes(300 * 1024);
    // Not in the resource's order, and none beside another.
    const std::vector<ByteRange> ranges{{200000, 50000}, {1000, 4000}, {299999, 1}};
    // Declared before the Transfer, so destroyed after it: the server still stands while the
    // Transfer is torn down.
    HttpServer server;
    Transfer transfer;
};

// Runs the same three ranges against each kind of validator. The requests and the bytes must be
// the same in every case; what changes is the If-Range sent with the second and third requests.
TEST_F(TransferRanges, HonouredRangesReachTheSinkInTheirOrder) {
    struct Case {
        const char* name;
        Validator validator;
        const char* ifRangeLike; // what the If-Range of the later requests holds
    };
    const Case cases[] = {
        {"strong ETag", Validator::StrongETag, "\""},
        {"weak ETag: the date instead", Validator::WeakETagAndDate, "GMT"},
        {"date only", Validator::Date, "GMT"},
        {"no validator: no If-Range", Validator::None, nullptr},
    };
    // 50000 + 4000 + 1 = 54001: progress is counted against the sum of the ranges, not against the
    // 307200 bytes of the file.
    qint64 total = 0;
    for (const ByteRange& r : ranges)
        total += r.longueur;
    for (const Case& c : cases) {
        HttpServer peer;
        // A cut of 0 bytes, 0 times, serves the body whole; the tests use this call for its choice
        // of validator and of range behaviour.
        peer.cutAfter("/majkrv.zip", body, 0, 0, c.validator);

        const RangeFetch out = fetchRanges(transfer, peer.url("/majkrv.zip"), ranges);

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.outcome, RangesOutcome::Done) << c.name;
        EXPECT_TRUE(out.inOrder(ranges)) << c.name;
        EXPECT_TRUE(out.bytes() == RangeFetch::expected(body, ranges)) << c.name;
        EXPECT_EQ(out.states, kAllStates) << c.name;
        EXPECT_EQ(out.resuming.size(), 0) << c.name;
        ASSERT_FALSE(out.progress.isEmpty()) << c.name;
        EXPECT_EQ(out.progress.back(), std::make_pair(total, total)) << c.name;
        // Strictly growing over the whole call: the count goes on from one range to the next
        // instead of starting again at zero, and no value is told twice.
        for (qsizetype i = 1; i < out.progress.size(); ++i)
            EXPECT_GT(out.progress[i].first, out.progress[i - 1].first) << c.name;
        // One request for each range, in the order given and not by position: 200000 comes before
        // 1000, and the ranges are not joined in a single request.
        EXPECT_EQ(asked(peer, "range"),
                  (QStringList{rangeHeader(200000, 249999), rangeHeader(1000, 4999),
                               rangeHeader(299999, 299999)}))
            << c.name;
        const QStringList ifRange = asked(peer, "if-range");
        // Stops here if the count is wrong, since the lines below index the list.
        ASSERT_EQ(ifRange.size(), 3) << c.name;
        EXPECT_EQ(ifRange[0], QString()) << c.name << ": nothing known yet";
        for (qsizetype i = 1; i < ifRange.size(); ++i) {
            if (c.ifRangeLike) {
                // If-Range takes a strong ETag or a date. A weak tag, which starts with W/, cannot
                // vouch for identical bytes, so the date must stand in for it.
                EXPECT_TRUE(ifRange[i].contains(QLatin1String(c.ifRangeLike)) &&
                            !ifRange[i].startsWith("W/"))
                    << c.name << " #" << i << ": " << ifRange[i].toStdString();
            } else {
                EXPECT_EQ(ifRange[i], QString()) << c.name << " #" << i;
            }
        }
        EXPECT_FALSE(transfer.busy()) << c.name;
    }
}

// Whatever stands in the way of the ranges asked, the call says so without an error, and
// nothing of a wrong answer reaches the sink.
TEST_F(TransferRanges, WhatIsNotHonouredEndsWithoutAnError) {
    // What the peer serves from the moment the first bytes reach the sink.
    struct Replacement {
        Validator validator;
        Ranges ranges;
    };
    struct Case {
        const char* name;
        Validator validator;
        Ranges ranges;
        std::vector<ByteRange> asked;
        // A new version of the file, published while the first range arrives.
        std::optional<Replacement> replacement;
        // Requests the peer must have seen, the refused one included. The ranges delivered are
        // therefore one fewer: 2 means that the first range was right and the second was refused.
        int requests;
    };
    const qint64 size = body.size();
    // Two cases turn on the size, 307200. A range starting at 307210 has nothing to give, so it is
    // refused after the first range was delivered. One of 20 bytes starting at 307190 can give
    // just 10, and is refused without even those reaching the sink.
    const Case cases[] = {
        {"a 200 with the whole file", Validator::StrongETag, Ranges::Ignored, ranges, {}, 1},
        {"another range than asked", Validator::StrongETag, Ranges::OneByteEarly, ranges, {}, 1},
        {"a range past the end: 416",
         Validator::StrongETag,
         Ranges::Honoured,
         {{1000, 10}, {size + 10, 10}},
         {},
         2},
        {"a range beyond the end: shorter than asked",
         Validator::StrongETag,
         Ranges::Honoured,
         {{size - 10, 20}},
         {},
         1},
        {"a new file, If-Range honoured: answered whole", Validator::StrongETag, Ranges::Honoured,
         ranges, Replacement{Validator::StrongETag, Ranges::Honoured}, 2},
        {"a new file, If-Range ignored: its ETag tells", Validator::StrongETag, Ranges::NoIfRange,
         ranges, Replacement{Validator::StrongETag, Ranges::NoIfRange}, 2},
        {"a new file, If-Range ignored: its date tells", Validator::Date, Ranges::NoIfRange, ranges,
         Replacement{Validator::Date, Ranges::NoIfRange}, 2},
        {"a new file that no longer gives a validator", Validator::StrongETag, Ranges::NoIfRange,
         ranges, Replacement{Validator::None, Ranges::NoIfRange}, 2},
    };
    // As long as the old body, so the total size in an answer cannot betray the change: the
    // validator, or its absence, has to.
    const QByteArray newBody = randomBytes(body.size());
    for (const Case& c : cases) {
        HttpServer peer;
        peer.cutAfter("/f", body, 0, 0, c.validator, c.ranges);
        bool replaced = false;
        // The file is replaced from inside the sink, when the first range has begun to arrive.
        // That range must still be the old content; the change is met at the second request. The
        // flag publishes the new file once, however many pieces the sink receives.
        const RangeFetch out =
            fetchRanges(transfer, peer.url("/f"), c.asked, {}, [&](qint64, QByteArrayView) {
                if (c.replacement && !replaced) {
                    peer.cutAfter("/f", newBody, 0, 0, c.replacement->validator,
                                  c.replacement->ranges);
                    replaced = true;
                }
                return true;
            });

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.outcome, RangesOutcome::NotHonoured) << c.name;
        EXPECT_EQ(peer.requests().size(), c.requests) << c.name << ": nothing more fetched";
        // Only what was right reached the sink: the ranges before the answer refused.
        const std::vector<ByteRange> given(c.asked.begin(), c.asked.begin() + (c.requests - 1));
        EXPECT_TRUE(out.inOrder(given)) << c.name;
        EXPECT_TRUE(out.bytes() == RangeFetch::expected(body, given)) << c.name;
        // Neither failed nor complete: the caller is left free to download the whole file instead.
        EXPECT_FALSE(out.states.contains(11)) << c.name;
        EXPECT_FALSE(out.states.contains(12)) << c.name;
        EXPECT_FALSE(transfer.busy()) << c.name;
    }
}

// openUrlSuffix reads the last bytes of a file whose size is not known beforehand. It returns an
// empty optional, without an exception, when the server does not answer with a range.
TEST_F(TransferRanges, TheEndOfAFileAndItsVersion) {
    struct Case {
        const char* name;
        qint64 longueur;
        Validator validator;
        Ranges ranges;
        bool honoured;
    };
    const qint64 size = body.size();
    // A suffix longer than the file is valid in HTTP and means the whole file: asking for 308200
    // bytes of 307200 must succeed.
    const Case cases[] = {
        {"the last 22 bytes", 22, Validator::StrongETag, Ranges::Honoured, true},
        {"more than the file: all of it", size + 1000, Validator::Date, Ranges::Honoured, true},
        {"without a validator", 100, Validator::None, Ranges::Honoured, true},
        {"a 200", 22, Validator::StrongETag, Ranges::Ignored, false},
    };
    for (const Case& c : cases) {
        HttpServer peer;
        peer.cutAfter("/f", body, 0, 0, c.validator, c.ranges);
        QList<int> states;
        // The lambda refers to a list local to this case, while the Transfer lives on to the next
        // one; hence the disconnect right after the call.
        const auto connection =
            QObject::connect(&transfer, &Transfer::stateChanged, [&states](int s) { states << s; });
        const std::optional<platform::Suffix> end =
            transfer.openUrlSuffix(peer.url("/f"), c.longueur);
        QObject::disconnect(connection);

        // A single request, in the suffix form bytes=-22: the size is not asked for separately
        // first.
        EXPECT_EQ(asked(peer, "range"), QStringList{QStringLiteral("bytes=-%1").arg(c.longueur)})
            << c.name;
        // Must stop the test on a mismatch, because the checks below dereference the optional.
        ASSERT_EQ(end.has_value(), c.honoured) << c.name;
        if (!c.honoured) {
            EXPECT_FALSE(states.contains(11) || states.contains(12)) << c.name;
            continue;
        }
        EXPECT_EQ(states, kAllStates) << c.name;
        // The size of the whole resource, not of what was received: 307200 even when 22 bytes were
        // asked for.
        EXPECT_EQ(end->tailleTotale, size) << c.name;
        EXPECT_TRUE(end->octets == body.right(std::min(c.longueur, size))) << c.name;
        // The version it was, as the server tells it.
        const QByteArray like = c.validator == Validator::StrongETag ? "\""
                                : c.validator == Validator::Date     ? "GMT"
                                                                     : "";
        // This check carries the case without a validator: there the expected text is empty, which
        // the contains() below would find in anything.
        EXPECT_EQ(end->validateur.isEmpty(), like.isEmpty()) << c.name;
        EXPECT_TRUE(end->validateur.contains(like)) << c.name;
    }
}

// A validator given (the one of the file whose end was read) is asked for from the first
// request: ranges of another version are never mixed with that end.
TEST_F(TransferRanges, AValidatorGivenIsAskedForFromTheFirstRange) {
    // The defaults of cutAfter apply, a strong ETag and honoured ranges; the quote checked below
    // depends on the first.
    server.cutAfter("/f", body, 0, 0);
    const std::optional<platform::Suffix> end = transfer.openUrlSuffix(server.url("/f"), 22);
    ASSERT_TRUE(end.has_value());
    const QString validateur = QString::fromLatin1(end->validateur);
    ASSERT_TRUE(validateur.startsWith(u'"')) << validateur.toStdString();

    const RangeFetch same = fetchRanges(transfer, server.url("/f"), ranges, end->validateur);
    EXPECT_EQ(same.outcome, RangesOutcome::Done);
    EXPECT_TRUE(same.bytes() == RangeFetch::expected(body, ranges));
    // The empty first entry is the suffix request. The three range requests all carry the
    // validator, the first included, unlike a call that was given none.
    EXPECT_EQ(asked(server, "if-range"),
              (QStringList{QString(), validateur, validateur, validateur}));

    // The file was replaced after its end was read.
    server.cutAfter("/f", randomBytes(body.size()), 0, 0);
    const RangeFetch other = fetchRanges(transfer, server.url("/f"), ranges, end->validateur);
    EXPECT_EQ(other.error, 0) << other.description.toStdString();
    EXPECT_EQ(other.outcome, RangesOutcome::NotHonoured);
    // The very first answer is refused, so nothing of the new file was given to the sink.
    EXPECT_TRUE(other.pieces.isEmpty());
    // 1 for the end, 3 for the ranges, 1 for the refused range: no further range is asked for
    // after a refusal.
    EXPECT_EQ(server.requests().size(), 5);
}

// Without a validator, the whole size the end gave still tells another file: one grown since is
// never mixed with that end.
TEST_F(TransferRanges, AWholeSizeGivenIsThatOfEveryAnswer) {
    HttpServer peer;
    peer.cutAfter("/f", body, 0, 0, Validator::None);
    const std::optional<platform::Suffix> end = transfer.openUrlSuffix(peer.url("/f"), 22);
    ASSERT_TRUE(end.has_value());
    ASSERT_TRUE(end->validateur.isEmpty());
    // Calls openUrlRanges directly in order to pass the whole size expected, or -1 for no check.
    // The bytes come as a view that does not own them, so they are copied into the result.
    const auto fetch = [&](qint64 taille) {
        QByteArray got;
        const RangesOutcome outcome = transfer.openUrlRanges(
            peer.url("/f"), ranges,
            [&](qint64, QByteArrayView bytes) {
                got += bytes;
                return true;
            },
            end->validateur, taille);
        return std::pair{outcome, got};
    };
    EXPECT_EQ(fetch(end->tailleTotale),
              std::pair(RangesOutcome::Done, RangeFetch::expected(body, ranges)));

    // The old body with 100 bytes added: each range asked for still holds the same bytes, so only
    // the total, 307300 instead of 307200, can tell the files apart.
    peer.cutAfter("/f", body + randomBytes(100), 0, 0, Validator::None);
    EXPECT_EQ(fetch(end->tailleTotale), std::pair(RangesOutcome::NotHonoured, QByteArray()));
    EXPECT_EQ(fetch(-1).first, RangesOutcome::Done) << "no size given: none asked for";
}

// A cut is resumed inside the range, at the first byte not yet received, and the sink is not told
// of it: the pieces go on as if nothing had happened.
TEST_F(TransferRanges, ACutWithinARangeResumesFromWhereItStopped) {
    struct Case {
        const char* name;
        int cuts;
        bool replacedMeanwhile; // a new file published while the range waits to resume
        RangesOutcome outcome;
        int error;
        QList<std::pair<int, qint64>> resumed;
        QStringList asked;
    };
    const QString first = rangeHeader(200000, 249999);
    // Each cut comes after 3000 bytes, so the range that began at 200000 goes on from 203000. Its
    // end stays 249999.
    const QString rest = rangeHeader(203000, 249999);
    const QStringList whole{first, rest, rangeHeader(1000, 4999), rangeHeader(299999, 299999)};
    // In the case that fails, three attempts give 200000 to 202999, then to 205999, then to
    // 208999, and the call ends with an error.
    const Case cases[] = {
        {"once", 1, false, RangesOutcome::Done, 0, {{2, 203000}}, whole},
        {"at every attempt",
         100,
         false,
         RangesOutcome::NotHonoured,
         err::TransferFailed,
         {{2, 203000}, {3, 203000 + 3000}},
         {first, rest, rangeHeader(206000, 249999)}},
        {"and the file replaced meanwhile",
         1,
         true,
         RangesOutcome::NotHonoured,
         0,
         {{2, 203000}},
         {first, rest}},
    };
    for (const Case& c : cases) {
        HttpServer peer;
        peer.cutAfter("/f", body, 3000, c.cuts);
        // The signal comes before the request that resumes, so what is published here is what that
        // request meets. Its If-Range names the old file, and the rest of another file is not
        // accepted.
        const auto connection = QObject::connect(&transfer, &Transfer::resuming, [&] {
            if (c.replacedMeanwhile)
                peer.cutAfter("/f", randomBytes(body.size()), 0, 0);
        });
        const RangeFetch out = fetchRanges(transfer, peer.url("/f"), ranges);
        QObject::disconnect(connection);

        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        // A call that ended with an error returned no outcome. The one in the table then serves
        // only to choose the branch below.
        if (c.error == 0) {
            EXPECT_EQ(out.outcome, c.outcome) << c.name;
        }
        EXPECT_EQ(out.resuming, c.resumed) << c.name;
        EXPECT_EQ(asked(peer, "range"), c.asked) << c.name;
        const QStringList ifRange = asked(peer, "if-range");
        // Resumed or new, each request after the first carries the ETag learnt from the first
        // answer.
        for (qsizetype i = 1; i < ifRange.size(); ++i)
            EXPECT_TRUE(ifRange[i].startsWith(u'"')) << c.name << " #" << i;
        // The sink had every byte once, in order, whatever was cut.
        const QByteArray given = out.bytes();
        // Comparing with a prefix of the expected bytes suits the complete and the partial cases
        // alike: a byte repeated or skipped at a cut would shift the rest.
        EXPECT_TRUE(given == RangeFetch::expected(body, ranges).left(given.size())) << c.name;
        if (c.outcome == RangesOutcome::Done) {
            EXPECT_TRUE(out.inOrder(ranges)) << c.name;
            // A resume repeats no state: the list is that of a transfer without a cut.
            EXPECT_EQ(out.states, kAllStates) << c.name;
        } else if (c.error != 0) {
            ASSERT_FALSE(out.states.isEmpty()) << c.name;
            EXPECT_EQ(out.states.count(11), 1) << c.name;
            EXPECT_EQ(out.states.back(), 11) << c.name;
            EXPECT_EQ(given.size(), 9000) << c.name << ": three cuts of 3000 bytes";
        } else {
            // What came before the cut stays with the sink and is not taken back, so a caller told
            // NotHonoured may already hold a part.
            EXPECT_EQ(given.size(), 3000) << c.name;
            EXPECT_FALSE(out.states.contains(11) || out.states.contains(12)) << c.name;
        }
        EXPECT_FALSE(transfer.busy()) << c.name;
    }
}

// The sink may stop the transfer, cancel it, destroy the Transfer or throw, as any receiver.
TEST_F(TransferRanges, TheSinkMayEndTheTransfer) {
    server.cutAfter("/f", body, 0, 0);
    struct Case {
        const char* name;
        // A reference to the pointer, so that a sink which deletes the Transfer can also set it to
        // null for the checks after the call.
        std::function<bool(Transfer*&)> sink; // given the Transfer, which it may destroy
        int error;
        bool throws;
    };
    const Case cases[] = {
        {"returns false", [](Transfer*&) { return false; }, err::TransferCancelled, false},
        {"cancels",
         [](Transfer*& t) {
             t->cancel();
             return true;
         },
         err::TransferCancelled, false},
        {"destroys the Transfer",
         [](Transfer*& t) {
             delete t;
             t = nullptr;
             return true;
         },
         err::TransferCancelled, false},
        {"throws", [](Transfer*&) -> bool { throw std::runtime_error("sink"); }, 0, true},
    };
    for (const Case& c : cases) {
        // The server is shared by the cases and its list of requests keeps growing, so each case
        // counts from here.
        const qsizetype before = server.requests().size();
        // Allocated by hand because one of the sinks deletes it during the call.
        auto* t = new Transfer;
        QList<int> states;
        QObject::connect(t, &Transfer::stateChanged, [&states](int s) { states << s; });
        int error = 0;
        bool thrown = false;
        // The exception of the sink must come out as it was thrown, not turned into a
        // RuntimeError. The three other ways to stop all end as a cancel, the destroyed Transfer
        // included.
        try {
            t->openUrlRanges(server.url("/f"), ranges,
                             [&](qint64, QByteArrayView) { return c.sink(t); });
        } catch (const RuntimeError& e) {
            error = e.number();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(thrown, c.throws) << c.name;
        EXPECT_FALSE(states.contains(11)) << c.name;
        EXPECT_FALSE(states.contains(12)) << c.name;
        EXPECT_EQ(server.requests().size() - before, 1) << c.name << ": no other range";
        if (t) {
            EXPECT_FALSE(t->busy()) << c.name;
        }
        // Does nothing when the sink has already destroyed it, the pointer being null by then.
        delete t;
    }
}

TEST_F(TransferRanges, ErrorsAndWhatIsAskedFor) {
    server.serve("/missing", "Not Found", 404);
    server.cutAfter("/f", body, 0, 0);
    struct Case {
        const char* name;
        QString url;
        std::vector<ByteRange> ranges;
        // 0 stands for the default limit.
        qint64 maxFileBytes;
        int error;
        int requests;
        // Whether the failure is announced by state 11. A call with invalid arguments is refused
        // without it.
        bool state11;
    };
    // No single range exceeds the limit of 50000, but their sum, 54001, does, and that is refused
    // before any request. A negative length in the second range also stops the valid first one
    // from being fetched. A range of length 0 is done without asking the server.
    const Case cases[] = {
        {"an error status", server.url("/missing"), ranges, 0, err::TransferHttp, 1, true},
        {"no server", QStringLiteral("http://127.0.0.1:%1/f").arg(testpeer::freeLoopbackPort()),
         ranges, 0, err::TransferConnect, 0, true},
        {"a bad address", QStringLiteral("ftp://127.0.0.1/f"), ranges, 0, err::TransferBadAddress,
         0, true},
        {"more than the limit", server.url("/f"), ranges, 50000, err::TransferTooLarge, 0, true},
        {"a negative length", server.url("/f"), {{0, 10}, {10, -1}}, 0, err::InvalidCall, 0, false},
        {"a negative position", server.url("/f"), {{-1, 10}}, 0, err::InvalidCall, 0, false},
        {"nothing to fetch", server.url("/f"), {{10, 0}}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Transfer::Limits limits = transfer.limits();
        // Set again for every case, otherwise the low limit of one would still hold in those after
        // it.
        limits.maxFileBytes = c.maxFileBytes > 0 ? c.maxFileBytes : Transfer::Limits().maxFileBytes;
        transfer.setLimits(limits);
        const qsizetype before = server.requests().size();
        const RangeFetch out = fetchRanges(transfer, c.url, c.ranges);
        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        if (c.error == 0) {
            EXPECT_EQ(out.outcome, RangesOutcome::Done) << c.name;
        }
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
        EXPECT_EQ(out.states.contains(11), c.state11) << c.name;
        if (c.state11 && !out.states.isEmpty()) {
            EXPECT_EQ(out.states.back(), 11) << c.name;
        }
        EXPECT_TRUE(out.pieces.isEmpty()) << c.name;
        EXPECT_FALSE(transfer.busy()) << c.name;
    }
}

} // namespace
