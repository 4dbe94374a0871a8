/*
 * Measures the literals of a resolved statement and reports the first one that is too long.
 * Written values are held to their column's limit, LIKE patterns to one shared limit; other
 * comparison literals are not measured.
 */
#include "TextBounds.h"

namespace kiv::server::sql {

namespace {

SqlError tooLarge(qsizetype offset, const QString& reason) {
    SqlError e;
    e.code = protocol::ErrorCode::TooLarge;
    e.offset = offset;
    e.reason = reason;
    return e;
}

std::optional<SqlError> checkValue(const Statement& s, int column, const QString& value, qsizetype offset) {
    const qsizetype max = maxTextLength(s.table->id, column);
    // A value exactly as long as the limit passes.
    if (value.size() <= max) return std::nullopt;
    return tooLarge(
        offset, QStringLiteral("the value for %1.%2 has %3 characters; the server stores at most %4 there")
                    .arg(s.table->name, s.table->columns[column])
                    .arg(value.size())
                    .arg(max));
}

}  // namespace

std::optional<SqlError> checkTextBounds(const Statement& s) {
    // Position in `values` is the column index. The values carry no offsets of their own, so the
    // error points at the table name.
    if (s.kind == StatementKind::Insert)
        for (int c = 0; c < s.values.size(); ++c)
            if (auto e = checkValue(s, c, s.values[c], s.tableOffset)) return e;
    for (const Assignment& a : s.assignments)
        if (auto e = checkValue(s, a.column, a.literal, a.offset)) return e;
    std::optional<SqlError> found;
    if (s.where)
        s.where->forEachComparison([&](const Condition& c) {
            // The walk over the tree cannot be stopped, so once an error is found the remaining
            // comparisons are skipped and the first one is kept.
            if (found || c.op != CompareOp::Like || c.literal.size() <= kMaxLikePattern) return;
            found = tooLarge(
                c.offset,
                QStringLiteral("the LIKE pattern for %1.%2 has %3 characters; the server takes at most %4")
                    .arg(s.table->name, s.table->columns[c.column])
                    .arg(c.literal.size())
                    .arg(kMaxLikePattern));
        });
    return found;
}

}  // namespace kiv::server::sql
