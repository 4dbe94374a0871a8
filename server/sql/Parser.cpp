/*
 * Turns the text of one statement into a Statement tree, or into an SqlError that says where and
 * why it was refused. parseStatement() checks the length and runs a recursive-descent Parser that
 * looks one token ahead. The leading keyword picks the rule for the whole statement, and
 * conditions go down through condition(), term() and factor(). Names are resolved to column
 * indexes while parsing, so a rule must know its table before it can resolve a column. A refusal
 * at any depth is thrown and ends the parse, so no half-built tree is handed out.
 */
#include "Parser.h"

#include <QRegularExpression>

#include "Token.h"

namespace kiv::server::sql {

using protocol::ErrorCode;

namespace {

// Thrown inside the parser only, to unwind from deep in the grammar; parseStatement() catches it.
struct Refusal {
    SqlError error;
};

QString illegalReason(IllegalKind kind) {
    switch (kind) {
        case IllegalKind::Semicolon:
            return QStringLiteral("only one statement is allowed, without \";\"");
        case IllegalKind::Comment:
            return QStringLiteral("comments are not allowed");
        case IllegalKind::UnterminatedText:
            return QStringLiteral("unterminated text literal");
        case IllegalKind::QuotedName:
            return QStringLiteral("quoted names are not allowed");
        case IllegalKind::Number:
            return QStringLiteral("values must be written as quoted text");
        case IllegalKind::Other:
        case IllegalKind::None:
            break;
    }
    return QStringLiteral("unexpected character");
}

class Parser {
public:
    // Loads the first token, so that each rule can look at mTok straight away.
    explicit Parser(QStringView sql) : mSql(sql) { advance(); }

    Statement statement() {
        Statement s;
        const qsizetype start = mTok.offset;
        // The keyword counts only for a word token; anything else is mapped to None and lands in
        // the default case.
        switch (mTok.kind == TokenKind::Word ? mTok.keyword : Keyword::None) {
            case Keyword::Select:
                s = select();
                break;
            case Keyword::Insert:
                s = insert();
                break;
            case Keyword::Update:
                s = update();
                break;
            case Keyword::Delete:
                s = remove();
                break;
            default:
                if (mTok.kind == TokenKind::End) fail(QStringLiteral("empty statement"));
                fail(QStringLiteral("only SELECT, INSERT, UPDATE and DELETE statements are allowed"));
        }
        // Each rule stops at the first token it has no use for, so leftovers such as a second
        // statement are caught here.
        if (mTok.kind != TokenKind::End)
            fail(QStringLiteral("unexpected text after the end of the statement"));
        // Set last, because the rules return a Statement of their own that replaces s.
        s.offset = start;
        return s;
    }

private:
    // A view, not a copy: the caller's text must outlive the parser, as tokens are cut out of it
    // by offset.
    QStringView mSql;
    // The first token not yet consumed.
    Token mTok;
    // Parentheses open at this point; it falls again when one closes, unlike mComparisons, which
    // counts over the whole statement.
    int mDepth = 0;
    int mComparisons = 0;
    // True only while select() reads its WHERE, the one place where column() accepts the hidden
    // order column.
    bool mOrderNameable = false;

    void advance() { mTok = nextToken(mSql, mTok.offset + mTok.length); }

    bool atKeyword(Keyword k) const { return mTok.kind == TokenKind::Word && mTok.keyword == k; }

    // An illegal token gives its own reason in place of the one passed in, so a stray ";" is
    // reported as such wherever the grammar trips over it. The quoted text is cut at 40
    // characters: a token of 41 shows 40 and "...". At the end of the text there is nothing to
    // quote and near stays empty.
    [[noreturn]] void failAt(const Token& at, ErrorCode code, const QString& reason) {
        SqlError e;
        e.code = code;
        e.offset = at.offset;
        e.reason = at.kind == TokenKind::Illegal ? illegalReason(at.illegal) : reason;
        if (at.kind != TokenKind::End) {
            QString near = at.text(mSql).left(40).toString();
            if (at.length > 40) near += QStringLiteral("...");
            e.near = near;
        }
        throw Refusal{e};
    }
    [[noreturn]] void fail(const QString& reason) { failAt(mTok, ErrorCode::SqlSyntax, reason); }

    void expectKeyword(Keyword k, const char* name) {
        if (!atKeyword(k)) fail(QStringLiteral("expected %1").arg(QLatin1StringView(name)));
        advance();
    }

    void expect(TokenKind kind, const char* what) {
        if (mTok.kind != kind) fail(QStringLiteral("expected %1").arg(QLatin1StringView(what)));
        advance();
    }

    // A name that is not a keyword.
    Token name(const char* what) {
        // Keywords are refused as names, so `UPDATE SET ...` fails with "expected a table name"
        // instead of looking up a table called SET.
        if (mTok.kind != TokenKind::Word || mTok.keyword != Keyword::None)
            fail(QStringLiteral("expected %1").arg(QLatin1StringView(what)));
        // Copied first, because advance() overwrites mTok.
        const Token t = mTok;
        advance();
        return t;
    }

    const TableDef* table(Statement& s) {
        const Token t = name("a table name");
        // Kept for later refusals that concern the table as a whole, such as a DELETE on Notice.
        s.tableOffset = t.offset;
        const TableDef* def = findTable(t.text(mSql));
        if (!def) failAt(t, ErrorCode::SqlSchema, QStringLiteral("unknown table"));
        return def;
    }

    int column(const TableDef* table, const Token& t) {
        const int index = table->columnIndex(t.text(mSql));
        // The one hidden column a statement may name: Notice's order of storing, in a SELECT's
        // condition (checkOrderComparisons says where).
        if (index < 0 && mOrderNameable && !table->orderColumn.isEmpty() &&
            t.text(mSql).compare(QLatin1StringView(table->orderColumn), Qt::CaseInsensitive) == 0)
            return table->orderIndex();
        if (index < 0)
            failAt(t, ErrorCode::SqlSchema, QStringLiteral("unknown column of table %1").arg(table->name));
        return index;
    }

    QString literal() {
        if (mTok.kind != TokenKind::Text) fail(QStringLiteral("expected a quoted literal"));
        QString value = literalValue(mSql, mTok);
        advance();
        return value;
    }

    // The selected column stands before its table, so its token is held back and resolved once
    // FROM has been read. With * selectColumn keeps its default.
    Statement select() {
        advance();  // SELECT
        Statement s;
        s.kind = StatementKind::Select;
        std::optional<Token> columnToken;
        if (mTok.kind == TokenKind::Star) {
            advance();
        } else {
            columnToken = name("* or a column name");
            // A name followed by "(" is a call; the refusal points at the name, not at the
            // parenthesis.
            if (mTok.kind == TokenKind::LeftParen)
                failAt(*columnToken, ErrorCode::SqlSyntax, QStringLiteral("function calls are not allowed"));
            if (mTok.kind == TokenKind::Comma)
                fail(QStringLiteral("only * or a single column can be selected"));
        }
        expectKeyword(Keyword::From, "FROM");
        s.table = table(s);
        if (columnToken) s.selectColumn = column(s.table, *columnToken);
        mOrderNameable = true;
        where(s);
        mOrderNameable = false;
        // Needs the finished condition tree: whether the order column may be compared depends on
        // the shape of the whole statement, which a single comparison cannot tell.
        checkOrderComparisons(s);
        if (atKeyword(Keyword::Order)) {
            advance();
            expectKeyword(Keyword::By, "BY");
            for (;;) {
                OrderTerm term;
                const Token columnToken = name("a column name");
                // Checked before the term is added, so exactly kMaxOrderTerms terms pass and the
                // next one is refused at its name.
                if (int(s.orderBy.size()) >= kMaxOrderTerms)
                    failAt(columnToken, ErrorCode::SqlSyntax,
                           QStringLiteral("ORDER BY takes at most %1 columns").arg(kMaxOrderTerms));
                term.column = column(s.table, columnToken);
                term.offset = columnToken.offset;
                if (atKeyword(Keyword::Desc)) {
                    term.descending = true;
                    advance();
                } else if (atKeyword(Keyword::Asc)) {
                    advance();
                }
                s.orderBy.push_back(term);
                if (mTok.kind != TokenKind::Comma) break;
                advance();
            }
        }
        return s;
    }

    // Values are matched to columns by position alone: values[i] belongs to column i.
    Statement insert() {
        advance();  // INSERT
        Statement s;
        s.kind = StatementKind::Insert;
        expectKeyword(Keyword::Into, "INTO");
        s.table = table(s);
        if (mTok.kind == TokenKind::LeftParen)
            fail(QStringLiteral("a column list is not allowed; give every column's value in table order"));
        expectKeyword(Keyword::Values, "VALUES");
        // Kept so that a wrong number of values is reported at the opening parenthesis.
        const Token open = mTok;
        expect(TokenKind::LeftParen, "(");
        for (;;) {
            s.values.append(literal());
            if (mTok.kind != TokenKind::Comma) break;
            advance();
        }
        expect(TokenKind::RightParen, ", or )");
        // Later steps index values by column number, so a shorter list must not get through. Two
        // values for a table of three columns are refused here.
        if (s.values.size() != s.table->columns.size())
            failAt(open, ErrorCode::SqlSchema,
                   QStringLiteral("%1 values given for the %2 columns of table %3")
                       .arg(s.values.size())
                       .arg(s.table->columns.size())
                       .arg(s.table->name));
        return s;
    }

    Statement update() {
        advance();  // UPDATE
        Statement s;
        s.kind = StatementKind::Update;
        s.table = table(s);
        expectKeyword(Keyword::Set, "SET");
        for (;;) {
            const Token columnToken = name("a column name");
            Assignment a;
            a.column = column(s.table, columnToken);
            a.offset = columnToken.offset;
            // Compared by column index, not by spelling. A repeated column would leave two
            // literals competing for one cell.
            for (const Assignment& earlier : s.assignments)
                if (earlier.column == a.column)
                    failAt(columnToken, ErrorCode::SqlSchema, QStringLiteral("column set twice"));
            expect(TokenKind::Equal, "=");
            a.literal = literal();
            s.assignments.push_back(std::move(a));
            if (mTok.kind != TokenKind::Comma) break;
            advance();
        }
        where(s);
        return s;
    }

    Statement remove() {
        advance();  // DELETE
        Statement s;
        s.kind = StatementKind::Delete;
        // FROM is optional: `DELETE Task ...` and `DELETE FROM Task ...` give the same table and
        // condition.
        if (atKeyword(Keyword::From)) advance();
        s.table = table(s);
        where(s);
        return s;
    }

    // The order of storing is compared only in the notice board's read of what it has not shown yet,
    // with a whole number: `... Where CreateTime>='…' and kiv_seq>'…'`.
    void checkOrderComparisons(Statement& s) {
        if (s.table->orderColumn.isEmpty() || !s.where) return;
        const bool boardRead = isNoticeBoardRead(s);
        // Holds the first refusal the walk meets; later comparisons are skipped and it is thrown
        // after the walk has returned.
        std::optional<Refusal> refusal;
        s.where->forEachComparison([&](const Condition& c) {
            if (refusal || c.column != s.table->orderIndex()) return;
            SqlError e;
            e.code = ErrorCode::SqlSchema;
            e.offset = c.offset;
            e.near = s.table->orderColumn;
            // Eighteen digits keep the number within a signed 64-bit integer: the largest,
            // 999999999999999999, is below 9223372036854775807, while 19 digits could exceed it.
            // An empty text or a minus sign does not match.
            static const QRegularExpression wholeNumber(QStringLiteral("^[0-9]{1,18}$"));
            if (!boardRead)
                e.reason =
                    QStringLiteral(
                        "%1 is compared only as in: Select * From Notice Where CreateTime>='…' and %1>'…'")
                        .arg(QLatin1StringView(s.table->orderColumn));
            else if (!wholeNumber.match(c.literal).hasMatch())
                e.reason = QStringLiteral("%1 is compared with a whole number of at most 18 digits")
                               .arg(QLatin1StringView(s.table->orderColumn));
            else
                return;
            refusal = Refusal{e};
        });
        if (refusal) throw *refusal;
        s.withOrder = boardRead;
    }

    void where(Statement& s) {
        // WHERE is optional in this grammar; without it s.where stays empty.
        if (!atKeyword(Keyword::Where)) return;
        advance();
        s.where = condition(s.table);
    }

    // OR binds loosest: `a OR b AND c` becomes Or[a, And[b, c]]. A single term is returned as it
    // is, without an Or node around it.
    Condition condition(const TableDef* table) {
        Condition first = term(table);
        if (!atKeyword(Keyword::Or)) return first;
        Condition any;
        any.kind = Condition::Kind::Or;
        any.operands.push_back(std::move(first));
        while (atKeyword(Keyword::Or)) {
            advance();
            any.operands.push_back(term(table));
        }
        return any;
    }

    // A chain is kept flat: `a AND b AND c` is one And with three operands, while `(a AND b) AND
    // c` keeps its inner And as an operand.
    Condition term(const TableDef* table) {
        Condition first = factor(table);
        if (!atKeyword(Keyword::And)) return first;
        Condition all;
        all.kind = Condition::Kind::And;
        all.operands.push_back(std::move(first));
        while (atKeyword(Keyword::And)) {
            advance();
            all.operands.push_back(factor(table));
        }
        return all;
    }

    // Either a parenthesised condition, which adds no node of its own, or one comparison with the
    // column on the left and a quoted literal on the right. `a = b` between two columns is
    // therefore refused.
    Condition factor(const TableDef* table) {
        if (mTok.kind == TokenKind::LeftParen) {
            // Bounds the recursion through condition(), and so the stack that a long run of "("
            // can use.
            if (++mDepth > kMaxNesting) fail(QStringLiteral("conditions nested too deeply"));
            advance();
            if (atKeyword(Keyword::Select)) fail(QStringLiteral("subqueries are not allowed"));
            Condition inner = condition(table);
            expect(TokenKind::RightParen, ")");
            // Only nesting counts, not the number of groups: `(a) AND (b)` never goes deeper than
            // one.
            --mDepth;
            return inner;
        }
        const Token columnToken = name("a column name");
        if (mTok.kind == TokenKind::LeftParen)
            failAt(columnToken, ErrorCode::SqlSyntax, QStringLiteral("function calls are not allowed"));
        const int col = column(table, columnToken);
        if (++mComparisons > kMaxComparisons)
            failAt(columnToken, ErrorCode::SqlSyntax, QStringLiteral("too many comparisons"));
        CompareOp op;
        switch (mTok.kind) {
            case TokenKind::Equal:
                op = CompareOp::Equal;
                break;
            case TokenKind::NotEqual:
                op = CompareOp::NotEqual;
                break;
            case TokenKind::Less:
                op = CompareOp::Less;
                break;
            case TokenKind::LessEqual:
                op = CompareOp::LessEqual;
                break;
            case TokenKind::Greater:
                op = CompareOp::Greater;
                break;
            case TokenKind::GreaterEqual:
                op = CompareOp::GreaterEqual;
                break;
            default:
                // LIKE arrives as a word token, not as an operator token, so it is recognised
                // here.
                if (!atKeyword(Keyword::Like))
                    fail(QStringLiteral("expected a comparison operator (= <> < <= > >= LIKE)"));
                op = CompareOp::Like;
        }
        advance();
        return Condition::compare(col, op, literal(), columnToken.offset);
    }
};

}  // namespace

// Fills either the statement or the error. The length is checked before a single token is read; a
// text of exactly kMaxStatementLength characters still passes, and a longer one is reported at the
// first character beyond the limit.
ParseResult parseStatement(QStringView sql) {
    ParseResult result;
    if (sql.size() > kMaxStatementLength) {
        result.error.code = ErrorCode::SqlSyntax;
        result.error.offset = kMaxStatementLength;
        result.error.near = sql.mid(kMaxStatementLength, 40).toString();
        result.error.reason = QStringLiteral("statement longer than %1 characters").arg(kMaxStatementLength);
        return result;
    }
    // Only Refusal is turned into a result; other exceptions pass through to the caller.
    try {
        Parser parser(sql);
        result.statement = parser.statement();
    } catch (const Refusal& refusal) {
        result.error = refusal.error;
    }
    return result;
}

}  // namespace kiv::server::sql
