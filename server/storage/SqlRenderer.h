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
};

struct RenderedSql {
    QByteArray text;
    std::vector<QByteArray> params;  // UTF-8, in placeholder order
};

// The name of the member row table (MemberRows.h) and of its columns: a display name, the table's
// number (memberRowTableNumber), and the row's key (the insertion order expression of the dialect).
inline constexpr const char* kMemberRowTable = "kiv_member_rows";

// With `candidates`, a SELECT reads only the candidate rows (MemberRows.h), under its own condition.
RenderedSql renderSql(const sql::Statement& statement, const SqlDialect& dialect,
                      const CandidateRows* candidates = nullptr);

}  // namespace kiv::server::storage
