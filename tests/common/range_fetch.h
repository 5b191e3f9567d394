#pragma once

#include "transfer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// What one openUrlRanges call gave: its outcome or error, every piece the sink was given, and
// the signals it emitted.
struct RangeFetch {
    platform::RangesOutcome outcome = platform::RangesOutcome::NotHonoured;
    int error = 0; // the RuntimeError number; 0 when the call returned
    QString description;
    QList<std::pair<qint64, QByteArray>> pieces; // (position, bytes) of each sink call
    QList<int> states;
    QList<std::pair<qint64, qint64>> progress;
    QList<std::pair<int, qint64>> resuming;

    // Whether the pieces are exactly these ranges, one after the other, each from its start
    // to its end.
    bool inOrder(const std::vector<platform::ByteRange>& ranges) const;
    // Every byte given, in order.
    QByteArray bytes() const;
    // The bytes of these ranges of body, in order.
    static QByteArray expected(const QByteArray& body,
                               const std::vector<platform::ByteRange>& ranges);
};

// openUrlRanges with a sink that keeps every piece; `alsoSink` (when set) is then called with it
// and says whether to go on.
RangeFetch fetchRanges(platform::Transfer& transfer, const QString& url,
                       const std::vector<platform::ByteRange>& ranges,
                       const QByteArray& validateur = {},
                       const std::function<bool(qint64, QByteArrayView)>& alsoSink = {});
