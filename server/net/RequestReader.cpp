#include "RequestReader.h"

#include <QCborStreamReader>

namespace kiv::server::net {

namespace {

bool readText(QCborStreamReader& r, QString* out) {
    if (!r.isString()) return false;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        out->append(chunk.data);
        chunk = r.readString();
    }
    return chunk.status == QCborStreamReader::EndOfString;
}

bool readInteger(QCborStreamReader& r, qint64* out) {
    if (!r.isInteger()) return false;
    *out = r.toInteger();
    return r.next();
}

// The request when the payload is a plain, well-formed one; nullopt otherwise.
std::optional<protocol::Request> readPlainRequest(const QByteArray& payload) {
    QCborStreamReader r(payload);
    if (!r.isMap() || !r.enterContainer()) return std::nullopt;
    std::optional<qint64> id, handle;
    QString op, method;
    std::optional<QStringList> params;
    while (r.hasNext()) {
        QString key;
        if (!readText(r, &key)) return std::nullopt;
        bool ok = false;
        if (key == QLatin1StringView("id")) {
            qint64 v = 0;
            ok = !id && readInteger(r, &v);
            id = v;
        } else if (key == QLatin1StringView("op")) {
            ok = op.isNull() && readText(r, &op) && !op.isNull();
        } else if (key == QLatin1StringView("method")) {
            ok = method.isNull() && readText(r, &method);
            if (method.isNull()) method = QStringLiteral("");
        } else if (key == QLatin1StringView("handle")) {
            qint64 v = 0;
            ok = !handle && readInteger(r, &v);
            handle = v;
        } else if (key == QLatin1StringView("params")) {
            if (params || !r.isArray() || !r.enterContainer()) return std::nullopt;
            params.emplace();
            ok = true;
            while (ok && r.hasNext()) {
                QString p;
                ok = readText(r, &p);
                params->append(p);
            }
            ok = ok && r.leaveContainer();
        }
        if (!ok) return std::nullopt;
    }
    if (!r.leaveContainer() || r.lastError() != QCborError::NoError || r.currentOffset() != payload.size() || !id)
        return std::nullopt;
    protocol::Request request;
    request.id = *id;
    if (op == QLatin1StringView("prepare") && !method.isNull()) {
        request.body = protocol::PrepareRequest{method};
        return request;
    }
    if (op == QLatin1StringView("call") && handle && params) {
        request.body = protocol::CallRequest{*handle, std::move(*params)};
        return request;
    }
    return std::nullopt;
}

}  // namespace

protocol::ParsedRequest readRequest(const QByteArray& payload) {
    if (std::optional<protocol::Request> request = readPlainRequest(payload)) {
        protocol::ParsedRequest parsed;
        parsed.id = request->id;
        parsed.request = std::move(request);
        return parsed;
    }
    return protocol::parseRequest(payload);
}

}  // namespace kiv::server::net
