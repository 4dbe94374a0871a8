#pragma once
// A statement the server will not run, with the place in the text where the problem was found.

#include <QString>

#include "Message.h"

namespace kiv::server::sql {

struct SqlError {
    protocol::ErrorCode code = protocol::ErrorCode::SqlSyntax;
    qsizetype offset = 0;  // UTF-16 code units from the start of the statement
    QString reason;        // a fixed phrase: never quotes the statement
    QString near;          // the text at the offset (shortened); empty at the end of the statement

    // For the client: `reason near "X" at offset N`, or `reason at the end of the statement (offset N)`.
    QString message() const;
    // For the server's log: the reason and the offset only, since the text may hold a password.
    QString logText() const;
};

}  // namespace kiv::server::sql
