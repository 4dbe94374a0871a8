#pragma once
// Several calls in one request, so that an action costs one round trip however many statements it
// sends:
//
//   {"id": n, "op": "batch", "calls": [[method, "SQL text"], [method, "SQL text", true], ...]
//    (, "origin": "token")}
//
// `method` is 0 for OpenSQL, 1 for ExecSQL, 2 for DelSQL; no prepare is needed. The server runs the
// calls in order on the connection's session and answers call i exactly as it would answer a call with
// id n + i, one reply after the other (a result in parts included). A call marked `true` runs only when
// the last write before it in the batch changed a row; otherwise (that write changed nothing, failed or
// was itself skipped) it changes nothing and is answered with the error Skipped. Every other call runs
// whatever the calls before it came to. An older server answers BadRequest ("unknown op").
//
// "origin" (Origin.h) names the program run whose calls these are, so that its own watch is not told
// of the commits they make; a token that is not one is refused (BadRequest) and nothing runs. An older
// server reads past it (its bound on a batch's items, 72, holds every batch with an origin but one of
// sixteen calls that all carry the mark, which the client never sends).

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "Message.h"

namespace kiv::protocol {

enum class BatchMethod : int { OpenSQL = 0, ExecSQL = 1, DelSQL = 2 };

struct BatchCall {
    BatchMethod method = BatchMethod::OpenSQL;
    QString sql;
    // Runs only when the last write before it in the batch changed a row.
    bool onlyAfterChange = false;
    bool operator==(const BatchCall&) const = default;
};

inline constexpr int kMaxBatchCalls = 16;

// With `origin` when it is not empty.
QByteArray encodeBatch(qint64 id, const QList<BatchCall>& calls, const QByteArray& origin = {});

// A payload that is a batch request: its calls, or the error to answer with (`id` when one was read).
struct ParsedBatch {
    qint64 id = 0;
    QList<BatchCall> calls;
    QByteArray origin;  // empty when the batch names none
    std::optional<ErrorInfo> error;
};
// nullopt when the payload is not a batch request at all.
std::optional<ParsedBatch> parseBatchRequest(const QByteArray& payload);

}  // namespace kiv::protocol
