#pragma once
// The member row table of a SQLite file (MemberRows.h) and the triggers that keep it: which rows of
// Programe and Task hold which member's display name in their performer text. The triggers live in
// the file, so every connection's writes keep the table, the server's and any other process's, each
// in the transaction of its write.

#include <QByteArray>
#include <QStringList>

namespace kiv::server::storage {

// The version of the table's layout and of its triggers. A file whose table another version built
// has it dropped and built anew by `init`.
inline constexpr int kSqliteMemberRowVersion = 1;

// Drops the table, its record and the triggers (of any version), before the schema is set up anew.
const QStringList& sqliteMemberRowDrop();
// Creates the table, its index, its record and the triggers when missing.
const QStringList& sqliteMemberRowSchema();
// Fills the table anew from the rows and the members (after the schema; also repairs it), and
// records the version and the file's schema cookie it was built under.
const QStringList& sqliteMemberRowRebuild();
// One row, 1 when the table was built by this version under the file's present schema, else 0. The
// schema cookie moves with every change of the schema and with a VACUUM (which may renumber the
// rows the table points to), so a table it does not match may be stale and is read by no one.
const QByteArray& sqliteMemberRowsCurrent();

}  // namespace kiv::server::storage
