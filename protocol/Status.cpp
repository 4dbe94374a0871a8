/*
 * Encodes and decodes both directions of the status exchange as small CBOR maps. Both parsers go
 * through smallMap(), which bounds and decodes the payload, and then look up their own keys; a
 * payload that is no such map gives nullopt.
 */
#include "Status.h"

#include <QCborMap>
#include <QCborValue>

namespace kiv::protocol {

namespace {

// Status payloads are a few dozen bytes; anything much larger is not one.
constexpr qsizetype kMaxStatusPayload = 4096;

std::optional<QCborMap> smallMap(const QByteArray& payload) {
    // Checked before decoding, so that an oversized payload costs no CBOR tree; exactly 4096 bytes
    // still pass.
    if (payload.size() > kMaxStatusPayload) return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(payload, &error);
    if (error.error != QCborError::NoError || !value.isMap()) return std::nullopt;
    return value.toMap();
}

}  // namespace

QByteArray encodeStatusRequest(qint64 id) {
    return QCborValue(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("op"), QStringLiteral("status")}})
        .toCbor();
}

std::optional<qint64> parseStatusRequest(const QByteArray& payload) {
    const std::optional<QCborMap> map = smallMap(payload);
    if (!map || map->value(QLatin1StringView("op")).toString() != QLatin1StringView("status"))
        return std::nullopt;
    const QCborValue id = map->value(QLatin1StringView("id"));
    // A missing or non-integer id reads as 0 and the request still counts: nullopt is kept for
    // payloads that are not status requests.
    return id.isInteger() ? id.toInteger() : 0;
}

QByteArray encodeStatusResult(qint64 id, const ServerStatus& status) {
    const QCborMap result{{QStringLiteral("version"), status.version},
                          {QStringLiteral("database"), status.database}};
    return QCborValue(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}}).toCbor();
}

std::optional<ServerStatus> parseStatusResult(const QByteArray& payload) {
    const std::optional<QCborMap> map = smallMap(payload);
    if (!map) return std::nullopt;
    const QCborValue result = map->value(QLatin1StringView("result"));
    if (!result.isMap()) return std::nullopt;
    const QCborMap fields = result.toMap();
    // A missing or non-text field reads as an empty string, so an empty result map still counts as
    // a status.
    return ServerStatus{fields.value(QLatin1StringView("version")).toString(),
                        fields.value(QLatin1StringView("database")).toString()};
}

}  // namespace kiv::protocol
