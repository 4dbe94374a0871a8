#pragma once
// Requests and replies of the wire protocol, each one CBOR map inside one frame.
//
//   prepare: {"id": n, "op": "prepare", "method": "TKivServerDataBase.OpenSQL"} -> {"id": n, "result":
//   handle} call:    {"id": n, "op": "call", "handle": h, "params": ["SQL text"]}      -> {"id": n, "result":
//   value} failure: {"id": n, "error": {"code": int, "message": text}}

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "DataPacket.h"

namespace kiv::protocol {

inline const QString kServerClass = QStringLiteral("TKivServerDataBase");
inline const QString kOpenSQLMethod = QStringLiteral("TKivServerDataBase.OpenSQL");
inline const QString kExecSQLMethod = QStringLiteral("TKivServerDataBase.ExecSQL");
inline const QString kDelSQLMethod = QStringLiteral("TKivServerDataBase.DelSQL");

enum class ErrorCode : int {
    BadFrame = 1,         // frame over the limit or payload that is not one CBOR item
    BadRequest = 2,       // not a map, or a required key missing or of the wrong type
    UnknownMethod = 3,    // prepare named a method the server does not offer
    UnknownHandle = 4,    // call named a handle that was never prepared on this connection
    BadParams = 5,        // call with other than one text parameter
    SqlSyntax = 10,       // statement text does not parse; message names the position
    SqlSchema = 11,       // unknown table or column, wrong number of values
    WrongMethod = 12,     // statement kind does not fit the method (a DELETE sent to ExecSQL ...)
    NotPermitted = 13,    // the session's rights do not allow the statement
    RuleRefused = 14,     // a write refused by a rule of the data (the message names the rule)
    DuplicateKey = 15,    // a project number, task key or login name that is already stored
    SessionEnded = 16,    // the member's login name or password changed elsewhere: log in again
    TooLarge = 17,        // a text, pattern or result over the server's bounds
    TimedOut = 18,        // the statement ran past the server's time limit
    TooManyNotices = 19,  // the member sent more notices in the last minute than the server takes
    Storage = 20,         // the database failed to run the statement
    FutureTime = 21,      // a creation, notice or read time more than a day after the server's clock
    NameTaken = 22,       // a display name that is another member's, or kept for the rows that carry it
    MemberShare = 23,     // the member's share of the server is in use (connections all busy, request memory)
    LoginsWaiting = 24,   // too many login attempts from the address (or IPv6 /64) wait for a password check
    Skipped = 25,         // a call of a batch that waited for a write that changed no row (Batch.h)
    NoticesRemoved = 26,  // notices were removed after the last one a board read names: read the whole board
    Internal = 99,
};

QString errorCodeName(ErrorCode code);

struct PrepareRequest {
    QString method;
};
struct CallRequest {
    qint64 handle = 0;
    QStringList params;
};

struct Request {
    qint64 id = 0;
    std::variant<PrepareRequest, CallRequest> body;
};

struct ErrorInfo {
    int code = 0;
    QString message;
};

// Result of a parse: the request, or the error to send back (with the id when one could be read).
struct ParsedRequest {
    std::optional<Request> request;
    qint64 id = 0;
    ErrorInfo error;
};

// A request is one small map: a payload with more items (or deeper nesting) is refused before it is
// decoded into a tree, whose size would be out of proportion to the bytes received.
inline constexpr int kMaxRequestItems = 64;
inline constexpr int kMaxRequestDepth = 8;

QByteArray encodePrepare(qint64 id, const QString& method);
QByteArray encodeCall(qint64 id, qint64 handle, const QString& sqlText);
// A call carries exactly one parameter, the SQL text; any other count is refused with BadParams. A
// payload over kMaxRequestItems is refused with BadRequest without being decoded.
ParsedRequest parseRequest(const QByteArray& payload);
ErrorInfo paramCountError(quint64 count);

QByteArray encodeResultHandle(qint64 id, qint64 handle);
QByteArray encodeResultBool(qint64 id, bool value);
// `login` marks the answer to a login query that opened a member session: a client that has to
// reconnect replays that query so that its session survives a dropped connection.
QByteArray encodeResultPacket(qint64 id, const DataPacket& packet, bool login = false);
QByteArray encodeError(qint64 id, ErrorCode code, const QString& message);

// A reply is read straight from the stream, and only its small values (an error map, a scalar result,
// one column's description) are decoded into a CBOR tree: each is refused, before any tree is built,
// when it holds more items or nests deeper than these. A tree costs tens of bytes an item, and an item
// may take one byte on the wire.
inline constexpr int kMaxReplyValueItems = 64;
inline constexpr int kMaxReplyValueDepth = 8;
// No backend gives a result more columns than this (SQLite's limit is 2000, PostgreSQL's 1664); a
// column's name costs a QString, several times its few bytes on the wire.
inline constexpr qsizetype kMaxReplyColumns = 4096;

struct Reply {
    qint64 id = 0;
    std::optional<ErrorInfo> error;
    QCborValue result;                 // a scalar result (handle, Boolean); undefined for a packet
    std::optional<DataPacket> packet;  // a data packet result, decoded straight from the stream
    bool login = false;
    // One part of a result sent in parts (docs/architecture.md, "Results in parts"): its number, and
    // whether more parts follow; the last part gives the number of rows in all parts. Part 0 has the
    // columns and its rows in `packet`; a later part only its rows (`packet` without columns).
    std::optional<qint64> part;
    bool more = false;
    std::optional<qint64> total;
};
// nullopt with a reason when the payload is not a well-formed reply. A data packet result is decoded
// straight into `packet` without building a CBOR tree first: large results stay cheap, and a malformed
// reply builds nothing past the bounds above (nor rows without columns, 16 bytes for each byte). `partWidth`:
// the number of columns that the first part of a result in parts gave, for reading a later part.
std::optional<Reply> parseReply(const QByteArray& payload, QString* why = nullptr, qsizetype partWidth = -1);
// The same through the general CBOR decoder only (any valid encoding: chunked texts, indefinite
// lengths). parseReply() falls back to it for replies its fast path does not read.
std::optional<Reply> parseReplyGeneral(const QByteArray& payload, QString* why = nullptr,
                                       qsizetype partWidth = -1);

}  // namespace kiv::protocol
