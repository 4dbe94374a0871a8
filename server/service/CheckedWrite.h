#pragma once
// A write to Programe or Task as one unit: read the stored rows it concerns (locked), check them
// against the rules (DataRules.h), write. The unit runs inside one write transaction of the storage
// (Storage::runWriteUnit), so no other writer comes in between the check and the write.

#include <optional>

#include "DataRules.h"
#include "Storage.h"

namespace kiv::server::service {

struct WriteOutcome {
    qint64 rows = 0;                             // rows the write changed
    std::optional<RuleBreak> broken;             // the rule the write would break; nothing was written
    std::optional<storage::StorageError> error;  // a statement of the unit failed
    bool rollBack = false;                       // the unit's transaction must not be kept
};

// Checks and runs the statement (an INSERT, UPDATE or DELETE of Programe or Task whose row naming
// unkeyedWrite() accepted, an INSERT already stamped with its author) inside `tx`.
WriteOutcome checkAndWrite(storage::WriteTransaction& tx, const sql::Statement& s, const Actor& actor);

}  // namespace kiv::server::service
