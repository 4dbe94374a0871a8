#pragma once
// A write to Programe or Task as one unit: read the stored rows it concerns (locked), check them
// against the rules (DataRules.h), write. The unit runs inside one write transaction of the storage
// (Storage::runWriteUnit), so no other writer comes in between the check and the write.

#include <functional>
#include <optional>

#include "DataRules.h"
#include "Storage.h"

namespace kiv::server::service {

struct WriteOutcome {
    bool written = false;                        // the checks held and the write was handed on
    std::optional<RuleBreak> broken;             // the rule the write would break; nothing was written
    std::optional<storage::StorageError> error;  // a statement of the unit failed
    bool rollBack = false;                       // the unit's transaction must not be kept
};

// Runs the write once the checks hold (with its audit entry: AuditLog::recordChange); returns the
// failure known at once. The rows it changed are the caller's to collect.
using ChangeWriter = std::function<std::optional<storage::StorageError>(const sql::Statement&)>;

// Checks the statement (an INSERT, UPDATE or DELETE of Programe or Task whose row naming
// unkeyedWrite() accepted, an INSERT already stamped with its author) inside `tx`, and hands it to
// `write` when the rules allow it.
WriteOutcome checkAndWrite(storage::WriteTransaction& tx, const sql::Statement& s, const Actor& actor,
                           const ChangeWriter& write);

// What a failure of the write itself means (also one the storage told only at COMMIT): a key that
// another writer stored a moment ago (PostgreSQL, where the unique index decides between two units
// at once) is a duplicate like one found by the check; anything else is an error.
WriteOutcome writeFailed(const sql::Statement& s, storage::StorageError error);

}  // namespace kiv::server::service
