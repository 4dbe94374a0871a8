#pragma once
// Notice's order of storing (Schema.h, kNoticeOrderColumn): each new notice gets a whole number
// higher than that of every notice committed before it, so a reader that has seen the notices up to
// n never later meets a committed notice at or below n. The notice board then reads only what was
// stored after the last notice it holds (isNoticeBoardRead in Statement.h).
//
// The numbers are the database's, given by triggers, so every writer's notices get one (the server's,
// `kivserver migrate`'s, an administrator's shell). A one-row table keeps the last number given and
// the number at which notices were last removed:
//
//   kiv_notice_order(last, removed)
//
// - A notice inserted without a number (every INSERT the server renders leaves it 0) takes last + 1.
//   A notice that comes with one (`migrate` carries them) keeps it, and `last` moves past it.
// - SQLite has a single writer, so the numbers follow the commits (group commit puts several units
//   in one transaction, each numbered in turn, all visible at once). On PostgreSQL the number is
//   taken by updating the one row, whose lock is held until the transaction ends: notice writers
//   take turns from their insert to their commit, and a later number never commits before an
//   earlier one.
// - Removing notices (`kivserver notice prune-future`, or anyone's DELETE) sets removed and last to
//   last + 1 in the same transaction, and gives the newest notice left that number. A board that
//   holds notices up to n < removed may hold a notice that is gone: its read of the notices after n
//   is refused (NoticesRemoved) and it reads the whole board again. That read finds the renumbered
//   notice (when it is still in the board's days), so the board's reads of what is new go on from
//   there; a board could not hold that notice under its new number before, so no board meets it twice.
//
// Schema version 6 adds the column, numbers the stored notices in their stored order (SQLite's rowid,
// PostgreSQL's insertion sequence) and sets up the table and the triggers.

#include <QString>
#include <QStringList>

namespace kiv::server::storage {

inline constexpr const char* kNoticeOrderTable = "kiv_notice_order";

// The SQL type of the order column in each backend (the other hidden columns are text).
inline constexpr const char* kSqliteNoticeOrderType = "INTEGER NOT NULL DEFAULT 0";
inline constexpr const char* kPostgresNoticeOrderType = "bigint NOT NULL DEFAULT 0";

// The steps that set it up, run in the schema transaction after the column exists; each may run
// again on a database that has it.
QStringList sqliteNoticeOrderSchema();
QStringList postgresNoticeOrderSchema();

// The number at which notices were last removed (0: never).
inline constexpr const char* kNoticesRemovedQuery = "SELECT removed FROM kiv_notice_order";

}  // namespace kiv::server::storage
