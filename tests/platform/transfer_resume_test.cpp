// Downloads over a bad network: progress while the body comes, attempts again after a cut or a
// stall (by ranges when the server allows it), and what is not tried again.
#include "cutting_relay.h"
#include "files.h"
#include "http_server.h"
#include "runtime_error.h"
#include "serveur_nginx.h"
#include "test_env.h"
#include "transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

using platform::RuntimeError;
using platform::Transfer;
using testpeer::HttpServer;
using Ranges = testpeer::HttpServer::Ranges;
using Validator = testpeer::HttpServer::Validator;
namespace err = platform::err;

namespace {

// The states of a download that succeeds, each one once, however many attempts it took. 11, which
// ends a failed one, is not among them.
const QList<int> kAllStates{1, 2, 3, 4, 5, 6, 7, 8, 12};

// A range without an end asks for all that remains: bytes=102400- after a cut at 102400.
QString rangeFrom(qint64 offset) {
    return QStringLiteral("bytes=%1-").arg(offset);
}

// What one openUrl call gave, with every signal it emitted.
struct Download {
    int error = 0; // the RuntimeError number; 0 when the call returned
    QString description;
    QString text;
    QList<int> states;
    QList<std::pair<qint64, qint64>> progress;
    // The number of the attempt about to start and the offset it asks from. The first attempt is
    // not announced, so the numbers begin at 2.
    QList<std::pair<int, qint64>> resuming;
};

// Shared by all the download tests below, those against nginx included: one Transfer, one server
// and one folder for all the cases of a test.
class TransferResume : public ::testing::Test {
protected:
    // A stall ends an attempt after one second and the next one starts 50 ms later, so that three
    // attempts stay short.
    TransferResume() {
        Transfer::Limits limits;
        limits.stallTimeoutSeconds = 1;
        limits.retryPauseMs = 50;
        transfer.setLimits(limits);
    }

    // A download to hostFile(), or a text fetch when toFile is false.
    Download fetch(const QString& url, bool toFile = true,
                   platform::BodyObserver* observer = nullptr) {
        Download out;
        // The lambdas write into the local result, while the Transfer outlives this call. They are
        // therefore disconnected before returning, after a success as after a RuntimeError.
        const QList<QMetaObject::Connection> connections{
            QObject::connect(&transfer, &Transfer::stateChanged,
                             [&out](int state) { out.states << state; }),
            QObject::connect(&transfer, &Transfer::progress,
                             [&out](qint64 received, qint64 total) {
                                 out.progress.append({received, total});
                             }),
            QObject::connect(&transfer, &Transfer::resuming,
                             [&out](int attempt, qint64 from) {
                                 out.resuming.append({attempt, from});
                             }),
        };
        try {
            // The observer goes with a download to a file only; a text fetch ignores it.
            if (toFile)
                transfer.openUrl(url, hostFile(), observer);
            else
                out.text = transfer.openUrl(url);
        } catch (const RuntimeError& e) {
            out.error = e.number();
            out.description = e.description();
        }
        for (const auto& c : connections)
            QObject::disconnect(c);
        return out;
    }

    // The same name for every download, so a case finds the file left by the one before unless the
    // test removes it.
    QString hostFile() const { return dir.filePath(QStringLiteral("majkrv.zip")); }
    // Every file of the download folder, hidden ones included.
    QStringList filesLeft() const {
        // Looking at the whole folder, not just at the target, also reveals a partial file left
        // under another name.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Declared first, so destroyed last: the folder is removed once the Transfer is gone.
    QTemporaryDir dir;
    HttpServer server;
    Transfer transfer;
};

// Checks the progress signals by value, by time and by their place among the states, for a
// download and for a text fetch.
TEST_F(TransferResume, ProgressGrowsToTheWholeSizeAtMostEvery200Ms) {
    struct Case {
        const char* name;
        bool toFile;
        QByteArray body;
        qint64 chunk; // sent every 40 ms: 16 chunks, about 0.64 s
    };
    // 16 chunks at 40 ms last about 640 ms, time enough for signals 200 ms apart on the way
    // besides the last one; at least 3 are required below.
    const Case cases[] = {
        {"download", true, randomBytes(16 * 16 * 1024), 16 * 1024},
        {"text", false, QByteArray(16 * 2048, 'v'), 2048},
    };
    for (const Case& c : cases) {
        server.throttle("/slow", c.body, c.chunk, 40);
        const qint64 size = c.body.size();
        // Each signal in order, with the time it came.
        QStringList order;
        QList<qint64> times;
        QElapsedTimer clock;
        // Both signals go into one list, because the separate lists of Download cannot tell
        // whether a progress came before or after a state.
        const auto onState = QObject::connect(&transfer, &Transfer::stateChanged,
                                              [&](int s) { order << QString::number(s); });
        const auto onProgress = QObject::connect(&transfer, &Transfer::progress, [&] {
            order << QStringLiteral("p");
            times << clock.elapsed();
        });
        clock.start();
        const Download out = fetch(server.url("/slow"), c.toFile);
        QObject::disconnect(onState);
        QObject::disconnect(onProgress);

        ASSERT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        ASSERT_GE(out.progress.size(), 3) << c.name;
        for (qsizetype i = 0; i < out.progress.size(); ++i) {
            EXPECT_EQ(out.progress[i].second, size) << c.name << " #" << i;
            if (i > 0) {
                EXPECT_GT(out.progress[i].first, out.progress[i - 1].first) << c.name << " #" << i;
            }
        }
        EXPECT_EQ(out.progress.back(), std::make_pair(size, size)) << c.name;
        // Those on the way are 200 ms apart at least; the last one comes when the body is
        // complete, between state 8 and state 12.
        for (qsizetype i = 1; i + 1 < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 195) << c.name << " #" << i;
        EXPECT_EQ(order.mid(order.indexOf(QStringLiteral("8"))).first(2), (QStringList{"8", "p"}))
            << c.name << ": " << order.join(u' ').toStdString();
        // last(2) needs two entries; the check on the number of progress signals above has already
        // made sure of them.
        EXPECT_EQ(order.last(2), (QStringList{"p", "12"})) << c.name;
        EXPECT_EQ(out.states, kAllStates) << c.name;
        if (c.toFile)
            EXPECT_EQ(readFileBytes(hostFile()), c.body) << c.name;
        else
            EXPECT_EQ(out.text.toLatin1(), c.body) << c.name;
    }
}

// The body is three cuts and 1234 bytes long and the first two answers are cut, so the third
// attempt completes it. What the server says and does decides where the second and third attempts
// ask from.
TEST_F(TransferResume, DownloadCutTwiceCompletes) {
    const qint64 cut = 100 * 1024;
    const QByteArray body = randomBytes(3 * cut + 1234);
    const qint64 size = body.size();
    struct Case {
        const char* name;
        Validator validator;
        Ranges ranges;
        QStringList asked;                     // Range of each request
        QList<std::pair<int, qint64>> resumed; // resuming signals
        // Null where no request carries a Range: it is then not read.
        const char* validatorLike;             // what If-Range looks like beside a Range
    };
    // Cut at 102400 bytes, then again after 102400 more: the second attempt asks from 102400, the
    // third from 204800.
    const QStringList byRanges{QString(), rangeFrom(cut), rangeFrom(2 * cut)};
    const QList<std::pair<int, qint64>> fromWhereItStopped{{2, cut}, {3, 2 * cut}};
    // Without a validator nothing could tell whether the rest belongs to the same file, so both
    // later attempts ask from 0. The server that ignores ranges sends the whole body again and is
    // cut at the same 102400, so the third attempt gains nothing on the second.
    const Case cases[] = {
        {"strong ETag", Validator::StrongETag, Ranges::Honoured, byRanges, fromWhereItStopped,
         "\""},
        {"weak ETag: the date instead", Validator::WeakETagAndDate, Ranges::Honoured, byRanges,
         fromWhereItStopped, "GMT"},
        {"date only", Validator::Date, Ranges::Honoured, byRanges, fromWhereItStopped, "GMT"},
        // Each answer is whole, cut at the same place: the rest is asked from there again.
        {"server without ranges",
         Validator::StrongETag,
         Ranges::Ignored,
         {QString(), rangeFrom(cut), rangeFrom(cut)},
         {{2, cut}, {3, cut}},
         "\""},
        {"no validator: asked whole again",
         Validator::None,
         Ranges::Honoured,
         {QString(), QString(), QString()},
         {{2, 0}, {3, 0}},
         nullptr},
        // Not the rest of what is on disk: the third attempt asks for the whole body.
        {"a range from the wrong place",
         Validator::StrongETag,
         Ranges::OneByteEarly,
         {QString(), rangeFrom(cut), QString()},
         {{2, cut}, {3, 0}},
         "\""},
    };
    for (const Case& c : cases) {
        HttpServer peer;
        peer.cutAfter("/krv/majkrv.zip", body, cut, 2, c.validator, c.ranges);

        const Download out = fetch(peer.url("/krv/majkrv.zip"));

        EXPECT_EQ(out.error, 0) << c.name << ": " << out.description.toStdString();
        // The attempts in between do not show in the states; the resuming signal alone tells of
        // them.
        EXPECT_EQ(out.states, kAllStates) << c.name;
        EXPECT_EQ(out.resuming, c.resumed) << c.name;
        EXPECT_EQ(peer.requests().size(), 3) << c.name;
        QStringList asked, ifRange;
        for (const auto& headers : peer.requestHeaders()) {
            asked << headers.value(QStringLiteral("range"));
            ifRange << headers.value(QStringLiteral("if-range"));
        }
        EXPECT_EQ(asked, c.asked) << c.name;
        for (qsizetype i = 0; i < ifRange.size(); ++i) {
            // If-Range has a meaning only beside a Range, so a request for the whole body must not
            // carry it.
            if (asked[i].isEmpty()) {
                EXPECT_EQ(ifRange[i], QString()) << c.name << " #" << i;
            } else {
                EXPECT_TRUE(ifRange[i].contains(QLatin1String(c.validatorLike)) &&
                            !ifRange[i].startsWith("W/"))
                    << c.name << " #" << i << ": " << ifRange[i].toStdString();
            }
        }
        EXPECT_TRUE(readFileBytes(hostFile()) == body) << c.name;
        // No partial file remains next to the result.
        EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("majkrv.zip")}) << c.name;
        ASSERT_FALSE(out.progress.isEmpty()) << c.name;
        EXPECT_EQ(out.progress.back(), std::make_pair(size, size)) << c.name;
        // A resumed answer announces only what it carries, 206034 bytes of 308434 after the first
        // cut. Progress must add what is already on disk and still show 308434 as the total.
        for (const auto& [received, total] : out.progress)
            EXPECT_EQ(total, size) << c.name << ": the whole size, from Content-Range too";
    }
}

// The resumed request carries the validator of the old file. The server answers with the whole new
// one, which must replace what was written and not be added to it.
TEST_F(TransferResume, AFileChangedBetweenAttemptsStartsOver) {
    const QByteArray oldBody = randomBytes(300 * 1024);
    // 122880 bytes over the 204800 already written: without emptying the file first, 81920 bytes
    // of the old version would remain after the new one.
    const QByteArray newBody = randomBytes(120 * 1024); // shorter than what is on disk
    const qint64 cut = 200 * 1024;
    for (const Validator validator : {Validator::StrongETag, Validator::Date}) {
        HttpServer peer;
        peer.cutAfter("/majkrv.zip", oldBody, cut, 1, validator);
        // A new version is published while the download waits to resume.
        const auto c = QObject::connect(&transfer, &Transfer::resuming, [&] {
            peer.cutAfter("/majkrv.zip", newBody, 0, 0, validator);
        });

        const Download out = fetch(peer.url("/majkrv.zip"));
        QObject::disconnect(c);

        const std::string name = validator == Validator::Date ? "date" : "ETag";
        EXPECT_EQ(out.error, 0) << name << ": " << out.description.toStdString();
        // The offset is the one asked for, known before the answer: it is 204800 although the body
        // then starts again from 0.
        EXPECT_EQ(out.resuming, (QList<std::pair<int, qint64>>{{2, cut}})) << name;
        const auto headers = peer.requestHeaders();
        ASSERT_EQ(headers.size(), 2) << name;
        EXPECT_EQ(headers[1].value(QStringLiteral("range")), rangeFrom(cut)) << name;
        EXPECT_FALSE(headers[1].value(QStringLiteral("if-range")).isEmpty()) << name;
        EXPECT_TRUE(readFileBytes(hostFile()) == newBody) << name;
        // The totals now follow the new file, 122880 bytes, and no longer the old one.
        EXPECT_EQ(out.progress.back(),
                  std::make_pair(qint64(newBody.size()), qint64(newBody.size())))
            << name;
        EXPECT_EQ(out.states, kAllStates) << name;
    }
}

// What a download's observer was told: the bytes since the last restart, and the restarts; and
// whether each piece could be read back from the file when it was told.
struct Observed final : platform::BodyObserver {
    // Its size is also the offset in the file at which the next piece must be found.
    QByteArray bytes;
    int restarts = 0;
    int notInTheFile = 0; // pieces told before the file held them
    std::shared_ptr<const platform::files::ReadFile> file;
    // Opens a second handle on the file being downloaded, kept for all the attempts, to read it
    // while it is written.
    void opened(const QString& hostPath) override {
        file = platform::files::ReadFile::openWhileWritten(hostPath);
    }
    // The file is written again from its beginning, so clearing the bytes brings the offset used
    // by append() back to 0.
    void restart() override {
        bytes.clear();
        ++restarts;
    }
    // Reads the piece back from the file before adding it to the bytes: the size of the bytes so
    // far is the offset of this piece, and adding first would look past it. A file not opened, a
    // short read and different content all count as a miss.
    void append(QByteArrayView more) override {
        QByteArray back(more.size(), Qt::Uninitialized);
        if (!file ||
            file->readAt(uint64_t(bytes.size()), back.data(), size_t(back.size())) !=
                int64_t(back.size()) ||
            back != more)
            ++notInTheFile;
        bytes.append(more);
    }
};

// Whatever the attempts, what the observer holds at the end must equal the file. After a failure,
// it holds what had been written since the last restart.
TEST_F(TransferResume, TheObserverSeesTheBytesOfTheFileOverEveryAttempt) {
    const qint64 cut = 40 * 1024;
    const QByteArray body = randomBytes(3 * cut + 777);
    const QByteArray newBody = randomBytes(cut / 2); // shorter than what is on disk
    struct Case {
        const char* name;
        std::function<void(HttpServer&)> publish; // at /majkrv.zip
        std::function<void(HttpServer&)> onResuming;
        int error;
        int restarts;
        QByteArray observed; // the file's bytes; on failure, what had been written
    };
    // The lambda returned runs after this call has ended, so it copies the validator and the range
    // behaviour. The body is held by reference, as it lives as long as the test.
    const auto cutTwice = [&](Validator validator, Ranges ranges) {
        return [=, &body](HttpServer& peer) {
            peer.cutAfter("/majkrv.zip", body, cut, 2, validator, ranges);
        };
    };
    // A restart is counted each time the body begins again from 0: twice when both later answers
    // are whole, once when only the third is, not at all when ranges continue. Cut at 1000 bytes
    // three times, a resumed download has told 3000 bytes and one that starts over just 1000. The
    // page of a 404 is not told, nor does it cause a restart.
    const Case cases[] = {
        {"resumed twice", cutTwice(Validator::StrongETag, Ranges::Honoured), {}, 0, 0, body},
        {"resumed by date", cutTwice(Validator::Date, Ranges::Honoured), {}, 0, 0, body},
        {"server without ranges: whole again",
         cutTwice(Validator::StrongETag, Ranges::Ignored),
         {},
         0,
         2,
         body},
        {"no validator: whole again", cutTwice(Validator::None, Ranges::Honoured), {}, 0, 2, body},
        {"a range from the wrong place, then whole",
         cutTwice(Validator::StrongETag, Ranges::OneByteEarly),
         {},
         0,
         1,
         body},
        {"the file changed before the resume",
         [&](HttpServer& peer) { peer.cutAfter("/majkrv.zip", body, cut, 1); },
         [&](HttpServer& peer) { peer.cutAfter("/majkrv.zip", newBody, 0, 0); }, 0, 1, newBody},
        {"cut every time, resumed",
         [&](HttpServer& peer) { peer.cutAfter("/majkrv.zip", body, 1000, 3); },
         {},
         err::TransferFailed,
         0,
         body.left(3000)},
        {"cut every time, whole again",
         [&](HttpServer& peer) { peer.cutAfter("/majkrv.zip", body, 1000, 3, Validator::None); },
         {},
         err::TransferFailed,
         2,
         body.left(1000)},
        {"an error status after a cut",
         [&](HttpServer& peer) { peer.cutAfter("/majkrv.zip", body, 1000, 1); },
         [](HttpServer& peer) { peer.serve("/majkrv.zip", "Not Found", 404); }, err::TransferHttp,
         0, body.left(1000)},
    };
    for (const Case& c : cases) {
        // The failing cases expect an empty folder, which an earlier success would have filled.
        QFile::remove(hostFile()); // what an earlier case downloaded
        HttpServer peer;
        c.publish(peer);
        // Calling an empty std::function throws, hence the test for the cases that do nothing
        // here.
        const auto connection = QObject::connect(&transfer, &Transfer::resuming, [&] {
            if (c.onResuming)
                c.onResuming(peer);
        });
        Observed observed;
        const Download out = fetch(peer.url("/majkrv.zip"), true, &observed);
        QObject::disconnect(connection);

        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(observed.restarts, c.restarts) << c.name;
        EXPECT_EQ(observed.notInTheFile, 0) << c.name;
        // The sizes are compared apart so that a failure prints two numbers; the contents are
        // compared as a bool to keep whole bodies out of the output.
        EXPECT_EQ(observed.bytes.size(), c.observed.size()) << c.name;
        EXPECT_TRUE(observed.bytes == c.observed) << c.name;
        if (c.error == 0) {
            EXPECT_TRUE(readFileBytes(hostFile()) == observed.bytes) << c.name;
        } else {
            // A failure leaves nothing behind, even though bytes had been written and told to the
            // observer.
            EXPECT_EQ(filesLeft(), QStringList()) << c.name;
        }
    }
}

// Sorts the failures: a broken body is tried up to three times, while an error status ends the
// download at once.
TEST_F(TransferResume, WhatIsTriedAgainAndHowItEnds) {
    const QByteArray body = randomBytes(64 * 1024);
    // An optional, so that one case can destroy its server while the download waits to resume.
    std::optional<HttpServer> doomed;
    struct Case {
        const char* name;
        std::function<QString()> url; // sets the route up, gives the address
        std::function<void()> onResuming;
        bool toFile;
        // Attempts in all, the first included; the resuming signals are one fewer.
        int attempts;
        int error;
        const char* descriptionHas;
    };
    // A refused connection counts differently by its moment: at the start it ends the call after 1
    // attempt, after a cut it is tried until the third. There the server is reset at both resuming
    // signals, the second time without effect. The text fetch gets 16 bytes of 5000 announced and
    // fails on its only attempt.
    const Case cases[] = {
        {"cut every time",
         [&] {
             server.cutAfter("/cut", body, 1000, 3);
             return server.url("/cut");
         },
         {},
         true,
         3,
         err::TransferFailed,
         ""},
        {"shorter than announced every time",
         [&] {
             server.announceLength("/short", body, body.size() + 5000);
             return server.url("/short");
         },
         {},
         true,
         3,
         err::TransferFailed,
         ""},
        {"server down from the start",
         [] { return QStringLiteral("http://127.0.0.1:%1/").arg(testpeer::freeLoopbackPort()); },
         {},
         true,
         1,
         err::TransferConnect,
         ""},
        {"server gone after a cut",
         [&] {
             doomed.emplace();
             doomed->cutAfter("/gone", body, 1000, 1);
             return doomed->url("/gone");
         },
         [&] { doomed.reset(); }, true, 3, err::TransferConnect, ""},
        {"an error status after a cut",
         [&] {
             server.cutAfter("/removed", body, 1000, 1);
             return server.url("/removed");
         },
         [&] { server.serve("/removed", "Not Found", 404); }, true, 2, err::TransferHttp, "(404)"},
        {"a text fetch is never tried again",
         [&] {
             server.announceLength("/version.htm", "12 du 03/04/2024", 5000);
             return server.url("/version.htm");
         },
         {},
         false,
         1,
         err::TransferFailed,
         ""},
    };
    for (const Case& c : cases) {
        const auto connection = QObject::connect(&transfer, &Transfer::resuming, [&c] {
            if (c.onResuming)
                c.onResuming();
        });
        // The address is asked for only now, because the call also sets up the route, or the
        // server, that the case needs.
        const Download out = fetch(c.url(), c.toFile);
        QObject::disconnect(connection);

        EXPECT_EQ(out.error, c.error) << c.name << ": " << out.description.toStdString();
        EXPECT_TRUE(out.description.contains(QLatin1String(c.descriptionHas)))
            << c.name << ": " << out.description.toStdString();
        EXPECT_EQ(out.resuming.size(), c.attempts - 1) << c.name;
        // One failure, reported once, after the last attempt.
        ASSERT_FALSE(out.states.isEmpty()) << c.name;
        EXPECT_EQ(out.states.count(11), 1) << c.name;
        EXPECT_EQ(out.states.back(), 11) << c.name;
        // Strictly increasing: a later attempt neither goes back to an earlier state nor repeats
        // one, so a receiver sees a single download.
        for (qsizetype i = 1; i < out.states.size(); ++i)
            EXPECT_LT(out.states[i - 1], out.states[i]) << c.name;
        EXPECT_EQ(filesLeft(), QStringList()) << c.name;
        EXPECT_FALSE(transfer.busy()) << c.name;
    }
}

// A receiver of the new signals may cancel, or destroy the Transfer, as one of stateChanged may;
// so may a click during the pause between attempts.
TEST_F(TransferResume, NewSignalsReceiversAndThePauseMayEndTheDownload) {
    const QByteArray body = randomBytes(256 * 1024);
    // Progress comes on the way with the throttled body; resuming after the cut.
    server.throttle("/slow", body, 64 * 1024, 40);
    server.cutAfter("/cut", body, 100 * 1024, 1);
    // CancelLater acts from a timer, when the signal has returned and the pause has begun; the two
    // others act inside the signal.
    enum class Act { Cancel, Destroy, CancelLater };
    struct Case {
        const char* name;
        bool onProgress; // else on resuming
        Act act;
    };
    const Case cases[] = {
        {"progress: cancel", true, Act::Cancel},
        {"progress: destroy", true, Act::Destroy},
        {"resuming: cancel", false, Act::Cancel},
        {"resuming: destroy", false, Act::Destroy},
        {"a click during the pause", false, Act::CancelLater},
    };
    for (const Case& c : cases) {
        // Counted from here, as the server and its list of requests serve all the cases.
        const qsizetype before = server.requests().size();
        // A QPointer becomes null when the Transfer is destroyed by a receiver, which the checks
        // and the delete below rely on.
        QPointer<Transfer> t = new Transfer;
        Transfer::Limits limits = transfer.limits();
        // 20 seconds, so that a call which waited for the end of its pause would fail the limit of
        // 10 seconds checked below.
        limits.retryPauseMs = 20000; // a pause the call must not wait out
        t->setLimits(limits);
        QList<int> states;
        QObject::connect(t, &Transfer::stateChanged, [&states](int s) { states << s; });
        const auto act = [&t, &c] {
            if (c.act == Act::Cancel)
                t->cancel();
            else if (c.act == Act::Destroy)
                delete t.data();
            else
                QTimer::singleShot(20, t.data(), &Transfer::cancel);
        };
        if (c.onProgress)
            QObject::connect(t, &Transfer::progress, act);
        else
            QObject::connect(t, &Transfer::resuming, act);
        int error = 0;
        QElapsedTimer call;
        call.start();
        try {
            t->openUrl(server.url(c.onProgress ? "/slow" : "/cut"), hostFile());
        } catch (const RuntimeError& e) {
            error = e.number();
        }
        EXPECT_EQ(error, err::TransferCancelled) << c.name;
        EXPECT_LT(call.elapsed(), limits.retryPauseMs / 2) << c.name << ": ended in the pause";
        EXPECT_FALSE(states.contains(11)) << c.name;
        // Destroyed in the cases that ask for it, and in no other: the call itself must not delete
        // the Transfer.
        EXPECT_EQ(t.isNull(), c.act == Act::Destroy) << c.name;
        EXPECT_EQ(server.requests().size() - before, 1) << c.name << ": no second attempt";
        EXPECT_EQ(filesLeft(), QStringList()) << c.name;
        // Deletes nothing when the receiver has already done so.
        delete t.data();
        // The single cut may have been used up by this case; without setting it again, the next
        // download would complete and emit no resuming.
        server.cutAfter("/cut", body, 100 * 1024, 1);
    }
}

// The same against nginx, through a link that cuts the first connection mid-way: its ETag and
// its answer to If-Range decide between the rest and the whole file again.
class TransferResumeNginx : public TransferResume {
protected:
    // One nginx for the whole suite, started only when nothing it needs is missing. Otherwise the
    // pointer stays null and SetUp() skips each test.
    static void SetUpTestSuite() {
        if (testpeer::ServeurNginx::missing().isEmpty())
            nginx = std::make_unique<testpeer::ServeurNginx>();
    }
    // Stops it here and not at the destruction of static objects, whose order across files is not
    // fixed.
    static void TearDownTestSuite() { nginx.reset(); }
    void SetUp() override {
        if (!nginx)
            GTEST_SKIP() << testpeer::ServeurNginx::missing().toStdString();
    }

    static inline std::unique_ptr<testpeer::ServeurNginx> nginx;
};

TEST_F(TransferResumeNginx, ACutDownloadGoesOnOrStartsOverWithTheNewFile) {
    const QByteArray body = randomBytes(2 * 1024 * 1024);
    const QByteArray newBody = randomBytes(1024 * 1024 + 5);
    // The relay counts bytes of the connection, headers included, so the file has received
    // somewhat less than 307200 when the cut comes. The exact offset is therefore read from the
    // signal and only bounded below.
    const qint64 cut = 300 * 1024; // bytes of the first answer, headers included
    for (const bool replaced : {false, true}) {
        const char* name = replaced ? "replaced between attempts" : "the same file";
        const QDateTime published = QDateTime::currentDateTimeUtc().addDays(-1);
        // Published again in each round, since the round with a replacement leaves the new file in
        // place.
        nginx->publish(QStringLiteral("majkrv.zip"), body, published);
        testpeer::CuttingRelay link(nginx->port());
        // Applies to the first connection; the attempt that follows passes through the same relay
        // uncut.
        link.cutNext(cut);
        const auto connection = QObject::connect(&transfer, &Transfer::resuming, [&] {
            // nginx makes its ETag from the time of modification and the size. Both change here,
            // so the If-Range of the second request no longer matches.
            if (replaced)
                nginx->publish(QStringLiteral("majkrv.zip"), newBody, published.addSecs(60));
        });
        // nginx runs for the whole suite, so the requests already in its list are skipped further
        // down.
        const qsizetype before = nginx->requests().size();
        const Download out =
            fetch(QStringLiteral("http://127.0.0.1:%1/majkrv.zip").arg(link.port()));
        QObject::disconnect(connection);

        const QByteArray expected = replaced ? newBody : body;
        EXPECT_EQ(out.error, 0) << name << ": " << out.description.toStdString();
        EXPECT_TRUE(readFileBytes(hostFile()) == expected) << name;
        EXPECT_EQ(filesLeft(), QStringList{QStringLiteral("majkrv.zip")}) << name;
        EXPECT_EQ(out.states, kAllStates) << name;
        ASSERT_EQ(out.resuming.size(), 1) << name;
        // The offset the second attempt announced, checked against the Range nginx received.
        const qint64 from = out.resuming[0].second;
        EXPECT_GT(from, 0) << name;
        EXPECT_LT(from, cut) << name;
        const auto asked = nginx->requests(before + 2).mid(before);
        ASSERT_EQ(asked.size(), 2) << name;
        EXPECT_EQ(asked[0].range, QString()) << name;
        // The same request in both rounds, as the download cannot know of the replacement. The
        // status checked below is where they part: 206 with the rest, or 200 with the whole new
        // file.
        EXPECT_EQ(asked[1].range, rangeFrom(from)) << name;
        EXPECT_TRUE(asked[1].ifRange.startsWith(u'"')) << name << ": nginx's strong ETag";
        EXPECT_EQ(asked[1].status, replaced ? 200 : 206) << name;
        ASSERT_FALSE(out.progress.isEmpty()) << name;
        // In both rounds progress ends on the size of the file obtained, 2097152 bytes for the old
        // one or 1048581 for the new.
        EXPECT_EQ(out.progress.back(),
                  std::make_pair(qint64(expected.size()), qint64(expected.size())))
            << name;
    }
}

} // namespace
