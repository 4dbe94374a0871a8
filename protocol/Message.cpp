#include "Message.h"

#include <QCborMap>
#include <QCborArray>
#include <QCborStreamWriter>

namespace kiv::protocol {

QString errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::BadFrame: return QStringLiteral("bad frame");
        case ErrorCode::BadRequest: return QStringLiteral("bad request");
        case ErrorCode::UnknownMethod: return QStringLiteral("unknown method");
        case ErrorCode::UnknownHandle: return QStringLiteral("unknown handle");
        case ErrorCode::BadParams: return QStringLiteral("bad parameters");
        case ErrorCode::SqlSyntax: return QStringLiteral("syntax error");
        case ErrorCode::SqlSchema: return QStringLiteral("schema error");
        case ErrorCode::WrongMethod: return QStringLiteral("wrong method");
        case ErrorCode::NotPermitted: return QStringLiteral("not permitted");
        case ErrorCode::Storage: return QStringLiteral("storage error");
        case ErrorCode::Internal: return QStringLiteral("internal error");
    }
    return QStringLiteral("error");
}

namespace {

QByteArray toPayload(const QCborMap& map) { return map.toCborValue().toCbor(); }

ParsedRequest bad(qint64 id, ErrorCode code, const QString& message) {
    ParsedRequest r;
    r.id = id;
    r.error = {int(code), message};
    return r;
}

}  // namespace

QByteArray encodePrepare(qint64 id, const QString& method) {
    return toPayload(QCborMap{{QStringLiteral("id"), id},
                              {QStringLiteral("op"), QStringLiteral("prepare")},
                              {QStringLiteral("method"), method}});
}

QByteArray encodeCall(qint64 id, qint64 handle, const QString& sqlText) {
    return toPayload(QCborMap{{QStringLiteral("id"), id},
                              {QStringLiteral("op"), QStringLiteral("call")},
                              {QStringLiteral("handle"), handle},
                              {QStringLiteral("params"), QCborArray{sqlText}}});
}

ParsedRequest parseRequest(const QByteArray& payload) {
    QCborParserError perr;
    const QCborValue value = QCborValue::fromCbor(payload, &perr);
    if (perr.error != QCborError::NoError)
        return bad(0, ErrorCode::BadFrame,
                   QStringLiteral("payload is not CBOR at byte %1: %2").arg(perr.offset).arg(perr.errorString()));
    if (perr.offset != payload.size())
        return bad(0, ErrorCode::BadFrame, QStringLiteral("payload holds more than one CBOR item"));
    if (!value.isMap()) return bad(0, ErrorCode::BadRequest, QStringLiteral("request is not a map"));
    const QCborMap map = value.toMap();
    const QCborValue idValue = map.value(QLatin1StringView("id"));
    if (!idValue.isInteger()) return bad(0, ErrorCode::BadRequest, QStringLiteral("request without an integer id"));
    const qint64 id = idValue.toInteger();
    const QCborValue op = map.value(QLatin1StringView("op"));
    if (!op.isString()) return bad(id, ErrorCode::BadRequest, QStringLiteral("request without an op"));

    Request request;
    request.id = id;
    if (op.toString() == QLatin1StringView("prepare")) {
        const QCborValue method = map.value(QLatin1StringView("method"));
        if (!method.isString()) return bad(id, ErrorCode::BadRequest, QStringLiteral("prepare without a method"));
        request.body = PrepareRequest{method.toString()};
    } else if (op.toString() == QLatin1StringView("call")) {
        const QCborValue handle = map.value(QLatin1StringView("handle"));
        const QCborValue params = map.value(QLatin1StringView("params"));
        if (!handle.isInteger()) return bad(id, ErrorCode::BadRequest, QStringLiteral("call without an integer handle"));
        if (!params.isArray()) return bad(id, ErrorCode::BadRequest, QStringLiteral("call without a params array"));
        CallRequest call;
        call.handle = handle.toInteger();
        for (const QCborValue& p : params.toArray()) {
            if (!p.isString()) return bad(id, ErrorCode::BadParams, QStringLiteral("call parameter is not text"));
            call.params.append(p.toString());
        }
        request.body = std::move(call);
    } else {
        return bad(id, ErrorCode::BadRequest, QStringLiteral("unknown op \"%1\"").arg(op.toString().left(40)));
    }
    ParsedRequest parsed;
    parsed.id = id;
    parsed.request = std::move(request);
    return parsed;
}

QByteArray encodeResultHandle(qint64 id, qint64 handle) {
    return toPayload(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("result"), handle}});
}

QByteArray encodeResultBool(qint64 id, bool value) {
    return toPayload(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("result"), value}});
}

QByteArray encodeResultPacket(qint64 id, const DataPacket& packet, bool login) {
    QByteArray out;
    // Rough size guess keeps reallocation low for large results.
    out.reserve(64 + packet.rows.size() * qMax<qsizetype>(1, packet.columns.size()) * 16);
    QCborStreamWriter w(&out);
    w.startMap(login ? 3 : 2);
    w.append(QLatin1StringView("id"));
    w.append(id);
    if (login) {
        w.append(QLatin1StringView("login"));
        w.append(true);
    }
    w.append(QLatin1StringView("result"));
    writeDataPacket(w, packet);
    w.endMap();
    return out;
}

QByteArray encodeError(qint64 id, ErrorCode code, const QString& message) {
    return toPayload(QCborMap{{QStringLiteral("id"), id},
                              {QStringLiteral("error"), QCborMap{{QStringLiteral("code"), int(code)},
                                                                 {QStringLiteral("message"), message}}}});
}

std::optional<Reply> parseReply(const QByteArray& payload, QString* why) {
    QCborParserError perr;
    const QCborValue value = QCborValue::fromCbor(payload, &perr);
    if (perr.error != QCborError::NoError || !value.isMap()) {
        if (why) *why = QStringLiteral("reply is not a CBOR map");
        return std::nullopt;
    }
    const QCborMap map = value.toMap();
    Reply reply;
    reply.id = map.value(QLatin1StringView("id")).toInteger();
    const QCborValue error = map.value(QLatin1StringView("error"));
    if (error.isMap()) {
        const QCborMap e = error.toMap();
        reply.error = ErrorInfo{int(e.value(QLatin1StringView("code")).toInteger()),
                                e.value(QLatin1StringView("message")).toString()};
        return reply;
    }
    if (!map.contains(QLatin1StringView("result"))) {
        if (why) *why = QStringLiteral("reply holds neither result nor error");
        return std::nullopt;
    }
    reply.result = map.value(QLatin1StringView("result"));
    reply.login = map.value(QLatin1StringView("login")).toBool();
    return reply;
}

}  // namespace kiv::protocol
