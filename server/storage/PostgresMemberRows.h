#pragma once
// The member row table of a PostgreSQL database (MemberRows.h) and the triggers that keep it: which
// rows of Programe and Task hold which member's display name in their performer text, by their
// insertion sequence number. Every writer's statements keep it, in the writer's transaction.

#include <QStringList>
#include <optional>

#include "PostgresConnection.h"

namespace kiv::server::storage {

// The version of the table's layout, its trigger functions and triggers. A database whose table
// another version built has it built anew by `init`.
inline constexpr int kPostgresMemberRowVersion = 1;

// Whether the table holds what this version builds: it was built by this version and its triggers
// are all there and enabled (a write made while one was missing went unrecorded). Asked by `init`
// before it sets the triggers up again.
std::optional<bool> postgresMemberRowsCurrent(PostgresConnection& c, PgFailure* failure);
// Creates or replaces the table, its indexes, the trigger functions and the triggers; `init` runs
// these inside its schema transaction.
const QStringList& postgresMemberRowSchema();
// Fills the table anew from the rows and the members, and records the version that built it.
const QStringList& postgresMemberRowRebuild();

}  // namespace kiv::server::storage
