#pragma once
// The member row table of a SQLite file (MemberRows.h) and the triggers that keep it: which rows of
// Programe and Task hold which member's display name in their performer text, as keys only (the
// name, the table's number, the row's rowid). A member's list reads the name's keys from the table's
// primary key and then its rows by rowid, so it costs in proportion to the member's rows. The
// triggers live in the file, so every connection's writes keep the table, the server's and any other
// process's, each in the transaction of its write.

#include <QByteArray>
#include <QStringList>

namespace kiv::server::storage {

// The version of the table's layout and of its triggers. A file whose table another version built
// has it dropped and built anew by `init`. (Versions 2 to 6 kept copies of the rows under each name
// instead of their keys, in kiv_member_programe and kiv_member_task, the last ones with each row
// encoded for the reply and a table of bytes, kiv_cbor_byte, to encode them with.)
inline constexpr int kSqliteMemberRowVersion = 7;

// Drops the table, its record and the triggers, of this version and of any earlier one, before the
// schema is set up anew.
const QStringList& sqliteMemberRowDrop();
// Creates the table, its record and the triggers when missing.
const QStringList& sqliteMemberRowSchema();
// Fills the table anew from the rows and the members (after the schema; also repairs it), and
// records the version and the file's schema cookie it was built under.
const QStringList& sqliteMemberRowRebuild();
// One row, 1 when the table was built by this version under the file's present schema, else 0. The
// schema cookie moves with every change of the schema and with a VACUUM (which may renumber the
// rows the table points to), so a table it does not match may be stale and is read by no one.
const QByteArray& sqliteMemberRowsCurrent();

}  // namespace kiv::server::storage
