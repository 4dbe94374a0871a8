#include "Watch.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include "CborItemCount.h"
#include "Origin.h"

namespace kiv::protocol {

namespace {

// A watch request or an event names a handful of tables: a frame of more items is neither, and is
// refused before it is decoded into a tree (tens of bytes for each item of one byte on the wire).
constexpr int kMaxWatchItems = 256;
constexpr int kMaxWatchDepth = 4;

std::optional<QCborMap> mapOf(const QByteArray& payload) {
    if (!cborItemsWithin(payload, kMaxWatchItems, kMaxWatchDepth)) return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(payload, &error);
    if (error.error != QCborError::NoError || !value.isMap()) return std::nullopt;
    return value.toMap();
}

}  // namespace

QByteArray encodeWatch(qint64 id, const QByteArray& origin) {
    QCborMap request{{QStringLiteral("id"), id}, {QStringLiteral("op"), QStringLiteral("watch")}};
    addOrigin(request, origin);
    return QCborValue(request).toCbor();
}

std::optional<WatchRequest> parseWatchRequest(const QByteArray& payload) {
    const std::optional<QCborMap> map = mapOf(payload);
    if (!map || map->value(QLatin1StringView("op")).toString() != QLatin1StringView("watch"))
        return std::nullopt;
    WatchRequest request;
    const QCborValue id = map->value(QLatin1StringView("id"));
    request.id = id.isInteger() ? id.toInteger() : 0;
    request.error = readOrigin(*map, &request.origin);
    return request;
}

QByteArray encodeChangedEvent(const QStringList& tables) {
    QCborArray names;
    for (const QString& t : tables) names.append(t);
    return QCborValue(QCborMap{{QStringLiteral("event"), kChangedEvent}, {QStringLiteral("tables"), names}})
        .toCbor();
}

std::optional<ChangedEvent> parseChangedEvent(const QByteArray& payload) {
    const std::optional<QCborMap> map = mapOf(payload);
    if (!map || map->value(QLatin1StringView("event")).toString() != kChangedEvent) return std::nullopt;
    ChangedEvent event;
    // Entries that are not text are skipped, and a missing "tables" reads as an empty array, so
    // the event may name no table.
    for (const QCborValue& t : map->value(QLatin1StringView("tables")).toArray())
        if (t.isString()) event.tables.append(t.toString());
    return event;
}

}  // namespace kiv::protocol
