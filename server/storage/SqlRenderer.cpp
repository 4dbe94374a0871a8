/*
 * Turns one checked statement tree into SQL text plus a list of UTF-8 parameters, in a single pass
 * that appends from left to right. The statement kind picks one of four builders, which share
 * helpers for table and column names, literals and the WHERE clause. Literals reach the output
 * through one helper that stores the value and writes its placeholder together, so the order of
 * the appends is also the order of the parameters. Candidate rows, when given, are put in front of
 * the statement's own condition, and a dialect may have the SELECT split into two branches that
 * test the names themselves.
 */
#include "SqlRenderer.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

// Good for one rendering: it keeps references to the statement and dialect, which must outlive it,
// and take() moves the finished output away.
class Renderer {
public:
    Renderer(const Statement& s, const SqlDialect& d, const CandidateRows* candidates)
        : mS(s), mD(d), mCandidates(candidates) {
        mOut.text.reserve(256);
    }

    RenderedSql take() {
        switch (mS.kind) {
            case StatementKind::Select:
                select();
                break;
            case StatementKind::Insert:
                insert();
                break;
            case StatementKind::Update:
                update();
                break;
            case StatementKind::Delete:
                remove();
                break;
        }
        return std::move(mOut);
    }

private:
    const Statement& mS;
    const SqlDialect& mD;
    // Null when no candidates apply; select() also clears it for a while to render a WHERE without
    // them.
    const CandidateRows* mCandidates;
    RenderedSql mOut;

    void add(const char* s) { mOut.text.append(s); }
    void add(const QByteArray& s) { mOut.text.append(s); }

    void table() { mOut.text.append(mS.table->quotedName); }
    // The special indices are tested before quotedColumns is indexed, and each counts only if the
    // table names such a column.
    void column(int c) {
        if (c == mS.table->identityIndex() && !mS.table->identityColumn.isEmpty()) {
            mOut.text.append('"' + mS.table->identityColumn + '"');
            return;
        }
        if (c == mS.table->disabledIndex() && !mS.table->disabledColumn.isEmpty()) {
            mOut.text.append('"' + mS.table->disabledColumn + '"');
            return;
        }
        if (c == mS.table->orderIndex() && !mS.table->orderColumn.isEmpty()) {
            mOut.text.append('"' + mS.table->orderColumn + '"');
            return;
        }
        mOut.text.append(mS.table->quotedColumns[c]);
    }

    void param(const QString& value) {
        // Stored before the number is written, so the list's size is the placeholder's own number:
        // the first literal becomes $1. Calls must therefore follow the order of the text.
        mOut.params.push_back(value.toUtf8());
        if (mD.numberedPlaceholders) {
            mOut.text.append('$');
            mOut.text.append(QByteArray::number(qulonglong(mOut.params.size())));
        } else {
            mOut.text.append('?');
        }
    }

    void condition(const Condition& c) {
        if (c.kind == Condition::Kind::Compare && c.column == mS.table->orderIndex() &&
            !mS.table->orderColumn.isEmpty()) {
            // The order of storing is a number (the parser lets only "> whole number" through).
            column(c.column);
            // The literal is bound as text; the cast makes the comparison numeric, where as text
            // "10" would sort before "9".
            add(">CAST(");
            param(c.literal);
            add(" AS BIGINT)");
            return;
        }
        if (c.kind == Condition::Kind::Compare) {
            column(c.column);
            switch (c.op) {
                case CompareOp::Equal:
                    add("=");
                    break;
                case CompareOp::NotEqual:
                    add("<>");
                    break;
                case CompareOp::Less:
                    add("<");
                    break;
                case CompareOp::LessEqual:
                    add("<=");
                    break;
                case CompareOp::Greater:
                    add(">");
                    break;
                case CompareOp::GreaterEqual:
                    add(">=");
                    break;
                case CompareOp::Like:
                    add(" LIKE ");
                    break;
            }
            param(c.literal);
            // A LIKE takes its own suffix in place of the comparison suffix, never both.
            add(c.op == CompareOp::Like ? mD.likeSuffix : mD.comparisonSuffix);
            return;
        }
        const char* joiner = c.kind == Condition::Kind::And ? " AND " : " OR ";
        // Each group gets its parentheses, even the outermost, so the tree's nesting survives
        // SQL's precedence, as in (a AND (b OR c)), and a prefix joined by AND binds to the whole
        // condition.
        add("(");
        for (size_t i = 0; i < c.operands.size(); ++i) {
            if (i > 0) add(joiner);
            condition(c.operands[i]);
        }
        add(")");
    }

    void where() {
        // Without a condition nothing is added, not even the candidates, so an UPDATE or DELETE
        // then covers the whole table.
        if (!mS.where) return;
        add(" WHERE ");
        if (mCandidates) candidates();
        condition(*mS.where);
    }

    // "key IN (rows of the sources) AND ": the statement's condition follows.
    void candidates() {
        add(mD.insertionOrder);
        // Opens two parentheses for the array form and one for IN; the closing text after the loop
        // must match.
        add(mD.candidateKeyArray ? " = ANY(ARRAY(" : " IN (");
        const QByteArray tableNumber = QByteArray::number(memberRowTableNumber(mS.table->id));
        for (size_t i = 0; i < mCandidates->sources.size(); ++i) {
            const CandidateSource& s = mCandidates->sources[i];
            // UNION ALL may yield a key twice, which does no harm in a membership test.
            if (i > 0) add(" UNION ALL ");
            if (s.kind == CandidateSource::Kind::MemberName) {
                // The keys the member row table files under the name for this table.
                add("SELECT rowkey FROM ");
                add(kMemberRowTable);
                add(" WHERE name=");
                param(s.value);
                add(" AND tbl=");
                // Written into the text and not bound: it depends on the table, not on the
                // statement's values, so the text still serves as a cache key.
                add(tableNumber);
            } else {
                equalKeys(s);
            }
        }
        add(mD.candidateKeyArray ? ")) AND " : ") AND ");
    }

    // "SELECT <key> FROM t WHERE col=?": the rows an equality source names.
    void equalKeys(const CandidateSource& s) {
        add("SELECT ");
        add(mD.insertionOrder);
        add(" FROM ");
        table();
        add(" WHERE ");
        column(s.column);
        add("=");
        param(s.value);
        add(mD.comparisonSuffix);
    }

    // "EXISTS (...) AND EXISTS (...)": every name is some member's display name.
    void namesKnown() {
        bool first = true;
        for (const QString& name : mCandidates->names()) {
            if (!first) add(" AND ");
            first = false;
            add("EXISTS (SELECT 1 FROM \"Login\" WHERE \"Remark\"=");
            param(name);
            add(mD.comparisonSuffix);
            add(")");
        }
    }

    void select() {
        add("SELECT ");
        // A negative selectColumn stands for the full column list.
        if (mS.selectColumn < 0)
            add(mS.table->quotedColumnList);
        else
            column(mS.selectColumn);
        if (mS.withIdentity && !mS.table->identityColumn.isEmpty()) {
            add(",\"");
            add(mS.table->identityColumn);
            add("\"");
        }
        if (mS.withOrder) {
            add(",\"");
            add(mS.table->orderColumn);
            add("\"");
        }
        add(" FROM ");
        // Needs a condition, since " AND " follows where() directly. Locking reads stay out
        // because PostgreSQL refuses FOR UPDATE on a UNION. With one name source, one name, one
        // literal and numbered placeholders, the first branch binds $1 (source), $2 (literal) and
        // $3 (name), the second $4 (literal) and $5 (name).
        if (mCandidates && mD.candidatesCheckNames && !mS.lockRows) {
            // (SELECT * FROM t WHERE key IN (...) AND (c) AND known UNION ALL SELECT * FROM t WHERE (c)
            // AND NOT (known)) AS t: the table's name for the result, so that the ORDER BY reads as ever.
            add("(SELECT * FROM ");
            table();
            where();
            add(" AND ");
            namesKnown();
            add(" UNION ALL SELECT * FROM ");
            table();
            const CandidateRows* candidates = mCandidates;
            // The second branch must read all rows, so where() may not see the candidates; they
            // are restored before namesKnown(), which dereferences them.
            mCandidates = nullptr;
            where();
            mCandidates = candidates;
            add(" AND NOT (");
            namesKnown();
            add(")) AS ");
            table();
        } else {
            table();
            where();
        }
        add(" ORDER BY ");
        for (const OrderTerm& t : mS.orderBy) {
            column(t.column);
            if (!mD.comparisonSuffix.isEmpty()) add(mD.comparisonSuffix);
            // The trailing comma is right even on the last term, since a tie-breaking column
            // always follows; with no terms, that column is the whole ordering.
            add(t.descending ? " DESC," : ",");
        }
        // The notice board's reads: ties in the order of storing, which the board's merge keeps too.
        if (mS.withOrder)
            column(mS.table->orderIndex());
        else
            add(mD.insertionOrder);
        if (mS.lockRows) add(mD.lockSuffix);
    }

    void insert() {
        add("INSERT INTO ");
        table();
        add("(");
        add(mS.table->quotedColumnList);
        // The author and identity tests here must match those in the VALUES part, in the same
        // order, or values would land in the wrong columns.
        if (mS.table->hasAuthor) {
            add(",\"");
            add(kAuthorColumn);
            add("\"");
        }
        if (!mS.table->identityColumn.isEmpty()) {
            add(",\"");
            add(mS.table->identityColumn);
            add("\"");
        }
        add(") VALUES(");
        for (qsizetype i = 0; i < mS.values.size(); ++i) {
            if (i > 0) add(",");
            param(mS.values[i]);
        }
        if (mS.table->hasAuthor) {
            add(",");
            param(mS.author);
        }
        if (!mS.table->identityColumn.isEmpty()) {
            add(",");
            param(mS.identity);
        }
        add(")");
    }

    void update() {
        add("UPDATE ");
        table();
        add(" SET ");
        for (size_t i = 0; i < mS.assignments.size(); ++i) {
            if (i > 0) add(",");
            column(mS.assignments[i].column);
            // This is an assignment, so it takes no comparison suffix. The SET parameters come
            // before those of the WHERE.
            add("=");
            param(mS.assignments[i].literal);
        }
        where();
    }

    void remove() {
        add("DELETE FROM ");
        table();
        where();
    }
};

}  // namespace

RenderedSql renderSql(const Statement& statement, const SqlDialect& dialect,
                      const CandidateRows* candidates) {
    return Renderer(statement, dialect, candidates).take();
}

}  // namespace kiv::server::storage
