#pragma once
// Which display names a member may take. Display names are compared folded (rights/DisplayName.h).
// A name is free for a member when
//   - no other member carries it, and
//   - no stored project, task or notice carries it as its creator, dispatcher or sender unless the
//     row is the member's own (by the writer's identity it keeps) or its name was released.
// A name that rows of no member carry (rows stored before identities, whose writer init could not
// tell) is taken by nobody until `kivserver member release-name` frees it: whoever takes it gets the
// rights those rows give by display name, which only an administrator decides.

#include <QString>
#include <functional>
#include <optional>

#include "Statement.h"
#include "Storage.h"

namespace kiv::server::service {

// Runs a SELECT (inside a write unit, or on a connection of its own).
using RowReader =
    std::function<std::optional<storage::StorageError>(const sql::Statement&, storage::RowSink&)>;

struct NameCheck {
    std::optional<storage::StorageError> error;  // a read failed: nothing is known
    std::optional<QString> refusal;              // why the member may not take the name
};

// Whether the member with identity `memberId` (empty: a member being added) may take `name`.
NameCheck displayNameCheck(const RowReader& read, const QString& name, const QString& memberId);

// The rows that carry `name` as creator, dispatcher or sender and belong to no member now (their
// writer is not known, or no member has that identity), stamped with kReleasedWriter. Nothing is
// released while a member carries the name.
struct ReleaseOutcome {
    std::optional<storage::StorageError> error;
    QStringList carriers;  // login names of members who carry the name now: nothing was released
    QStringList keptFor;   // login names of members whose rows carry it: those rows stay theirs
    qint64 released = 0;   // rows released
};
ReleaseOutcome releaseDisplayName(storage::WriteTransaction& tx, const QString& name);

}  // namespace kiv::server::service
