// The server's SQL subset: every statement form the client composes parses into the right tree, and
// everything outside the subset is refused with its reason and position.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Parser.h"
#include "SqlRenderer.h"

using namespace kiv::server::sql;
using kiv::protocol::ErrorCode;

namespace {

// Feeds SQL text to parseStatement and checks both outcomes: a tree whose parts match the text, or
// an error with a code, an offset and a reason. Two tables of rows drive the parameterised suites,
// one row per generated test, and caseName turns a row's description into part of the test's name.
// Single tests then look deeper, at operator precedence, unescaping, limits and message wording.
// The last one passes parsed statements on to renderSql and checks the SQL text and bound
// parameters that come out.
struct Accepted {
    // Serves twice: printed when a case fails, and reduced by caseName to the tail of the test's
    // name.
    const char* origin;
    // Null-terminated UTF-16, so QStringView finds the length itself and Chinese text needs no
    // conversion before parsing.
    const char16_t* sql;
    StatementKind kind;
    // The table the parser must resolve the name to, whatever its letter case: both "Login" and
    // "LOGIN" mean TableId::Login.
    TableId table;
};

// A failing case names itself, not the struct's bytes. (Its statement is not printed: the name also
// goes into the test's name, where line breaks and quotes do not belong.)
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.origin; }

// Composed as the client composes them, with Chinese names, doubled quotes and line breaks in values.
const Accepted kClientStatements[] = {
    {"AddNewLogin", u"Insert into Login values('qm47','pw','张三')", StatementKind::Insert, TableId::Login},
    {"SelectLogin(name, password)", u"Select * From Login where UseName='qm47' and PassWord='p''w'",
     StatementKind::Select, TableId::Login},
    {"SelectLogin(name)", u"Select * From Login where UseName='qm47'", StatementKind::Select, TableId::Login},
    {"SelectLogin()", u"Select * From Login", StatementKind::Select, TableId::Login},
    {"SelectRemark", u"Select Remark From Login", StatementKind::Select, TableId::Login},
    {"UpdataLogin",
     u"update Login Set UseName='a',PassWord='b',Remark='c' where UseName='qm47' and PassWord='pw'",
     StatementKind::Update, TableId::Login},
    {"AddNewPro",
     u"Insert into Programe "
     u"values('XQ20161101001','来源','目标','内容\r\n第二行','张三','张三|李四','2016-11-01 10:00:00',"
     u"'2016-12-01 10:00:00','No','0','')",
     StatementKind::Insert, TableId::Programe},
    {"SelectPro(demander, performer)",
     u"Select * From Programe where ProDemander='张三' or ProPerformer like '% 张三 %' and "
     u"ProCompleteFlag='No' Order by ProCompleteTime desc",
     StatementKind::Select, TableId::Programe},
    {"UpdataPro(5 args)",
     u"update Programe Set ProPerformer='张三',ProCompleteFlag='Yes',ProTask='2',ProList='节点---张三' where "
     u"ProId='XQ20161101001' and "
     u"ProFrom='O''Neil' and ProDemander='张三'",
     StatementKind::Update, TableId::Programe},
    {"UpdataPro(task)",
     u"update Programe Set ProTask='12' where ProId='XQ20161101001' and ProFrom='来源' and "
     u"ProDemander='张三'",
     StatementKind::Update, TableId::Programe},
    {"DeletePro", u"delete Programe Where ProId='XQ20161101001' and ProFrom='来源' and ProDemander='张三'",
     StatementKind::Delete, TableId::Programe},
    {"AddNewTask",
     u"Insert into Task values('XQ20161101001','任务\r\n两行','张三','','2016-11-01 10:00:00','2016-11-05 "
     u"10:00:00','0','','','李四|王五')",
     StatementKind::Insert, TableId::Task},
    {"SelectTask(id, desc)",
     u"Select * From Task where TaskId='XQ20161101001' Order by TaskCompleteTime desc", StatementKind::Select,
     TableId::Task},
    {"SelectTask(id, asc)", u"Select * From Task where TaskId='XQ20161101001' Order by TaskCreateTime",
     StatementKind::Select, TableId::Task},
    {"SelectTask(demander, performer)",
     u"Select * From Task where TaskDemander='张三' or TaskPerformer like '%张三%' order by TaskCompleteTime "
     u"desc",
     StatementKind::Select, TableId::Task},
    {"UpdataTask(flag, list)",
     u"update Task Set TaskCompleteFlag='1',TaskList='完成',TaskPerformer='张三' where "
     u"TaskId='XQ20161101001' and TaskContent='任务' and "
     u"TaskDemander='张三'",
     StatementKind::Update, TableId::Task},
    {"UpdataTask(read time)",
     u"update Task Set TaskReadTime='2016-11-02 09:00:00--李四' where TaskId='XQ20161101001' and "
     u"TaskContent='任务' and TaskDemander='张三'",
     StatementKind::Update, TableId::Task},
    {"DeleteTask",
     u"delete From Task Where TaskId='XQ20161101001' and TaskContent='任务' and TaskDemander='张三'",
     StatementKind::Delete, TableId::Task},
    {"NoticeAddFile",
     u"Insert into Notice values(' 项目编号:XQ20161101001 添加了','张三','李四|王五','2016-11-01 10:00:00')",
     StatementKind::Insert, TableId::Notice},
    {"project search, all", u"Select * From Programe Order by ProCreateTime desc", StatementKind::Select,
     TableId::Programe},
    {"project search, date",
     u"Select * From Programe where ProCreateTime >='2016-11-01' order by ProCreateTime desc",
     StatementKind::Select, TableId::Programe},
    {"project search, name",
     u"Select * From Programe Where ProPerformer like '%张三%' order by ProCreateTime desc",
     StatementKind::Select, TableId::Programe},
    {"project search, both",
     u"Select * From Programe Where ProPerformer like '%张三%' and ProCreateTime >='2016-11-01' order by "
     u"ProCreateTime desc",
     StatementKind::Select, TableId::Programe},
    {"notice board", u"Select * From Notice Where CreateTime>='2016-10-29'Order by CreateTime desc",
     StatementKind::Select, TableId::Notice},
    {"reminder, projects", u"Select * From Programe Where ProPerformer like'%张三%' and ProCompleteFlag='No'",
     StatementKind::Select, TableId::Programe},
    {"reminder, tasks", u"Select * From Task Where TaskPerformer like'%张三%' and TaskCompleteFlag<>'2'",
     StatementKind::Select, TableId::Task},
    {"number count", u"Select * From programe Where ProId Like 'XQ20161101%'", StatementKind::Select,
     TableId::Programe},
    {"letter case and blanks", u"  SELECT remark\tfrom LOGIN\r\n", StatementKind::Select, TableId::Login},
    {"parentheses and every operator",
     u"select * from task where (TaskId<'b' or TaskId<='c') and (TaskId>'a' or TaskId>='a') and TaskId<>'x' "
     u"and TaskId='y' order by TaskId asc, "
     u"TaskCreateTime desc",
     StatementKind::Select, TableId::Task},
};

// A table row's description as a test name: letters and digits, the rest as underscores.
std::string caseName(const char* description) {
    std::string name;
    // GoogleTest takes only letters, digits and underscores in a parameterised name. The cast
    // matters because std::isalnum is undefined for negative values, which a plain char can hold.
    // "SelectLogin()" becomes "SelectLogin__".
    for (const char* c = description; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Needs no state of its own; it only ties the row type to the suite, and each test reads its row
// through GetParam().
class SqlParserAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(SqlParserAccepts, StatementTheClientSends) {
    const Accepted& c = GetParam();
    const ParseResult r = parseStatement(QStringView(c.sql));
    // Must be an ASSERT: the lines below dereference r.statement, which may be used only after a
    // successful parse. On failure the parser's own message says where it stopped.
    ASSERT_TRUE(r.ok()) << r.error.message().toStdString();
    EXPECT_EQ(r.statement->kind, c.kind);
    EXPECT_EQ(r.statement->table->id, c.table);
}

INSTANTIATE_TEST_SUITE_P(SqlParser, SqlParserAccepts, ::testing::ValuesIn(kClientStatements),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                             // The index keeps names unique even if two descriptions reduce to the
                             // same letters, since GoogleTest refuses duplicates. The fourth row
                             // becomes "3_SelectLogin__". Inserting a row in the middle renumbers
                             // those after it, which matters to filters that use full names.
                             return std::to_string(info.index) + "_" + caseName(info.param.origin);
                         });

// The notice board's two reads answer each notice's order of storing; the read of what is new names
// the number it reads after. Another read of Notice is an ordinary one.
TEST(SqlParser, TheNoticeBoardsReadsCarryTheOrderOfStoring) {
    // Has a lower bound on CreateTime and a descending sort on it, but no number to read after.
    const ParseResult whole =
        parseStatement(u"Select * From Notice Where CreateTime>='2027-01-01'Order by CreateTime desc");
    ASSERT_TRUE(whole.ok());
    // The flag is set although the text never mentions the order column; the shape of the read
    // alone brings it about.
    EXPECT_TRUE(whole.statement->withOrder);
    // With no bound on kiv_order there is no number to report, which has to differ from a bound of
    // zero.
    EXPECT_EQ(noticesAfter(*whole.statement), std::nullopt);
    // The order column comes after the table's own columns, so code that reads those by position
    // is not disturbed.
    EXPECT_EQ(whole.statement->resultColumnNames().last(), QByteArray("kiv_order"));

    // The number is written as quoted text, as the subset takes no bare numbers, and the column
    // name is in capitals to show that it too is matched without regard to case.
    const ParseResult after = parseStatement(
        u"Select * From Notice Where CreateTime>='2027-01-01' and KIV_ORDER>'41'Order by CreateTime desc");
    ASSERT_TRUE(after.ok()) << after.error.reason.toStdString();
    EXPECT_TRUE(after.statement->withOrder);
    // The quoted '41' comes back as the number 41, taken from the condition tree.
    EXPECT_EQ(noticesAfter(*after.statement), 41);
    const kiv::server::storage::RenderedSql rendered =
        kiv::server::storage::renderSql(*after.statement, kiv::server::storage::SqlDialect{});
    // The leading comma and the following FROM pin the column as the last item of the select list.
    EXPECT_TRUE(rendered.text.contains(",\"kiv_order\" FROM")) << rendered.text.constData();
    // Parameters are bound as text, so the cast is what makes the comparison numeric: as text, "9"
    // would sort after "41" and the wrong notices would be returned.
    EXPECT_TRUE(rendered.text.contains("\"kiv_order\">CAST(? AS BIGINT)")) << rendered.text.constData();

    // Compares for equality and has no sort, so it is not taken for a notice board read and gets
    // just the table's four columns.
    const ParseResult other = parseStatement(u"Select * From Notice Where CreateTime='2027-01-01'");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.statement->withOrder);
    EXPECT_EQ(other.statement->resultColumnNames().size(), 4);
}

TEST(SqlParser, AndBindsTighterThanOr) {
    // SelectPro relies on it: the creator's projects whatever their flag, plus open projects naming the
    // member.
    const ParseResult r = parseStatement(
        u"Select * From Programe where ProDemander='a' or ProPerformer like '%a%' and ProCompleteFlag='No' "
        u"Order by ProCompleteTime desc");
    ASSERT_TRUE(r.ok());
    const Condition& where = *r.statement->where;
    // The root must be Or, with And beneath its second operand: a or (b and c). Grouped the other
    // way, (a or b) and c, the root would be And and the creator's completed projects would drop
    // out.
    ASSERT_EQ(where.kind, Condition::Kind::Or);
    // ASSERT rather than EXPECT, because the operands are indexed next and a shorter list would be
    // read past its end.
    ASSERT_EQ(where.operands.size(), 2u);
    EXPECT_EQ(where.operands[0].kind, Condition::Kind::Compare);
    ASSERT_EQ(where.operands[1].kind, Condition::Kind::And);
    EXPECT_EQ(where.operands[1].operands[0].op, CompareOp::Like);
    EXPECT_EQ(where.operands[1].operands[0].literal, QStringLiteral("%a%"));
    ASSERT_EQ(r.statement->orderBy.size(), 1u);
    EXPECT_TRUE(r.statement->orderBy[0].descending);
    // An order term holds an index into the table's columns, not a name, so it is looked up there
    // before comparing.
    EXPECT_EQ(r.statement->table->columns[r.statement->orderBy[0].column], QStringLiteral("ProCompleteTime"));
}

TEST(SqlParser, LiteralsKeepTheirTextWithOneQuoteForTwo) {
    // Four values for Notice's four columns, so the count check passes. The second, '''', is an
    // opening quote, a doubled quote and a closing quote, which leaves a single quote; the third
    // is empty text. Blanks and line breaks inside the last one must survive untrimmed.
    const ParseResult r = parseStatement(u"Insert into Notice values('O''Neil','''','','  张三\r\n ')");
    ASSERT_TRUE(r.ok()) << r.error.message().toStdString();
    EXPECT_EQ(r.statement->values, (QStringList{"O'Neil", "'", "", QStringLiteral("  张三\r\n ")}));
}

TEST(SqlParser, SelectOfOneColumnAndNamesInAnyCase) {
    const ParseResult r = parseStatement(u"select REMARK from login where usename='x'");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.statement->resultColumnNames(), QList<QByteArray>{"Remark"});  // the table's own spelling
    const ParseResult all = parseStatement(u"Select * From notice");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.statement->resultColumnNames(),
              (QList<QByteArray>{"Content", "Sender", "Performer", "CreateTime"}));
}

// One refused statement with everything its error must report. Changing a statement's text means
// counting its offset again.
struct Refused {
    const char* what;
    const char16_t* sql;
    // SqlSchema is for statements whose form is fine but which do not fit the tables: an unknown
    // table or column, a wrong number of values, a column set twice. The other rows here expect
    // SqlSyntax.
    ErrorCode code;
    // Counted from 0 in UTF-16 units, to the start of the offending token. In "Select * From
    // Users" the name begins at 14. Where input runs out it is the statement's length, as 3 for
    // three blanks.
    qsizetype offset;
    const char* reason;  // a piece of the message
};

// Has to stay in the same namespace as Refused, since GoogleTest finds it by argument-dependent
// lookup and otherwise prints raw bytes.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.what; }

// Some offsets point back to where the trouble began: an unterminated literal is reported at its
// opening quote (32), and a wrong number of values at the parenthesis that opens the list (25 for
// Notice, 24 for Login).
const Refused kRefused[] = {
    {"a second statement", u"Select * From Login; Select * From Task", ErrorCode::SqlSyntax, 19,
     "only one statement"},
    {"a trailing semicolon", u"Select * From Task;", ErrorCode::SqlSyntax, 18, "only one statement"},
    {"a line comment", u"Select * From Task -- all", ErrorCode::SqlSyntax, 19, "comments"},
    {"a block comment", u"Select * From Task /* all */", ErrorCode::SqlSyntax, 19, "comments"},
    {"an unknown table", u"Select * From Users", ErrorCode::SqlSchema, 14, "unknown table"},
    {"an unknown column", u"Select * From Task where Owner='x'", ErrorCode::SqlSchema, 25, "unknown column"},
    {"a column of another table", u"Select ProId From Task", ErrorCode::SqlSchema, 7, "unknown column"},
    {"a function call in WHERE", u"Select * From Task where lower(TaskId)='x'", ErrorCode::SqlSyntax, 25,
     "function calls"},
    {"a function call as column", u"Select count(*) From Task", ErrorCode::SqlSyntax, 7, "function calls"},
    {"a subquery", u"Select * From Task where (select 1)", ErrorCode::SqlSyntax, 26, "subqueries"},
    {"DROP", u"DROP TABLE Login", ErrorCode::SqlSyntax, 0, "only SELECT, INSERT, UPDATE and DELETE"},
    {"ALTER", u"alter table Task add x", ErrorCode::SqlSyntax, 0, "only SELECT, INSERT, UPDATE and DELETE"},
    {"PRAGMA", u"PRAGMA case_sensitive_like=OFF", ErrorCode::SqlSyntax, 0,
     "only SELECT, INSERT, UPDATE and DELETE"},
    {"an empty statement", u"   ", ErrorCode::SqlSyntax, 3, "empty statement"},
    {"a number instead of text", u"update Programe Set ProTask=12", ErrorCode::SqlSyntax, 28, "quoted text"},
    {"an unterminated literal", u"Select * From Task where TaskId='x", ErrorCode::SqlSyntax, 32,
     "unterminated"},
    {"a double-quoted name", u"Select * From \"Task\"", ErrorCode::SqlSyntax, 14, "quoted names"},
    {"comparing two columns", u"Select * From Task where TaskId=TaskContent", ErrorCode::SqlSyntax, 32,
     "quoted literal"},
    {"IS NULL", u"Select * From Task where TaskId is null", ErrorCode::SqlSyntax, 32, "comparison operator"},
    {"!=", u"Select * From Task where TaskId!='x'", ErrorCode::SqlSyntax, 31, "unexpected character"},
    {"two columns", u"Select TaskId, TaskContent From Task", ErrorCode::SqlSyntax, 13, "single column"},
    {"too few values", u"Insert into Notice values('a','b','c')", ErrorCode::SqlSchema, 25,
     "3 values given for the 4 columns"},
    {"too many values", u"Insert into Login values('a','b','c','d')", ErrorCode::SqlSchema, 24,
     "4 values given for the 3 columns"},
    {"a column list", u"Insert into Login(UseName) values('a')", ErrorCode::SqlSyntax, 17, "column list"},
    {"a column set twice", u"update Task Set TaskList='a',tasklist='b'", ErrorCode::SqlSchema, 29,
     "set twice"},
    {"text after the statement", u"Select * From Task where TaskId='a' limit 1", ErrorCode::SqlSyntax, 36,
     "after the end"},
    {"a missing FROM", u"Select * Task", ErrorCode::SqlSyntax, 9, "expected FROM"},
    {"an incomplete condition", u"Select * From Task where TaskId=", ErrorCode::SqlSyntax, 32,
     "quoted literal"},
    {"a non-ASCII name", u"Select * From 任务", ErrorCode::SqlSyntax, 14, "unexpected character"},
};

// Separate from SqlParserAccepts because a parameterised fixture has one row type.
class SqlParserRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(SqlParserRefuses, WithItsReasonAndPosition) {
    const Refused& c = GetParam();
    const ParseResult r = parseStatement(QStringView(c.sql));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.code, c.code) << r.error.message().toStdString();
    EXPECT_EQ(r.error.offset, c.offset) << r.error.message().toStdString();
    // Looks for a piece only, so wording around it may change without touching the table.
    EXPECT_TRUE(r.error.message().contains(QLatin1StringView(c.reason))) << r.error.message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SqlParser, SqlParserRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             // Here the index also saves descriptions without letters: "!=" alone
                             // gives "__", and the full name is "19___".
                             return std::to_string(info.index) + "_" + caseName(info.param.what);
                         });

TEST(SqlParser, MessageNamesTheTokenAndTheLogTextHoldsNoStatementText) {
    const ParseResult r = parseStatement(u"Select * From Login where UseName='qm47' and PassWord='secret' ;");
    ASSERT_FALSE(r.ok());
    // message() quotes the offending token, while logText() leaves it out, as a token can be a
    // user's data. Both keep the offset, 63 for the semicolon.
    EXPECT_EQ(r.error.message(),
              QStringLiteral("only one statement is allowed, without \";\" near \";\" at offset 63"));
    EXPECT_EQ(r.error.logText(), QStringLiteral("only one statement is allowed, without \";\" at offset 63"));
    // Ends where a table name is due, so there is no token to quote and the message gives the end
    // instead, at 13, the text's length.
    const ParseResult end = parseStatement(u"Select * From");
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error.message(),
              QStringLiteral("expected a table name at the end of the statement (offset 13)"));
    // The stray x right after the closing quote causes the refusal, next to a literal whose text
    // must not reach the log.
    const ParseResult literal = parseStatement(u"Select * From Task where TaskId='top secret'x");
    ASSERT_FALSE(literal.ok());
    EXPECT_FALSE(literal.error.logText().contains(QLatin1StringView("secret")));
}

// Tests both sides of the limit, so an off-by-one in the parser's depth count fails one half or
// the other.
TEST(SqlParser, LimitsNestingDepth) {
    QString sql = QStringLiteral("Select * From Task where ");
    // One pair more than allowed, and balanced, so depth is the only thing wrong with the
    // statement.
    for (int i = 0; i < kMaxNesting + 1; ++i) sql += u'(';
    sql += QStringLiteral("TaskId='a'");
    for (int i = 0; i < kMaxNesting + 1; ++i) sql += u')';
    const ParseResult r = parseStatement(sql);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error.reason.contains(QLatin1StringView("nested too deeply")));

    QString deepEnough = QStringLiteral("Select * From Task where ");
    // Exactly kMaxNesting pairs must still parse.
    for (int i = 0; i < kMaxNesting; ++i) deepEnough += u'(';
    deepEnough += QStringLiteral("TaskId='a'");
    for (int i = 0; i < kMaxNesting; ++i) deepEnough += u')';
    EXPECT_TRUE(parseStatement(deepEnough).ok());
}

TEST(SqlParser, LimitsOrderByTerms) {
    QString sql = QStringLiteral("Select * From Task Order by TaskId");
    // Starts at 1 because the text already holds one term, which makes kMaxOrderTerms in all.
    // Repeating a column is accepted here.
    for (int i = 1; i < kMaxOrderTerms; ++i) sql += QStringLiteral(", TaskId");
    EXPECT_TRUE(parseStatement(sql).ok());
    // Taken before appending: the current length plus 2 skips the comma and blank, so it is where
    // the surplus TaskId will start.
    const qsizetype extra = sql.size() + 2;
    sql += QStringLiteral(", TaskId desc");
    const ParseResult r = parseStatement(sql);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.offset, extra);
    // The number is spelled out, so a change to kMaxOrderTerms has to be made here as well.
    EXPECT_TRUE(r.error.reason.contains(QLatin1StringView("at most 16 columns")))
        << r.error.message().toStdString();
}

TEST(SqlRenderer, BindsEveryLiteralAndKeepsTheShapeApartFromTheValues) {
    using namespace kiv::server::storage;
    const SqlDialect dialect{false, "rowid", {}, {}, {}};
    // The doubled quotes make this one literal that merely looks like a condition. It must end up
    // as a single parameter, x' or '1'='1, and add nothing to the WHERE clause.
    const ParseResult a =
        parseStatement(u"Select * From Task where TaskId='x'' or ''1''=''1' Order by TaskCreateTime desc");
    // Differs from the first in letter case and value only, so the rendered texts can match just
    // if names come from the table and values stay out.
    const ParseResult b =
        parseStatement(u"select * from task where taskid='other' order by taskcreatetime DESC");
    ASSERT_TRUE(a.ok() && b.ok());
    const RenderedSql ra = renderSql(*a.statement, dialect);
    const RenderedSql rb = renderSql(*b.statement, dialect);
    EXPECT_EQ(ra.text, rb.text);                                    // one prepared statement serves both
    EXPECT_FALSE(ra.text.contains('\'')) << ra.text.toStdString();  // no literal is spliced into the text
    ASSERT_EQ(ra.params.size(), 1u);
    EXPECT_EQ(ra.params[0], QByteArray("x' or '1'='1"));
    // The dialect's row identifier is added as the last sort term, which gives rows with equal
    // TaskCreateTime a settled order.
    EXPECT_TRUE(ra.text.endsWith("ORDER BY \"TaskCreateTime\" DESC,rowid")) << ra.text.toStdString();

    const ParseResult none = parseStatement(u"Select Remark From Login");
    ASSERT_TRUE(none.ok());
    // Without an Order by of its own, a statement is still sorted, by the row identifier alone.
    EXPECT_EQ(renderSql(*none.statement, dialect).text,
              QByteArray("SELECT \"Remark\" FROM \"Login\" ORDER BY rowid"));
}

}  // namespace
