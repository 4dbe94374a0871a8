#pragma once
// The member lists and the reminder queries look for a member's display name inside the performer
// texts (`ProPerformer like '%name%'`), which no ordinary index can serve, so each of them would scan
// the whole table. The database keeps, beside the tables, which rows' performer texts contain which
// member's display name (the member row table, maintained by triggers on every write to the tables
// and on every change of a display name, by any process). A SELECT whose condition is bounded by such
// searches and by equalities on indexed columns is run on the candidate rows only:
//
//   WHERE <row key> IN (<rows whose performer text holds the name> UNION ALL <rows with col = value>)
//     AND (<the statement's own condition>)
//
// The candidates are a superset of the matching rows and the statement's own condition still decides,
// so the answer is the one the scan gives, row for row and in the same order.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "Statement.h"

namespace kiv::server::storage {

// Where the candidate rows of one statement come from.
struct CandidateSource {
    enum class Kind { MemberName, Equal };
    Kind kind = Kind::MemberName;
    int column = -1;  // the performer column searched, or the indexed column compared
    QString value;    // the display name (the pattern without its '%'s), or the compared value
};

struct CandidateRows {
    std::vector<CandidateSource> sources;  // union; at least one is a MemberName
    // The display names the plan relies on: it holds only when each is some member's display name.
    std::vector<QString> names() const;
};

// The performer column of the table whose texts the member row table covers, or -1.
int memberRowColumn(sql::TableId table);
// The number under which the member row table files the rows of `table`'s performer column.
int memberRowTableNumber(sql::TableId table);

// The candidate rows of a SELECT, or none when its condition is not bounded that way.
std::optional<CandidateRows> candidateRows(const sql::Statement& statement);

}  // namespace kiv::server::storage
