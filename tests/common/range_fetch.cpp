/*
 * Records one ranged download so that a test can examine it afterwards. fetchRanges() listens to
 * the transfer's signals, keeps each piece given to the sink and turns a RuntimeError into fields;
 * inOrder(), bytes() and expected() then compare the pieces with what was asked.
 */
#include "range_fetch.h"

#include "runtime_error.h"

// Walks the pieces with a cursor of range and bytes done. For ranges (10, 4) and (20, 2), pieces
// at 10 with 3 bytes, 13 with 1 and 20 with 2 pass; one piece running from 13 into the next range
// fails, as does a missing end. A range of length zero needs an empty piece of its own.
bool RangeFetch::inOrder(const std::vector<platform::ByteRange>& ranges) const {
    size_t range = 0;
    qint64 done = 0; // of ranges[range]
    for (const auto& [position, piece] : pieces) {
        if (range >= ranges.size() || position != ranges[range].position + done)
            return false;
        done += piece.size();
        if (done > ranges[range].longueur)
            return false;
        if (done == ranges[range].longueur) {
            ++range;
            done = 0;
        }
    }
    return range == ranges.size() && done == 0;
}

QByteArray RangeFetch::bytes() const {
    QByteArray all;
    for (const auto& piece : pieces)
        all += piece.second;
    return all;
}

QByteArray RangeFetch::expected(const QByteArray& body,
                                const std::vector<platform::ByteRange>& ranges) {
    QByteArray all;
    // mid() stops at the end of body, so a range reaching past it contributes fewer bytes.
    for (const platform::ByteRange& range : ranges)
        all += body.mid(range.position, range.longueur);
    return all;
}

RangeFetch fetchRanges(platform::Transfer& transfer, const QString& url,
                       const std::vector<platform::ByteRange>& ranges, const QByteArray& validateur,
                       const std::function<bool(qint64, QByteArrayView)>& alsoSink) {
    using platform::Transfer;
    RangeFetch out;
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
        out.outcome = transfer.openUrlRanges(
            url, ranges,
            [&out, &alsoSink](qint64 position, QByteArrayView bytes) {
                // Copied because the view need not outlive the call, and stored before alsoSink is
                // asked, so a refused piece is kept too.
                out.pieces.append({position, bytes.toByteArray()});
                return !alsoSink || alsoSink(position, bytes);
            },
            validateur);
    } catch (const platform::RuntimeError& e) {
        // After an exception outcome still has its initial NotHonoured, so error has to be looked
        // at first.
        out.error = e.number();
        out.description = e.description();
    }
    // The lambdas refer to the local out, while the transfer lives on and may emit again after
    // this returns.
    for (const auto& c : connections)
        QObject::disconnect(c);
    return out;
}
