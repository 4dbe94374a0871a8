/*
 * Carries a changed display name through the Programe and Task tables inside the caller's write
 * transaction. rewriteDisplayName names the columns of each table and the form in which each holds
 * a name; rewriteTable selects the rows that may contain the old name, works out the new values in
 * memory and updates row by row. The first storage error ends the work and is returned, so the
 * caller has to roll back what was already written.
 */
#include "NameRewrite.h"

#include <vector>

#include "DataRules.h"
#include "StoredRowCollector.h"

namespace kiv::server::service {

using namespace kiv::server::sql;

namespace {

// `column LIKE '%<text>%'`: the rows whose column holds the text, and perhaps a few more (a "%" or
// "_" in a name matches more than itself); each row is looked at element by element afterwards.
Condition holds(int column, const QString& text) {
    return Condition::compare(column, CompareOp::Like, u'%' + text + u'%');
}

Condition either(std::vector<Condition> parts) {
    Condition c;
    c.kind = Condition::Kind::Or;
    c.operands = std::move(parts);
    return c;
}

// The kind decides both how rows are searched (equality for Person, LIKE for the others) and which
// function renames the value.
struct NameColumn {
    int column;
    enum class Kind { Person, List, NodeAuthors, Reader } kind;
};

QString renamed(const NameColumn& c, const QString& value, const QString& from, const QString& to) {
    switch (c.kind) {
        case NameColumn::Kind::Person:
        case NameColumn::Kind::List:
            return renamedInList(value, from, to);
        case NameColumn::Kind::NodeAuthors:
            return renamedNodeAuthors(value, from, to);
        case NameColumn::Kind::Reader:
            return renamedReader(value, from, to);
    }
    return value;
}

std::optional<storage::StorageError> rewriteTable(storage::WriteTransaction& tx, TableId table,
                                                  const std::vector<NameColumn>& columns, const QString& from,
                                                  const QString& to, const QString& memberId,
                                                  qint64* rowsChanged) {
    const TableDef& t = tableDef(table);
    std::vector<Condition> found;
    for (const NameColumn& c : columns)
        found.push_back(c.kind == NameColumn::Kind::Person ? equal(c.column, from) : holds(c.column, from));
    Statement query;
    query.kind = StatementKind::Select;
    query.table = &t;
    query.where = either(std::move(found));
    // The rows are locked as they are read, because the updates below are worked out from these
    // values.
    query.lockRows = true;
    query.withIdentity = true;
    std::vector<StoredRow> rows;
    RowCollector collector(&rows);
    if (auto error = tx.select(query, collector)) return error;
    // The row's writer decides only about Person columns; names in lists, nodes and receipts
    // change whoever wrote the row.
    const int writerAt = t.identityIndex();
    for (const StoredRow& row : rows) {
        const QString writer = row.value(writerAt);
        Statement update;
        update.kind = StatementKind::Update;
        update.table = &t;
        // The key is matched by its values as read, so the row is still found when the update
        // itself changes a key column, as with a task's dispatcher.
        Condition where = equal(t.keyColumns.front(), row.value(t.keyColumns.front()));
        for (qsizetype k = 1; k < t.keyColumns.size(); ++k)
            where = Condition::both(std::move(where), equal(t.keyColumns[k], row.value(t.keyColumns[k])));
        for (const NameColumn& c : columns) {
            // Another member's rows keep their creator or dispatcher.
            if (c.kind == NameColumn::Kind::Person && !writer.isEmpty() && writer != memberId &&
                writer != QLatin1StringView(kReleasedWriter))
                continue;
            const QString before = row.value(c.column);
            const QString after = renamed(c, before, from, to);
            if (after == before) continue;
            update.assignments.push_back(Assignment{c.column, after, 0});
            // The old value joins the condition, so the update touches the row only while the
            // column still holds what was read. Key columns are in the condition already.
            if (!t.keyColumns.contains(c.column))
                where = Condition::both(std::move(where), equal(c.column, before));
        }
        // LIKE also finds names inside longer ones: for "Ann", a row with the performers
        // "Joann|Bob" is selected but has nothing to change.
        if (update.assignments.empty()) continue;
        update.where = std::move(where);
        qint64 changed = 0;
        if (auto error = tx.execute(update, &changed)) return error;
        *rowsChanged += changed;
    }
    return std::nullopt;
}

}  // namespace

// Whole elements are compared: with "Ann" becoming "Eve", "Ann|Bob|Anna" gives "Eve|Bob|Anna".
// Empty elements survive the split and join.
QString renamedInList(const QString& list, const QString& from, const QString& to) {
    QStringList elements = list.split(u'|');
    for (QString& e : elements)
        if (e == from) e = to;
    return elements.join(u'|');
}

QString renamedNodeAuthors(const QString& nodes, const QString& from, const QString& to) {
    static const QString marker = QStringLiteral("---");
    QStringList entries = nodes.split(u'|');
    for (QString& e : entries) {
        // The last marker counts, as the node's text may contain "---" too: in "a---b---Ann" only
        // "Ann" is compared. A node without a marker stays as it is.
        const qsizetype at = e.lastIndexOf(marker);
        if (at >= 0 && e.mid(at + marker.size()) == from) e = e.left(at + marker.size()) + to;
    }
    return entries.join(u'|');
}

QString renamedReader(const QString& readTime, const QString& from, const QString& to) {
    const qsizetype at = readTime.indexOf(QLatin1StringView("--"));
    // A value with no "--", or with nothing before it, is no receipt and comes back unchanged.
    if (at <= 0 || readTime.mid(at + 2) != from) return readTime;
    return readTime.left(at + 2) + to;
}

std::optional<storage::StorageError> rewriteDisplayName(storage::WriteTransaction& tx, const QString& from,
                                                        const QString& to, const QString& memberId,
                                                        qint64* rowsChanged) {
    *rowsChanged = 0;
    // An empty old name must stop here: its LIKE pattern would be "%%", and every empty list
    // element would be taken for the name.
    if (from.isEmpty() || from == to) return std::nullopt;
    using K = NameColumn::Kind;
    if (auto error =
            rewriteTable(tx, TableId::Programe,
                         {{kProDemander, K::Person}, {kProPerformer, K::List}, {kProList, K::NodeAuthors}},
                         from, to, memberId, rowsChanged))
        return error;
    // Adds to the count from Programe, which is why rewriteTable never resets it.
    return rewriteTable(tx, TableId::Task,
                        {{kTaskDemander, K::Person},
                         {kTaskPerformer, K::List},
                         {kTaskCCList, K::List},
                         {kTaskReadTime, K::Reader}},
                        from, to, memberId, rowsChanged);
}

}  // namespace kiv::server::service
