#pragma once
// The tree of one parsed statement. Table and columns are resolved against the schema; literals hold
// their values (quotes removed). The storage renders the tree as parameterised SQL, every literal a
// bound parameter.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "Schema.h"

namespace kiv::server::sql {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like };

struct Condition {
    enum class Kind { Compare, And, Or };
    Kind kind = Kind::Compare;

    // Compare: column op literal. `offset` is where the column name stands in the statement.
    int column = -1;
    CompareOp op = CompareOp::Equal;
    QString literal;
    qsizetype offset = 0;

    // And / Or: two or more operands.
    std::vector<Condition> operands;

    static Condition compare(int column, CompareOp op, QString literal, qsizetype offset = 0);
    // `a AND b`, flattening nested ANDs.
    static Condition both(Condition a, Condition b);

    // Calls f(comparison) for every comparison in the tree.
    template <class F>
    void forEachComparison(F&& f) const {
        if (kind == Kind::Compare) {
            f(*this);
            return;
        }
        for (const Condition& c : operands) c.forEachComparison(f);
    }
};

enum class StatementKind { Select, Insert, Update, Delete };

struct Assignment {
    int column = -1;
    QString literal;
    qsizetype offset = 0;  // of the column name
};

struct OrderTerm {
    int column = -1;
    bool descending = false;
    qsizetype offset = 0;  // of the column name
};

struct Statement {
    StatementKind kind = StatementKind::Select;
    const TableDef* table = nullptr;
    qsizetype offset = 0;                 // of the first keyword
    qsizetype tableOffset = 0;            // of the table name
    int selectColumn = -1;                // Select: the one column asked for, or -1 for '*'
    QStringList values;                   // Insert: one per column, in table order
    std::vector<Assignment> assignments;  // Update
    std::optional<Condition> where;       // Select, Update, Delete
    std::vector<OrderTerm> orderBy;       // Select
    // Select inside a write unit: lock the rows found until the unit ends. Set by the server only.
    bool lockRows = false;
    // Insert into a table with an author column: the writer's login name. Set by the server only;
    // no statement text can name that column.
    QString author;
    // Insert into a table with an identity column (TableDef::identityColumn): the new member's
    // identity on Login, the writer's elsewhere. Set by the server only.
    QString identity;
    // Select inside the server: each row ends with the table's identity column, after the columns
    // asked for. Set by the server only.
    bool withIdentity = false;
    // Select: the notice board's read (isNoticeBoardRead): each row ends with the notice's order of
    // storing, answered as a column of that name after the table's own, and ties in the ORDER BY
    // come in that order.
    bool withOrder = false;

    // Select: the columns of the result, in order.
    QList<int> resultColumns() const;
    QList<QByteArray> resultColumnNames() const;  // UTF-8
    // True when the WHERE clause or the ORDER BY names the column.
    bool refersTo(int column) const;
};

// Whether `s` is the notice board's read: every column of Notice whose condition is
// `CreateTime >= '…'`, alone (the whole board of the last days) or with `kiv_seq > '…'` (the notices
// stored after the last one the board holds: noticesAfter). Its rows carry their order of storing.
bool isNoticeBoardRead(const Statement& s);
// The board read's `kiv_seq > 'n'`: n, or nullopt when it reads the whole board.
std::optional<qint64> noticesAfter(const Statement& s);

const char* statementKindName(StatementKind kind);

}  // namespace kiv::server::sql
