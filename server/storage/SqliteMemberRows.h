#pragma once
// The member rows of a SQLite file (MemberRows.h) and the triggers that keep them. For each of
// Programe and Task a copy table holds, under each member's display name, a copy of every row whose
// performer text holds that name or whose demander is that name: the row's key, the columns the
// lists and reminders test, and the whole row encoded as a reply carries it (SqliteCborRow.h),
// clustered by the name and then by the completion time, newest first. A member's list is then one
// short range, read in its own order and answered by copying each row's bytes, where reading the
// rows themselves by key would take a page of the table for each row. The triggers live in the file,
// so every connection's writes keep the copies, the server's and any other process's, each in the
// transaction of its write.

#include <QByteArray>
#include <QStringList>

#include "Schema.h"

namespace kiv::server::storage {

// The version of the tables' layout and of their triggers. A file whose tables another version built
// has them dropped and built anew by `init`. (Version 1 kept only the keys of the rows; version 2
// copied no rows for their demander; version 3 had an index of the copies by row; version 4 wrote
// the kept columns too when it updated copies in place; version 5 kept all columns and no encoded rows.)
inline constexpr int kSqliteMemberRowVersion = 6;

// The copy table of Programe or Task: name, rowkey, the columns the member lists and reminders test
// and sort by (performer, demander, completion time and flag) under their own names, then `wire`,
// the whole row encoded (SqliteCborRow.h); nullptr for other tables.
const char* sqliteMemberCopyTable(sql::TableId table);
// Whether the copies keep the column (an index into the table's columns) of their own.
bool sqliteMemberCopyKeeps(sql::TableId table, int column);
// The SQL expression that encodes a row of Programe or Task, read in the table itself, as `wire`
// holds it.
const QByteArray& sqliteMemberCopyWire(sql::TableId table);
// The column (an index into the table's columns) whose value, when it is a member's display name,
// files the row under that name as well: the demander.
int sqliteMemberCopyDemander(sql::TableId table);

// Drops the tables, their record and the triggers (of any version), before the schema is set up anew.
const QStringList& sqliteMemberRowDrop();
// Creates the tables, their record and the triggers when missing.
const QStringList& sqliteMemberRowSchema();
// Fills the tables anew from the rows and the members (after the schema; also repairs it), and
// records the version and the file's schema cookie it was built under.
const QStringList& sqliteMemberRowRebuild();
// One row, 1 when the tables were built by this version under the file's present schema, else 0. The
// schema cookie moves with every change of the schema and with a VACUUM (which may renumber the
// rows the table points to), so a table it does not match may be stale and is read by no one.
const QByteArray& sqliteMemberRowsCurrent();

}  // namespace kiv::server::storage
