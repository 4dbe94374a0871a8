/*
 * Turns a parse error, a storage error or a broken rule into a Failure with separate client and
 * log texts. A rule's refusal is first built as an SqlError, so it is worded the same way as a
 * parse error.
 */
#include "Failure.h"

#include "Token.h"

namespace kiv::server::service {

Failure Failure::fromSqlError(const sql::SqlError& error) {
    return {error.code, error.message(), error.logText()};
}

Failure Failure::fromStorage(const storage::StorageError& error) {
    using Kind = storage::StorageError::Kind;
    // A timeout keeps its own code and its message without a prefix; the other kinds share the
    // Storage code, and DiskFull alone sets serverFault.
    if (error.kind == Kind::TimedOut) return {protocol::ErrorCode::TimedOut, error.message, error.message};
    const QString what = error.kind == Kind::Busy
                             ? QStringLiteral("the database is busy, try again")
                             : QStringLiteral("the database could not run the statement");
    // SQLite's messages name tables and constraints, never bound values.
    return {protocol::ErrorCode::Storage, QStringLiteral("%1: %2").arg(what, error.message),
            QStringLiteral("%1: %2").arg(what, error.message), error.kind == Kind::DiskFull};
}

Failure refusal(QStringView sql, qsizetype offset, protocol::ErrorCode code, const QString& reason) {
    sql::SqlError e;
    e.code = code;
    e.offset = offset;
    e.reason = reason;
    const sql::Token t = sql::nextToken(sql, offset);
    // At most 40 characters are quoted, so a long literal cannot swell the message.
    e.near = t.text(sql).left(40).toString();
    return Failure::fromSqlError(e);
}

}  // namespace kiv::server::service
