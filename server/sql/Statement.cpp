/*
 * Builds condition trees and answers questions about a parsed statement: which columns its result
 * has, whether its conditions or ordering touch a column, and whether it is the notice board's
 * read. The board checks match the tree's shape, so they depend on how its conditions are nested.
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

// Takes over the operands of a side that is already an And, in order, so And[x, y] with z becomes
// And[x, y, z]. An Or stays whole as one operand, since splicing it in would change its meaning.
Condition Condition::both(Condition a, Condition b) {
    Condition c;
    c.kind = Kind::And;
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
    // Tested first because the order column lies outside columnsUtf8. resultColumns() does not
    // list it either, so for a '*' read the names outnumber the indices by one.
    if (withOrder) return table->columnsUtf8 + QList<QByteArray>{table->orderColumn};
    if (selectColumn < 0) return table->columnsUtf8;  // shared, not copied
    return {table->columnsUtf8[selectColumn]};
}

namespace {

bool isCreateTimeFrom(const Condition& c, const TableDef& t) {
    return c.kind == Condition::Kind::Compare && c.op == CompareOp::GreaterEqual &&
           c.column == t.columnIndex(u"CreateTime");
}

// On Notice the number is 4 + 1 = 5. Login's disabled flag is numbered by the same formula, so the
// table must be checked before this is called.
bool isOrderAfter(const Condition& c, const TableDef& t) {
    return c.kind == Condition::Kind::Compare && c.op == CompareOp::Greater && c.column == t.orderIndex();
}

}  // namespace

bool isNoticeBoardRead(const Statement& s) {
    if (s.kind != StatementKind::Select || !s.table || s.table->id != TableId::Notice ||
        s.selectColumn >= 0 || !s.where)
        return false;
    const Condition& w = *s.where;
    if (isCreateTimeFrom(w, *s.table)) return true;
    if (w.kind != Condition::Kind::And || w.operands.size() != 2) return false;
    const Condition& a = w.operands[0];
    const Condition& b = w.operands[1];
    return (isCreateTimeFrom(a, *s.table) && isOrderAfter(b, *s.table)) ||
           (isOrderAfter(a, *s.table) && isCreateTimeFrom(b, *s.table));
}

std::optional<qint64> noticesAfter(const Statement& s) {
    if (!isNoticeBoardRead(s) || s.where->kind != Condition::Kind::And) return std::nullopt;
    for (const Condition& c : s.where->operands)
        if (isOrderAfter(c, *s.table)) return c.literal.toLongLong();
    return std::nullopt;
}

bool Statement::refersTo(int column) const {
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
