#pragma once
// Renders a checked statement tree as backend SQL with one placeholder per literal. The shape of the
// text depends only on the statement's structure, never on its values, so it doubles as the key of
// the prepared statement cache.

#include <QByteArray>
#include <vector>

#include "MemberRows.h"
#include "Statement.h"

namespace kiv::server::storage {

struct SqlDialect {
    bool numberedPlaceholders = false;  // "$1, $2 ..." instead of "?"
    QByteArray insertionOrder;          // expression that orders rows as they were inserted ("rowid")
    QByteArray comparisonSuffix;        // appended to every comparison (a collation, for instance)
    QByteArray likeSuffix;              // appended to every LIKE (an ESCAPE clause, for instance)
    QByteArray lockSuffix;              // appended to a SELECT that locks its rows (" FOR UPDATE")
    // With candidate rows, the statement itself asks whether the names are members' display names:
    // the candidate rows when they are, all rows when not, each a branch of one UNION ALL whose
    // condition on the names the planner decides once (PostgreSQL: one-time filters). Otherwise the
    // caller has asked and renders candidates only when they are.
    bool candidatesCheckNames = false;
    // The candidate keys as "key = ANY(ARRAY(...))" in place of "key IN (...)": PostgreSQL then
    // takes the keys first and looks each row up by its index. With IN it weighs the subquery as a
    // join, takes its guess at the LIKE's share of the rows for the table's side, and scans the whole
    // table into a hash join as soon as that guess is a few hundred rows.
    bool candidateKeyArray = false;
    // The member rows as copies of the rows under each name (SQLite: SqliteMemberRows.h), or nullptr
    // for a table of keys (kMemberRowTable). A SELECT * bounded by one name then reads the name's
    // copies, in the order of their key where it is the statement's. The rows whose demander column
    // (memberCopyDemander) is the name are among its copies too.
    const char* (*memberCopyTable)(sql::TableId table) = nullptr;
    int (*memberCopyDemander)(sql::TableId table) = nullptr;
    // The copies answer with their `wire` column, each row encoded as a reply carries it; this is
    // the expression that encodes a row read in the table itself the same way.
    const QByteArray& (*memberCopyWire)(sql::TableId table) = nullptr;
    // Whether the copies keep a column of their own; a statement that tests or sorts by any other
    // reads the rows themselves, by the keys of the copies.
    bool (*memberCopyKeeps)(sql::TableId table, int column) = nullptr;
};

struct RenderedSql {
    QByteArray text;
    std::vector<QByteArray> params;  // UTF-8, in placeholder order
    // Each row's first so many columns are the answer (the rest order it); -1: all of them.
    int resultColumns = -1;
    // When above 0: the answer is the first column alone, each row's cells encoded in it (a CBOR
    // array of this many texts, SqliteCborRow.h).
    int encodedColumns = 0;
    // When not empty, the text leaves the rows in no particular order and the answer's is that of
    // each row's last column, its key: the caller sorts them (KeyOrderedRows.h), or appends this
    // clause to have the engine do it.
    QByteArray keyOrderClause = {};
};

// The name of the member row table of keys (MemberRows.h) and of its columns: a display name, the
// table's number, and the row's key (the insertion order expression of the dialect).
inline constexpr const char* kMemberRowTable = "kiv_member_rows";

// With `candidates`, a SELECT reads only the candidate rows (MemberRows.h), under its own condition.
RenderedSql renderSql(const sql::Statement& statement, const SqlDialect& dialect,
                      const CandidateRows* candidates = nullptr);

}  // namespace kiv::server::storage
