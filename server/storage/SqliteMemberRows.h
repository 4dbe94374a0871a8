#pragma once
// The member row table of a SQLite file (MemberRows.h) and the triggers that keep it: which rows of
// Programe and Task hold which member's display name in their performer text. The triggers live in
// the file, so every connection's writes keep the table, the server's and any other process's, each
// in the transaction of its write.

#include <QStringList>

namespace kiv::server::storage {

// Creates the table, its index and the triggers when missing; `init` runs these, then the rebuild.
const QStringList& sqliteMemberRowSchema();
// Fills the table anew from the rows and the members (after the schema; also repairs it).
const QStringList& sqliteMemberRowRebuild();

}  // namespace kiv::server::storage
