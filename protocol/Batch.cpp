#include "Batch.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include "CborItemCount.h"
#include "Origin.h"

namespace kiv::protocol {

namespace {

// The map, its id, op and origin, and each call's array of at most three items.
constexpr int kMaxBatchItems = 10 + kMaxBatchCalls * 4;
constexpr int kMaxBatchDepth = 3;

ParsedBatch refused(qint64 id, ErrorCode code, const QString& message) {
    ParsedBatch parsed;
    parsed.id = id;
    parsed.error = ErrorInfo{int(code), message};
    return parsed;
}

}  // namespace

QByteArray encodeBatch(qint64 id, const QList<BatchCall>& calls, const QByteArray& origin) {
    QCborArray list;
    for (const BatchCall& call : calls) {
        QCborArray item{int(call.method), call.sql};
        if (call.onlyAfterChange) item.append(true);
        list.append(item);
    }
    QCborMap request{{QStringLiteral("id"), id},
                     {QStringLiteral("op"), QStringLiteral("batch")},
                     {QStringLiteral("calls"), list}};
    addOrigin(request, origin);
    return QCborValue(request).toCbor();
}

std::optional<ParsedBatch> parseBatchRequest(const QByteArray& payload) {
    if (!cborItemsWithin(payload, kMaxBatchItems, kMaxBatchDepth)) return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(payload, &error);
    if (error.error != QCborError::NoError || !value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    if (map.value(QLatin1StringView("op")).toString() != QLatin1StringView("batch")) return std::nullopt;
    const QCborValue idValue = map.value(QLatin1StringView("id"));
    if (!idValue.isInteger())
        return refused(0, ErrorCode::BadRequest, QStringLiteral("batch without an integer id"));
    const qint64 id = idValue.toInteger();
    const QCborValue callsValue = map.value(QLatin1StringView("calls"));
    if (!callsValue.isArray())
        return refused(id, ErrorCode::BadRequest, QStringLiteral("batch without a calls array"));
    const QCborArray calls = callsValue.toArray();
    if (calls.isEmpty() || calls.size() > kMaxBatchCalls)
        return refused(id, ErrorCode::BadRequest,
                       QStringLiteral("a batch holds 1 to %1 calls; this one has %2")
                           .arg(kMaxBatchCalls)
                           .arg(calls.size()));
    ParsedBatch parsed;
    parsed.id = id;
    if (std::optional<ErrorInfo> bad = readOrigin(map, &parsed.origin)) {
        parsed.error = std::move(bad);
        return parsed;
    }
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QCborArray item = calls.at(i).toArray();
        const QCborValue method = item.at(0);
        const QCborValue sql = item.at(1);
        const bool flagged = item.size() == 3;
        if (!calls.at(i).isArray() || item.size() < 2 || item.size() > 3 || !method.isInteger() ||
            method.toInteger() < 0 || method.toInteger() > 2 || !sql.isString() ||
            (flagged && !item.at(2).isBool()))
            return refused(
                id, ErrorCode::BadRequest,
                QStringLiteral("call %1 of the batch is not [method 0-2, \"SQL text\"(, true)]").arg(i));
        parsed.calls.append(
            BatchCall{BatchMethod(method.toInteger()), sql.toString(), flagged && item.at(2).toBool()});
    }
    return parsed;
}

}  // namespace kiv::protocol
