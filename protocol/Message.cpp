#include "Message.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <limits>

#include "CborCursor.h"
#include "CborItemCount.h"

namespace kiv::protocol {

QString errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::BadFrame:
            return QStringLiteral("bad frame");
        case ErrorCode::BadRequest:
            return QStringLiteral("bad request");
        case ErrorCode::UnknownMethod:
            return QStringLiteral("unknown method");
        case ErrorCode::UnknownHandle:
            return QStringLiteral("unknown handle");
        case ErrorCode::BadParams:
            return QStringLiteral("bad parameters");
        case ErrorCode::SqlSyntax:
            return QStringLiteral("syntax error");
        case ErrorCode::SqlSchema:
            return QStringLiteral("schema error");
        case ErrorCode::WrongMethod:
            return QStringLiteral("wrong method");
        case ErrorCode::NotPermitted:
            return QStringLiteral("not permitted");
        case ErrorCode::RuleRefused:
            return QStringLiteral("refused by a rule");
        case ErrorCode::DuplicateKey:
            return QStringLiteral("duplicate key");
        case ErrorCode::SessionEnded:
            return QStringLiteral("session ended");
        case ErrorCode::TooLarge:
            return QStringLiteral("too large");
        case ErrorCode::TimedOut:
            return QStringLiteral("timed out");
        case ErrorCode::TooManyNotices:
            return QStringLiteral("too many notices");
        case ErrorCode::FutureTime:
            return QStringLiteral("time in the future");
        case ErrorCode::NameTaken:
            return QStringLiteral("display name taken");
        case ErrorCode::Skipped:
            return QStringLiteral("skipped");
        case ErrorCode::NoticesRemoved:
            return QStringLiteral("notices removed");
        case ErrorCode::Storage:
            return QStringLiteral("storage error");
        case ErrorCode::MemberShare:
            return QStringLiteral("member's share in use");
        case ErrorCode::LoginsWaiting:
            return QStringLiteral("too many logins waiting");
        case ErrorCode::Internal:
            return QStringLiteral("internal error");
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

// Reads one definite or chunked text string of a payload of `payloadSize` bytes, every character kept:
// QCborStreamReader::readString drops a leading byte-order mark, which the fast paths keep (a login
// name that begins with one is another name). A chunk that is not UTF-8 is refused, as readString
// refuses it; a chunk longer than the rest of the payload is refused before anything is allocated. An
// empty text stays empty (not null). A reader that has failed (on a break inside an array of known
// length, say) stays where it failed and goes on saying a string is there, an empty one each time:
// that is never a text.
bool readText(QCborStreamReader& r, qsizetype payloadSize, QString* out) {
    if (!r.isString() || r.lastError() != QCborError::NoError) return false;
    QByteArray utf8;
    for (;;) {
        const qsizetype chunk = r.currentStringChunkSize();
        if (chunk < 0 || chunk > payloadSize - r.currentOffset()) return false;
        const qsizetype at = utf8.size();
        utf8.resize(at + chunk);
        const QCborStreamReader::StringResult<qsizetype> read = r.readStringChunk(utf8.data() + at, chunk);
        if (read.status == QCborStreamReader::EndOfString) {
            utf8.resize(at);
            break;
        }
        if (read.status != QCborStreamReader::Ok || read.data != chunk) return false;
        if (!QByteArrayView(utf8.constData() + at, chunk).isValidUtf8()) return false;
    }
    *out = utf8.isEmpty() ? QStringLiteral("") : textFromUtf8(utf8);
    return true;
}

// The text of the first "params" entry, read from the payload itself: QCborValue::toString drops a
// leading byte-order mark, which the fast request reader keeps as a character of the text.
std::optional<QString> firstParamText(const QByteArray& payload) {
    QCborStreamReader r(payload);
    if (!r.isMap() || !r.enterContainer()) return std::nullopt;
    while (r.hasNext()) {
        QString key;
        if (!r.isString()) {
            if (!r.next() || !r.next()) return std::nullopt;  // a key of another type and its value
            continue;
        }
        if (!readText(r, payload.size(), &key)) return std::nullopt;
        if (key == QLatin1StringView("params")) {
            QString text;
            if (!r.isArray() || !r.enterContainer() || !r.hasNext() || !readText(r, payload.size(), &text))
                return std::nullopt;
            return text;
        }
        if (!r.next()) return std::nullopt;
    }
    return std::nullopt;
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

ErrorInfo paramCountError(quint64 count) {
    return {
        int(ErrorCode::BadParams),
        QStringLiteral("a call takes exactly one text parameter, the SQL text; this one has %1").arg(count)};
}

ParsedRequest parseRequest(const QByteArray& payload) {
    if (!cborItemsWithin(payload, kMaxRequestItems, kMaxRequestDepth))
        return bad(0, ErrorCode::BadRequest,
                   QStringLiteral("request holds more than %1 CBOR items or nests them deeper than %2")
                       .arg(kMaxRequestItems)
                       .arg(kMaxRequestDepth));
    QCborParserError perr;
    const QCborValue value = QCborValue::fromCbor(payload, &perr);
    if (perr.error != QCborError::NoError)
        return bad(
            0, ErrorCode::BadFrame,
            QStringLiteral("payload is not CBOR at byte %1: %2").arg(perr.offset).arg(perr.errorString()));
    if (perr.offset != payload.size())
        return bad(0, ErrorCode::BadFrame, QStringLiteral("payload holds more than one CBOR item"));
    if (!value.isMap()) return bad(0, ErrorCode::BadRequest, QStringLiteral("request is not a map"));
    const QCborMap map = value.toMap();
    const QCborValue idValue = map.value(QLatin1StringView("id"));
    if (!idValue.isInteger())
        return bad(0, ErrorCode::BadRequest, QStringLiteral("request without an integer id"));
    const qint64 id = idValue.toInteger();
    const QCborValue op = map.value(QLatin1StringView("op"));
    if (!op.isString()) return bad(id, ErrorCode::BadRequest, QStringLiteral("request without an op"));

    Request request;
    request.id = id;
    if (op.toString() == QLatin1StringView("prepare")) {
        const QCborValue method = map.value(QLatin1StringView("method"));
        if (!method.isString())
            return bad(id, ErrorCode::BadRequest, QStringLiteral("prepare without a method"));
        request.body = PrepareRequest{method.toString()};
    } else if (op.toString() == QLatin1StringView("call")) {
        const QCborValue handle = map.value(QLatin1StringView("handle"));
        const QCborValue params = map.value(QLatin1StringView("params"));
        if (!handle.isInteger())
            return bad(id, ErrorCode::BadRequest, QStringLiteral("call without an integer handle"));
        if (!params.isArray())
            return bad(id, ErrorCode::BadRequest, QStringLiteral("call without a params array"));
        if (const qsizetype count = params.toArray().size(); count != 1) {
            const ErrorInfo error = paramCountError(quint64(count));
            return bad(id, ErrorCode(error.code), error.message);
        }
        CallRequest call;
        call.handle = handle.toInteger();
        for (const QCborValue& p : params.toArray()) {
            if (!p.isString())
                return bad(id, ErrorCode::BadParams, QStringLiteral("call parameter is not text"));
            call.params.append(firstParamText(payload).value_or(p.toString()));
        }
        request.body = std::move(call);
    } else {
        return bad(id, ErrorCode::BadRequest,
                   QStringLiteral("unknown op \"%1\"").arg(op.toString().left(40)));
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

namespace {

// The error map of a reply, {"code": int, "message": text}; nullopt with the reason otherwise. The code
// must be a CBOR integer within an int: a floating-point code is refused, never converted.
std::optional<ErrorInfo> readErrorInfo(const QCborValue& value, QString* why) {
    auto fail = [why](const QString& reason) -> std::optional<ErrorInfo> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!value.isMap()) return fail(QStringLiteral("reply error is not a map"));
    const QCborMap e = value.toMap();
    const QCborValue code = e.value(QLatin1StringView("code"));
    const QCborValue message = e.value(QLatin1StringView("message"));
    if (!code.isInteger()) return fail(QStringLiteral("reply error code is not an integer"));
    const qint64 number = code.toInteger();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return fail(QStringLiteral("reply error code %1 is out of range").arg(number));
    if (!message.isString()) return fail(QStringLiteral("reply error message is not text"));
    return ErrorInfo{int(number), message.toString()};
}

// Whether the item that starts at `offset` of the payload is small enough to become a CBOR tree.
bool smallValueAt(const QByteArray& payload, qsizetype offset) {
    return cborItemsWithin(QByteArray::fromRawData(payload.constData() + offset, payload.size() - offset),
                           kMaxReplyValueItems, kMaxReplyValueDepth);
}

QString tooLargeValue(const QString& what) {
    return QStringLiteral("reply %1 holds more than %2 CBOR items or nests them deeper than %3")
        .arg(what)
        .arg(kMaxReplyValueItems)
        .arg(kMaxReplyValueDepth);
}

QString notWellFormed() { return QStringLiteral("data packet is not well-formed CBOR"); }

QString tooManyColumns(quint64 count) {
    return QStringLiteral("data packet has %1 columns, more than the %2 a result may have")
        .arg(count)
        .arg(kMaxReplyColumns);
}

// A row costs 16 bytes however narrow it is, and a row of no cells takes one byte on the wire.
QString noColumns() { return QStringLiteral("data packet has rows but no columns"); }

enum class ValueRead { Ok, TooLarge, Broken };

// One whole item from the stream of `payload` as a value, counted before it is decoded: TooLarge for
// an item over the bounds of a reply's small values, Broken when the stream breaks inside it (a
// cut-off reply), whose partial value must not be looked at.
ValueRead readValue(QCborStreamReader& r, const QByteArray& payload, QCborValue* value) {
    if (r.lastError() != QCborError::NoError) return ValueRead::Broken;
    if (!smallValueAt(payload, qsizetype(r.currentOffset()))) return ValueRead::TooLarge;
    *value = QCborValue::fromCbor(r);
    return r.lastError() == QCborError::NoError ? ValueRead::Ok : ValueRead::Broken;
}

// The columns and rows of a data packet as they are read: from the map of a whole result, or from
// the top level of one part of a result sent in parts (where a later part has rows only, as wide as
// the first part's columns).
struct PacketFields {
    qsizetype payloadSize = 0;  // bytes of the payload being read, the bound of any text in it
    DataPacket packet;
    bool haveColumns = false;
    bool haveRows = false;
    qsizetype partWidth = -1;  // cells per row when this frame has no columns

    qsizetype width() const { return haveColumns ? packet.columns.size() : partWidth; }
};

// Reads the value of a "columns" or "rows" key; false with the reason when it is not well-formed.
bool readPacketField(QCborStreamReader& r, const QString& key, PacketFields& st, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    DataPacket* packet = &st.packet;
    if (key == QLatin1StringView("columns")) {
        if (!r.isArray()) return fail(QStringLiteral("data packet columns are not an array"));
        if (st.haveColumns) return fail(QStringLiteral("data packet holds two column lists"));
        if (r.isLengthKnown() && r.length() > quint64(kMaxReplyColumns))
            return fail(tooManyColumns(r.length()));
        r.enterContainer();
        while (r.hasNext()) {
            if (packet->columns.size() == kMaxReplyColumns) return fail(tooManyColumns(kMaxReplyColumns + 1));
            // A column is read from the stream, as the fast path reads it: its name kept, the rest
            // skipped, no tree built of it.
            if (r.lastError() != QCborError::NoError) return fail(notWellFormed());
            if (!r.isMap()) return fail(QStringLiteral("data packet column without a name"));
            r.enterContainer();
            QString name;
            bool named = false;
            while (r.hasNext() && r.lastError() == QCborError::NoError) {
                QString entry;
                if (!r.isString()) {
                    r.next();  // a key of another type, then its value
                    r.next();
                } else if (!readText(r, st.payloadSize, &entry)) {
                    return fail(notWellFormed());
                } else if (entry == QLatin1StringView("name") && r.isString()) {
                    if (!readText(r, st.payloadSize, &name)) return fail(notWellFormed());
                    named = true;
                } else {
                    r.next();
                }
            }
            if (r.lastError() != QCborError::NoError || !r.leaveContainer()) return fail(notWellFormed());
            if (!named) return fail(QStringLiteral("data packet column without a name"));
            packet->columns.append(name);
        }
        r.leaveContainer();
        st.haveColumns = true;
        return true;
    }
    if (st.width() < 0) return fail(QStringLiteral("data packet rows come before its columns"));
    if (st.haveRows) return fail(QStringLiteral("data packet holds two row lists"));
    if (!r.isArray()) return fail(QStringLiteral("data packet rows are not an array"));
    const qsizetype width = st.width();
    if (r.isLengthKnown()) packet->rows.reserve(qsizetype(qMin<quint64>(r.length(), 1u << 20)));
    r.enterContainer();
    // An array announces its length and may end long before it: each step asks whether the
    // reader has failed, which leaves it where it stopped.
    auto broken = [&r] { return r.lastError() != QCborError::NoError; };
    while (r.hasNext()) {
        const qsizetype rowIndex = packet->rows.size();
        if (broken()) return fail(QStringLiteral("data packet is not well-formed CBOR"));
        if (width == 0) return fail(noColumns());
        if (!r.isArray()) return fail(QStringLiteral("data packet row %1 is not an array").arg(rowIndex));
        packet->rows.beginRow();
        qsizetype cells = 0;
        r.enterContainer();
        while (r.hasNext()) {
            if (broken()) return fail(QStringLiteral("data packet is not well-formed CBOR"));
            if (r.isNull() || r.isUndefined()) {
                packet->rows.appendNull();
                r.next();
            } else {
                QString cell;
                if (!readText(r, st.payloadSize, &cell))
                    return fail(
                        QStringLiteral("data packet row %1 holds a cell that is not text").arg(rowIndex));
                if (!packet->rows.appendCell(cell.toUtf8()))
                    return fail(
                        QStringLiteral("data packet row %1 holds more than 2 GiB of text").arg(rowIndex));
            }
            ++cells;
        }
        r.leaveContainer();
        if (cells != width)
            return fail(QStringLiteral("data packet row %1 has %2 cells for %3 columns")
                            .arg(rowIndex)
                            .arg(cells)
                            .arg(width));
    }
    r.leaveContainer();
    st.haveRows = true;
    return true;
}

bool readPacket(QCborStreamReader& r, qsizetype payloadSize, DataPacket* packet, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!r.isMap()) return fail(QStringLiteral("data packet is not a map"));
    r.enterContainer();
    PacketFields st;
    st.payloadSize = payloadSize;
    while (r.hasNext() && r.lastError() == QCborError::NoError) {
        QString key;
        if (!readText(r, payloadSize, &key)) return fail(QStringLiteral("data packet key is not text"));
        if (key == QLatin1StringView("columns") || key == QLatin1StringView("rows")) {
            if (!readPacketField(r, key, st, why)) return false;
        } else {
            r.next();
        }
    }
    if (r.lastError() != QCborError::NoError)
        return fail(QStringLiteral("data packet is not well-formed CBOR"));
    r.leaveContainer();
    if (!st.haveColumns || !st.haveRows) return fail(QStringLiteral("data packet lacks columns or rows"));
    *packet = std::move(st.packet);
    return true;
}

// The columns or rows of a packet in the definite-length form this server writes, for the fast
// path: Unread when the cursor met something it does not read (the general decoder then takes
// over), Broken with the reason when the CBOR is well-formed but the packet is not.
enum class FastRead { Ok, Unread, Broken };

FastRead readPacketFieldFast(CborCursor& cur, const QString& field, PacketFields& st, qsizetype payloadSize,
                             QString* why) {
    auto semantic = [why](const QString& reason) {
        *why = reason;
        return FastRead::Broken;
    };
    DataPacket& packet = st.packet;
    if (field == QLatin1StringView("columns")) {
        if (st.haveColumns) return semantic(QStringLiteral("data packet holds two column lists"));
        quint64 n = 0;
        if (!cur.readHead(CborCursor::Array, &n)) return FastRead::Unread;
        if (n > quint64(kMaxReplyColumns)) return semantic(tooManyColumns(n));
        packet.columns.reserve(qsizetype(n));
        for (quint64 c = 0; c < n; ++c) {
            quint64 entries = 0;
            if (!cur.readHead(CborCursor::Map, &entries)) return FastRead::Unread;
            QString name;
            bool named = false;
            for (quint64 e = 0; e < entries; ++e) {
                QString k;
                if (!cur.readText(&k)) return FastRead::Unread;
                if (k == QLatin1StringView("name") && cur.peekMajor() == CborCursor::Text) {
                    if (!cur.readText(&name)) return FastRead::Unread;
                    named = true;
                } else if (!cur.skip()) {
                    return FastRead::Unread;
                }
            }
            if (!named) return semantic(QStringLiteral("data packet column without a name"));
            packet.columns.append(name);
        }
        st.haveColumns = true;
        return FastRead::Ok;
    }
    if (st.width() < 0) return semantic(QStringLiteral("data packet rows come before its columns"));
    if (st.haveRows) return semantic(QStringLiteral("data packet holds two row lists"));
    std::optional<quint64> n;
    if (!cur.readArrayHead(&n)) return FastRead::Unread;
    // Never trust a count for an allocation: every row takes at least one byte for its head and one for
    // each cell. A streamed row array has no count, and grows as it is read.
    const qsizetype width = st.width();
    if (width == 0 && (n ? *n > 0 : !cur.atBreak())) return semantic(noColumns());
    if (n)
        packet.rows.reserve(qsizetype(qMin<quint64>(*n, quint64(payloadSize) / quint64(1 + width))), width);
    for (quint64 r = 0; n ? r < *n : !cur.atBreak(); ++r) {
        quint64 cells = 0;
        if (cur.peekMajor() != CborCursor::Array)
            return cur.ok() && !cur.atEnd()
                       ? semantic(QStringLiteral("data packet row %1 is not an array").arg(r))
                       : FastRead::Unread;
        if (!cur.readHead(CborCursor::Array, &cells)) return FastRead::Unread;
        if (qsizetype(cells) != width)
            return semantic(QStringLiteral("data packet row %1 has %2 cells for %3 columns")
                                .arg(r)
                                .arg(cells)
                                .arg(width));
        packet.rows.beginRow();
        for (quint64 k = 0; k < cells; ++k) {
            if (cur.peekNull()) {
                cur.readNull();
                packet.rows.appendNull();
            } else if (cur.peekMajor() == CborCursor::Text) {
                QByteArrayView cell;
                if (!cur.readTextUtf8(&cell)) return FastRead::Unread;
                // The text is copied as it came: the wire's UTF-8 is the rows' own encoding.
                if (!packet.rows.appendCell(cell))
                    return semantic(
                        QStringLiteral("data packet row %1 holds more than 2 GiB of text").arg(r));
            } else if (cur.peekMajor() >= 0 && cur.peekMajor() != CborCursor::Simple) {
                return semantic(QStringLiteral("data packet row %1 holds a cell that is not text").arg(r));
            } else {
                return FastRead::Unread;
            }
        }
    }
    if (!n && !cur.readBreak()) return FastRead::Unread;
    st.haveRows = true;
    return FastRead::Ok;
}

// What a reply whose top level holds "part", "columns" or "rows" must be: one part of a result sent
// in parts, whose first part has the columns. An empty text when it is one.
QString partProblem(const Reply& reply, const PacketFields& st) {
    if (!reply.part) return QStringLiteral("reply holds rows outside a result part");
    if (*reply.part < 0) return QStringLiteral("result part number %1 is negative").arg(*reply.part);
    if (*reply.part == 0 && !st.haveColumns) return QStringLiteral("first result part lacks columns");
    if (*reply.part > 0 && st.haveColumns)
        return QStringLiteral("result part %1 repeats the columns").arg(*reply.part);
    if (!st.haveRows) return QStringLiteral("result part %1 lacks rows").arg(*reply.part);
    if (reply.more == reply.total.has_value())
        return reply.more ? QStringLiteral("result part %1 has a total but says more follow").arg(*reply.part)
                          : QStringLiteral("last result part %1 lacks the total").arg(*reply.part);
    return {};
}

// The fast path for replies in the definite-length form this server writes. Answers nullopt when the
// cursor met something it does not read (the general decoder then takes over), or a reply whose
// `semanticError` is set when the reply is well-formed CBOR but not a well-formed reply.
struct FastOutcome {
    std::optional<Reply> reply;
    QString semanticError;
};

std::optional<FastOutcome> parseReplyFast(const QByteArray& payload, qsizetype partWidth) {
    CborCursor cur(payload);
    FastOutcome out;
    auto semantic = [&out](const QString& why) -> std::optional<FastOutcome> {
        out.semanticError = why;
        return out;
    };
    quint64 pairs = 0;
    if (!cur.readHead(CborCursor::Map, &pairs)) return std::nullopt;
    Reply reply;
    bool haveResult = false;
    PacketFields top;  // the columns and rows of a result part
    top.partWidth = partWidth;
    bool partFields = false;
    QString why;
    for (quint64 i = 0; i < pairs; ++i) {
        QString key;
        if (!cur.readText(&key)) return std::nullopt;
        if (key == QLatin1StringView("id")) {
            if (!cur.readInteger(&reply.id)) return std::nullopt;
        } else if (key == QLatin1StringView("login")) {
            if (!cur.readBool(&reply.login)) return std::nullopt;
        } else if (key == QLatin1StringView("part")) {
            qint64 part = 0;
            if (!cur.readInteger(&part)) return std::nullopt;
            reply.part = part;
        } else if (key == QLatin1StringView("more")) {
            if (!cur.readBool(&reply.more)) return std::nullopt;
        } else if (key == QLatin1StringView("total")) {
            qint64 total = 0;
            if (!cur.readInteger(&total)) return std::nullopt;
            reply.total = total;
        } else if (key == QLatin1StringView("columns") || key == QLatin1StringView("rows")) {
            partFields = true;
            const FastRead read = readPacketFieldFast(cur, key, top, payload.size(), &why);
            if (read == FastRead::Unread) return std::nullopt;
            if (read == FastRead::Broken) return semantic(why);
        } else if (key == QLatin1StringView("result") && cur.peekMajor() == CborCursor::Map) {
            haveResult = true;
            PacketFields st;
            quint64 fields = 0;
            if (!cur.readHead(CborCursor::Map, &fields)) return std::nullopt;
            for (quint64 f = 0; f < fields; ++f) {
                QString field;
                if (!cur.readText(&field)) return std::nullopt;
                if (field == QLatin1StringView("columns") || field == QLatin1StringView("rows")) {
                    const FastRead read = readPacketFieldFast(cur, field, st, payload.size(), &why);
                    if (read == FastRead::Unread) return std::nullopt;
                    if (read == FastRead::Broken) return semantic(why);
                } else if (!cur.skip()) {
                    return std::nullopt;
                }
            }
            if (!st.haveColumns || !st.haveRows)
                return semantic(QStringLiteral("data packet lacks columns or rows"));
            reply.packet = std::move(st.packet);
        } else {
            // Error maps and scalar results are small: decode them with the general decoder.
            const qsizetype begin = cur.offset();
            if (!cur.skip()) return std::nullopt;
            if (!smallValueAt(payload, begin)) return semantic(tooLargeValue(key.left(40)));
            QCborParserError perr;
            const QCborValue value =
                QCborValue::fromCbor(QByteArray::fromRawData(cur.at(begin), cur.offset() - begin), &perr);
            if (perr.error != QCborError::NoError) return std::nullopt;
            if (key == QLatin1StringView("error")) {
                QString why;
                reply.error = readErrorInfo(value, &why);
                if (!reply.error) return semantic(why);
            } else if (key == QLatin1StringView("result")) {
                haveResult = true;
                reply.result = value;
            }
        }
    }
    if (!cur.atEnd()) return std::nullopt;
    if (partFields || reply.part) {
        if (haveResult || reply.error)
            return semantic(QStringLiteral("a result part holds a result or an error"));
        if (const QString problem = partProblem(reply, top); !problem.isEmpty()) return semantic(problem);
        reply.packet = std::move(top.packet);
        haveResult = true;
    }
    if (!reply.error && !haveResult) return semantic(QStringLiteral("reply holds neither result nor error"));
    out.reply = std::move(reply);
    return out;
}

}  // namespace

std::optional<Reply> parseReply(const QByteArray& payload, QString* why, qsizetype partWidth) {
    if (std::optional<FastOutcome> fast = parseReplyFast(payload, partWidth)) {
        if (fast->reply) return std::move(fast->reply);
        if (why) *why = fast->semanticError;
        return std::nullopt;
    }
    return parseReplyGeneral(payload, why, partWidth);
}

std::optional<Reply> parseReplyGeneral(const QByteArray& payload, QString* why, qsizetype partWidth) {
    auto fail = [why](const QString& reason) -> std::optional<Reply> {
        if (why) *why = reason;
        return std::nullopt;
    };
    QCborStreamReader r(payload);
    if (!r.isMap()) return fail(QStringLiteral("reply is not a CBOR map"));
    r.enterContainer();
    Reply reply;
    bool haveResult = false;
    PacketFields top;  // the columns and rows of a result part
    top.partWidth = partWidth;
    top.payloadSize = payload.size();
    bool partFields = false;
    while (r.hasNext() && r.lastError() == QCborError::NoError) {
        QString key;
        if (!readText(r, payload.size(), &key)) return fail(QStringLiteral("reply key is not text"));
        if (key == QLatin1StringView("id")) {
            if (!r.isInteger()) return fail(QStringLiteral("reply id is not an integer"));
            reply.id = r.toInteger();
            r.next();
        } else if (key == QLatin1StringView("login")) {
            reply.login = r.isBool() && r.toBool();
            r.next();
        } else if (key == QLatin1StringView("part") || key == QLatin1StringView("total")) {
            if (!r.isInteger()) return fail(QStringLiteral("reply %1 is not an integer").arg(key));
            (key == QLatin1StringView("part") ? reply.part : reply.total) = r.toInteger();
            r.next();
        } else if (key == QLatin1StringView("more")) {
            if (!r.isBool()) return fail(QStringLiteral("reply more is not a Boolean"));
            reply.more = r.toBool();
            r.next();
        } else if (key == QLatin1StringView("columns") || key == QLatin1StringView("rows")) {
            partFields = true;
            if (!readPacketField(r, key, top, why)) return std::nullopt;
        } else if (key == QLatin1StringView("error")) {
            QCborValue value;
            const ValueRead read = readValue(r, payload, &value);
            if (read == ValueRead::TooLarge) return fail(tooLargeValue(key));
            if (read == ValueRead::Broken) break;
            reply.error = readErrorInfo(value, why);
            if (!reply.error) return std::nullopt;
        } else if (key == QLatin1StringView("result")) {
            haveResult = true;
            if (r.isMap()) {
                DataPacket packet;
                if (!readPacket(r, payload.size(), &packet, why)) return std::nullopt;
                reply.packet = std::move(packet);
            } else {
                QCborValue value;
                const ValueRead read = readValue(r, payload, &value);
                if (read == ValueRead::TooLarge) return fail(tooLargeValue(key));
                if (read == ValueRead::Broken) break;
                reply.result = value;
            }
        } else {
            r.next();
        }
    }
    if (r.lastError() == QCborError::NoError) r.leaveContainer();
    if (r.lastError() != QCborError::NoError) return fail(QStringLiteral("reply is not well-formed CBOR"));
    if (r.currentOffset() != payload.size())
        return fail(QStringLiteral("reply holds more than one CBOR item"));
    if (partFields || reply.part) {
        if (haveResult || reply.error)
            return fail(QStringLiteral("a result part holds a result or an error"));
        if (const QString problem = partProblem(reply, top); !problem.isEmpty()) return fail(problem);
        reply.packet = std::move(top.packet);
        haveResult = true;
    }
    if (!reply.error && !haveResult) return fail(QStringLiteral("reply holds neither result nor error"));
    return reply;
}

}  // namespace kiv::protocol
