#pragma once
// A call the server did not carry out: the error code and message for the client, and what the log
// may say about it (never the statement text, a literal or a password).

#include <QString>

#include "Message.h"
#include "SqlError.h"
#include "Storage.h"

namespace kiv::server::service {

struct Failure {
    protocol::ErrorCode code = protocol::ErrorCode::Internal;
    QString message;
    QString logText;
    // A fault of the server's machine that its administrator must mend (a full disk), logged as an
    // error; other failures are the call's own and logged as information.
    bool serverFault = false;

    static Failure fromSqlError(const sql::SqlError& error);
    static Failure fromStorage(const storage::StorageError& error);
};

// A refusal at a place in the statement: the message names the token that stands there.
Failure refusal(QStringView sql, qsizetype offset, protocol::ErrorCode code, const QString& reason);

}  // namespace kiv::server::service
