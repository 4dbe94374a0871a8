#pragma once
// The member row table of a PostgreSQL database (MemberRows.h) and the triggers that keep it: which
// rows of Programe and Task hold which member's display name in their performer text, by their
// insertion sequence number. Every writer's statements keep it, in the writer's transaction.

#include <QStringList>

namespace kiv::server::storage {

// Creates or replaces the table, its indexes, the trigger functions and the triggers, then fills
// the table anew from the rows and the members; `init` runs these inside its schema transaction.
const QStringList& postgresMemberRowSchema();

}  // namespace kiv::server::storage
