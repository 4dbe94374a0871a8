/*
 * Builds WHERE conditions and answers which columns a parsed statement returns or mentions.
 * Conditions hold their operands by value, so joining two moves whole subtrees. Columns are
 * indexes into `table`, which must be set before the result columns are asked for.
 */
#include "Statement.h"

namespace kiv::server::sql {

Condition Condition::compare(int column, CompareOp op, QString literal, qsizetype offset) {
    Condition c;
    c.kind = Kind::Compare;
    c.column = column;
    c.op = op;
    c.literal = std::move(literal);
    c.offset = offset;
    return c;
}

Condition Condition::both(Condition a, Condition b) {
    Condition c;
    c.kind = Kind::And;
    // An AND operand hands over its own operands, while an OR stays whole: (x AND y) AND z becomes
    // one node of three. One level is enough for operands that were themselves built here.
    for (Condition* part : {&a, &b}) {
        if (part->kind == Kind::And) {
            for (Condition& inner : part->operands) c.operands.push_back(std::move(inner));
        } else {
            c.operands.push_back(std::move(*part));
        }
    }
    return c;
}

QList<int> Statement::resultColumns() const {
    QList<int> columns;
    if (selectColumn >= 0) {
        columns.append(selectColumn);
    } else {
        for (int i = 0; i < table->columns.size(); ++i) columns.append(i);
    }
    return columns;
}

QList<QByteArray> Statement::resultColumnNames() const {
    if (selectColumn < 0) return table->columnsUtf8;  // shared, not copied
    return {table->columnsUtf8[selectColumn]};
}

bool Statement::refersTo(int column) const {
    // Neither the selected column nor an assignment counts here.
    bool found = false;
    if (where) where->forEachComparison([&](const Condition& c) { found = found || c.column == column; });
    for (const OrderTerm& t : orderBy) found = found || t.column == column;
    return found;
}

const char* statementKindName(StatementKind kind) {
    switch (kind) {
        case StatementKind::Select:
            return "SELECT";
        case StatementKind::Insert:
            return "INSERT";
        case StatementKind::Update:
            return "UPDATE";
        case StatementKind::Delete:
            return "DELETE";
    }
    return "statement";
}

}  // namespace kiv::server::sql
