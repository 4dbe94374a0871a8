// The server's SQL behaviour, through the remote method client against a running kivserver: every
// statement the client composes runs, ExecSQL/DelSQL report whether rows changed, LIKE and comparisons
// work on the stored bytes, ties keep insertion order, text round-trips exactly, and many clients at
// once (or one that vanishes mid-call) leave the data whole. Only KivServerProcess is assumed, so the
// suite runs on every backend.

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QThread>
#include <atomic>

#include "Frame.h"
#include "Message.h"
#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

// Picks one named column out of a reply, in row order. QStringList::value gives an empty string
// for an index outside the row, so a short row shows up as a failed list comparison in the test
// and not as a crash.
QStringList column(const DataPacket& p, const QString& name) {
    QStringList values;
    const int c = p.columnIndex(name);
    for (const QStringList& row : p.rows) values.append(row.value(c));
    return values;
}

// Values go in by position, so their order must follow the ten columns of Task. Text passes
// through q, and callers hand in raw text. The multi-argument arg() fills the places in one pass,
// so a % inside a task's own text, as in "L%i", is not taken for a placeholder. The creation time
// is the same for all tasks made here, so sorting by it is one big tie.
QString task(const QString& id, const QString& content, const QString& demander, const QString& performer,
             const QString& completeTime, const QString& flag = QStringLiteral("0")) {
    return QStringLiteral(
               "Insert into Task values(%1,%2,%3,%4,'2016-11-01 10:00:00',%5,%6,'','','Bob Li|Lin')")
        .arg(q(id), q(content), q(demander), q(performer), q(completeTime), q(flag));
}

// Fills the eleven columns of Programe by position. The fixed '0' near the end is the ProTask
// value a new project starts with: the statement test reads it back for XQ1, which no update
// touches.
QString project(const QString& id, const QString& from, const QString& demander, const QString& performers,
                const QString& createTime, const QString& completeTime, const QString& flag) {
    return QStringLiteral("Insert into Programe values(%1,%2,'目标','内容',%3,%4,%5,%6,%7,'0','')")
        .arg(q(id), q(from), q(demander), q(performers), q(createTime), q(completeTime), q(flag));
}

// Each test gets a new fixture object, and with it a server of its own, one logged-in client in db
// and one project, XQ1, to hang tasks on. Expected row counts include what SetUp adds: two members
// and one project.
class ServerSql : public ::testing::Test {
protected:
    void SetUp() override {
        // Members are registered before the server starts, since connect() logs in as qm47 right
        // after. That member's display name, 张三, is what the tests use as the demander.
        server.addMembers({{"qm47", "pw-boss", "张三"}, {"bob", "pw-bob", "Bob Li"}});
        server.start();
        db = connect();
        // Tasks go only into projects that exist.
        if (!db->exec(project("XQ1", "", "张三", "张三", "2016-11-01", "2016-12-01", "No")))
            ADD_FAILURE() << "no project XQ1";
    }
    // Opens a further logged-in connection; SetUp, the restart test and the worker threads of the
    // many-clients test use it. A login counts as good when it returns exactly one row.
    // ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one; the client is handed back even after a failure.
    std::unique_ptr<ServerClient> connect() {
        auto c = std::make_unique<ServerClient>(server.port());
        if (c->login(QStringLiteral("qm47"), QStringLiteral("pw-boss")).rows.size() != 1)
            ADD_FAILURE() << "login failed";
        return c;
    }
    // Declared before db, so it is destroyed after it: the client goes first, while the server
    // object still exists.
    KivServerProcess server;
    std::unique_ptr<ServerClient> db;
};

// The steps share one database and run in table order, so a count depends on the steps above it.
// With XQ1 there are four projects after the three inserts. The SW one is inserted with demander
// Lin but stored under the logged-in member 张三, which is why the creator query expects 4 and the
// later delete by 张三 finds it. Moving or adding a step means recounting those below.
TEST_F(ServerSql, EveryStatementTheClientComposesRuns) {
    enum Method { Open, Exec, Del };
    // In the select on 'Bob Li', "and" binds tighter than "or": the flag 'No' limits just the
    // performer part. Three projects have Bob Li as performer, two of them are flagged 'Yes', and
    // none has him as demander, so 1 row is expected.
    const struct {
        const char* origin;
        Method method;
        QString sql;
        int expected;  // Open: rows; Exec/Del: 1 for true, 0 for false
    } steps[] = {
        {"AddNewPro", Exec,
         project("XQ20161101001", "来源", "张三", "张三|Bob Li", "2016-11-01 09:00:00", "2016-12-01 10:00:00",
                 "No"),
         1},
        {"AddNewPro, done", Exec,
         project("KF20161102001", "O'Neil", "张三", "Bob Li", "2016-11-02 09:00:00", "2016-12-05 10:00:00",
                 "Yes"),
         1},
        {"AddNewPro, the creator stamped", Exec,
         project("SW20161103001", "外部", "Lin", "Bob Li", "2016-11-03 09:00:00", "2016-12-07 10:00:00",
                 "Yes"),
         1},
        {"SelectPro(demander, performer)", Open,
         "Select * From Programe where ProDemander='Bob Li' or ProPerformer like '%Bob Li%' and "
         "ProCompleteFlag='No' Order by ProCompleteTime desc",
         1},
        {"SelectPro(demander, performer), creator", Open,
         "Select * From Programe where ProDemander='张三' or ProPerformer like '%张三%' and "
         "ProCompleteFlag='No' Order by ProCompleteTime desc",
         4},
        {"UpdataPro(5 args)", Exec,
         "update Programe Set ProPerformer='张三|Bob "
         "Li',ProCompleteFlag='No',ProTask='1',ProList='立项---张三' where ProId='XQ20161101001' and "
         "ProFrom='来源' and ProDemander='张三'",
         1},
        {"UpdataPro(task)", Exec,
         "update Programe Set ProTask='12' where ProId='KF20161102001' and ProFrom='O''Neil' and "
         "ProDemander='张三'",
         1},
        {"AddNewTask", Exec, task("XQ20161101001", "任务一\r\n第二行", "张三", "", "2016-11-05 10:00:00"), 1},
        {"AddNewTask", Exec, task("XQ20161101001", "任务二", "张三", "Bob Li", "2016-11-09 10:00:00", "2"),
         1},
        {"SelectTask(id, true)", Open,
         "Select * From Task where TaskId='XQ20161101001' Order by TaskCompleteTime desc", 2},
        {"SelectTask(id, false)", Open,
         "Select * From Task where TaskId='XQ20161101001' Order by TaskCreateTime", 2},
        {"SelectTask(id) of a project without tasks", Open,
         "Select * From Task where TaskId='KF20161102001' Order by TaskCompleteTime desc", 0},
        {"SelectTask(demander, performer)", Open,
         "Select * From Task where TaskDemander='Bob Li' or TaskPerformer like '%Bob Li%' order by "
         "TaskCompleteTime desc",
         1},
        {"UpdataTask(flag, list)", Exec,
         "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='张三' where TaskId='XQ20161101001' "
         "and TaskContent='任务一\r\n第二行' "
         "and TaskDemander='张三'",
         1},
        {"UpdataTask(read time)", Exec,
         "update Task Set TaskReadTime='2016-11-02 09:00:00--张三' where TaskId='XQ20161101001' and "
         "TaskContent='任务一\r\n第二行' and "
         "TaskDemander='张三'",
         1},
        {"NoticeAddFile", Exec,
         "Insert into Notice values(' 项目编号:XQ20161101001 添加了派发任务','张三','Bob Li|Lin','2016-11-01 "
         "10:00:00')",
         1},
        {"project search, all", Open, "Select * From Programe Order by ProCreateTime desc", 4},
        {"project search, date", Open,
         "Select * From Programe where ProCreateTime >='2016-11-02' order by ProCreateTime desc", 2},
        {"project search, name", Open,
         "Select * From Programe Where ProPerformer like '%Bob%' order by ProCreateTime desc", 3},
        {"project search, both", Open,
         "Select * From Programe Where ProPerformer like '%Bob%' and ProCreateTime >='2016-11-02 09:00:00' "
         "order by ProCreateTime desc",
         2},
        {"notice board", Open, "Select * From Notice Where CreateTime>='2016-10-29'Order by CreateTime desc",
         1},
        {"reminder, projects", Open,
         "Select * From Programe Where ProPerformer like'%Bob Li%' and ProCompleteFlag='No'", 1},
        {"reminder, tasks", Open,
         "Select * From Task Where TaskPerformer like'%Bob Li%' and TaskCompleteFlag<>'2'", 0},
        {"number count", Open, "Select * From programe Where ProId Like 'XQ20161101%'", 1},
        {"DeleteTask", Del,
         "delete From Task Where TaskId='XQ20161101001' and TaskContent='任务二' and TaskDemander='张三'", 1},
        {"DeletePro", Del,
         "delete Programe Where ProId='SW20161103001' and ProFrom='外部' and ProDemander='张三'", 1},
        {"member list", Open, "Select * From Login", 2},
        {"display names", Open, "Select Remark From Login", 2},
    };
    // A remote error is caught inside the loop, so a refused statement is reported under its
    // origin and the remaining steps still run. Steps that build on the refused one may then fail
    // too.
    for (const auto& s : steps) {
        try {
            switch (s.method) {
                case Open:
                    EXPECT_EQ(db->open(s.sql).rows.size(), s.expected) << s.origin;
                    break;
                case Exec:
                    EXPECT_EQ(db->exec(s.sql), s.expected == 1) << s.origin;
                    break;
                case Del:
                    EXPECT_EQ(db->del(s.sql), s.expected == 1) << s.origin;
                    break;
            }
        } catch (const kiv::client::RemoteError& e) {
            ADD_FAILURE() << s.origin << ": " << e.message().toStdString();
        }
    }
    // By now the SW project is deleted, which leaves three of the four.
    const DataPacket creator =
        db->open(QStringLiteral("Select * From Programe where ProDemander='张三' or ProPerformer like "
                                "'%张三%' and ProCompleteFlag='No' Order by ProCompleteTime desc"));
    // XQ20161101001 and XQ1 are due on the same day, but '2016-12-01 10:00:00' is longer than
    // '2016-12-01' with the same beginning, so it sorts higher and comes first in descending
    // order.
    EXPECT_EQ(column(creator, "ProId"),
              (QStringList{"KF20161102001", "XQ20161101001", "XQ1"}));  // latest deadline first
    // The '12' and '1' come from the two update steps and the '0' from the insert of XQ1, so this
    // also shows that each update reached its own project and no other.
    EXPECT_EQ(column(creator, "ProTask"), (QStringList{"12", "1", "0"}));
}

// The answer depends on the whole where clause. The same key is tried with a wrong id, with an
// extra condition that does not hold, and alone; just the last changes the row.
TEST_F(ServerSql, ExecAndDelAnswerTrueOnlyWhenARowChanged) {
    ASSERT_TRUE(db->exec(task("XQ1", "a", "张三", "", "2016-11-05 10:00:00")));
    const QString key = QStringLiteral(" where TaskId='XQ1' and TaskContent='a' and TaskDemander='张三'");
    EXPECT_FALSE(db->exec(QStringLiteral(
        "update Task Set TaskList='x' where TaskId='nope' and TaskContent='a' and TaskDemander='张三'")));
    // The key does match a row here; the added TaskList condition rules it out, so the answer must
    // be false although the task exists.
    EXPECT_FALSE(db->exec(QStringLiteral("update Task Set TaskList='x'") + key +
                          QStringLiteral(" and TaskList='not so'")));
    EXPECT_TRUE(db->exec(QStringLiteral("update Task Set TaskList='x'") + key));
    EXPECT_EQ(column(db->open(QStringLiteral("Select * From Task")), "TaskList"), QStringList{"x"});
    EXPECT_FALSE(db->del(
        QStringLiteral("delete From Task Where TaskId='nope' and TaskContent='a' and TaskDemander='张三'")));
    EXPECT_TRUE(db->del(QStringLiteral("delete From Task") + key));
    EXPECT_TRUE(db->open(QStringLiteral("Select * From Task")).rows.isEmpty());
    // Repeats the delete that just succeeded. With the row gone nothing matches, and that is
    // answered with false, not with an error.
    EXPECT_FALSE(db->del(QStringLiteral("delete From Task") + key));
}

// Open takes selects, exec takes inserts and updates, del takes deletes; each is given two
// statements of other kinds. The refusal arrives as an exception, so the calls are passed as
// lambdas to errorCode, which turns it into a number to compare.
TEST_F(ServerSql, EachMethodTakesOnlyItsOwnKindOfStatement) {
    const QString insert = task("XQ1", "a", "张三", "", "2016-11-05 10:00:00");
    const QString select = QStringLiteral("Select * From Task");
    const QString update = QStringLiteral("update Task Set TaskList='x'");
    const QString remove = QStringLiteral("delete From Task");
    EXPECT_EQ(ServerClient::errorCode([&] { db->open(insert); }), int(ErrorCode::WrongMethod));
    EXPECT_EQ(ServerClient::errorCode([&] { db->open(remove); }), int(ErrorCode::WrongMethod));
    EXPECT_EQ(ServerClient::errorCode([&] { db->exec(select); }), int(ErrorCode::WrongMethod));
    EXPECT_EQ(ServerClient::errorCode([&] { db->exec(remove); }), int(ErrorCode::WrongMethod));
    EXPECT_EQ(ServerClient::errorCode([&] { db->del(update); }), int(ErrorCode::WrongMethod));
    EXPECT_EQ(ServerClient::errorCode([&] { db->del(insert); }), int(ErrorCode::WrongMethod));
    EXPECT_TRUE(db->open(select).rows.isEmpty());  // none of them ran
    // The offset counts from zero and includes leading blanks: two blanks put "delete" at offset
    // 2. The word is quoted as it was typed, in small letters.
    const QString message =
        ServerClient::errorMessage([&] { db->exec(QStringLiteral("  delete From Task")); });
    EXPECT_EQ(message,
              QStringLiteral("ExecSQL runs only INSERT and UPDATE statements near \"delete\" at offset 2"));
    // The search with an empty text sends the empty statement.
    EXPECT_EQ(ServerClient::errorCode([&] { db->open(QString()); }), int(ErrorCode::SqlSyntax));
}

TEST_F(ServerSql, LikeIsCaseSensitiveWithPercentAndUnderscore) {
    // "L%i" and "L_i" hold the wildcard characters as stored data. They check that a wildcard has
    // its meaning in the pattern alone.
    const QStringList performers{"Li", "Lin", "li", "LI", "Bo Li|Lin", "L%i", "L_i", "李四"};
    // The text is stored as content as well as performer, so every task has a different key.
    for (const QString& p : performers)
        ASSERT_TRUE(db->exec(task("XQ1", p, "张三", p, "2016-11-05 10:00:00")));
    // Expected lists are in insertion order, as the query has no Order by. "L_" takes exactly one
    // character after a capital L: Li and LI match, li fails on case and Lin is too long. "L%i"
    // also matches Li, as % may stand for nothing, but not Lin, which ends in n. "Li" without
    // wildcards must match the whole text.
    const struct {
        const char* pattern;
        QStringList expected;
    } cases[] = {
        {"%Li%", {"Li", "Lin", "Bo Li|Lin"}},
        {"Li", {"Li"}},
        {"L_", {"Li", "LI"}},
        {"L_i", {"L%i", "L_i"}},
        {"L%i", {"Li", "L%i", "L_i"}},
        {"%in", {"Lin", "Bo Li|Lin"}},
        {"%李%", {QStringLiteral("李四")}},
        {"_四", {QStringLiteral("李四")}},  // one character, not one byte
        {"%", performers},
    };
    for (const auto& c : cases) {
        const DataPacket p = db->open(QStringLiteral("Select * From Task where TaskPerformer like %1")
                                          .arg(q(QString::fromUtf8(c.pattern))));
        EXPECT_EQ(column(p, "TaskPerformer"), c.expected) << c.pattern;
    }
}

TEST_F(ServerSql, ComparisonsAreBytewiseOnTheStoredText) {
    // Each sample is stored both as the deadline that is compared and as the content, so the
    // content column of a reply names the rows that matched.
    for (const QString& t : {QStringLiteral("2016-10-31 23:59:59"), QStringLiteral("2016-11-01 00:00:00"),
                             QStringLiteral("2016-11-01 10:30:00"), QStringLiteral("B"), QStringLiteral("a"),
                             QStringLiteral("张"), QStringLiteral("No"), QStringLiteral("no")})
        ASSERT_TRUE(db->exec(task("XQ1", t, "张三", "", t)));
    // Text is compared from the left, and a longer text is greater than its own beginning:
    // '2016-11-01 00:00:00' passes >='2016-11-01'. Digits come before capitals, capitals before
    // small letters, and 张 after all of ASCII, so it alone is above 'z'. In the last case the
    // parentheses matter: B meets the inner condition but fails the upper bound outside, and
    // without them "or" would let in all texts above '2016-11-01'.
    const struct {
        const char* condition;
        QStringList expected;
    } cases[] = {
        {"TaskCompleteTime>='2016-11-01'",
         {"2016-11-01 00:00:00", "2016-11-01 10:30:00", "B", "a", QStringLiteral("张"), "No", "no"}},
        {"TaskCompleteTime<'2016-11-01' and TaskCompleteTime>'1'", {"2016-10-31 23:59:59"}},
        {"TaskCompleteTime<'a' and TaskCompleteTime>'9'", {"B", "No"}},  // capitals sort before small letters
        {"TaskCompleteTime>'z'", {QStringLiteral("张")}},
        {"TaskCompleteTime='No'", {"No"}},
        {"TaskCompleteTime<>'No' and TaskCompleteTime>='N'", {"a", QStringLiteral("张"), "no"}},
        {"TaskCompleteTime<='2016-11-01 10:30:00' and (TaskCompleteTime='B' or "
         "TaskCompleteTime>'2016-11-01')",
         {"2016-11-01 00:00:00", "2016-11-01 10:30:00"}},
    };
    for (const auto& c : cases) {
        const DataPacket p =
            db->open(QStringLiteral("Select * From Task where %1").arg(QString::fromUtf8(c.condition)));
        EXPECT_EQ(column(p, "TaskContent"), c.expected) << c.condition;
    }
}

// Three tasks share the 5th, two the 9th and one stands alone on the 1st, so both sort directions
// have ties to settle.
TEST_F(ServerSql, TiesComeInInsertionOrder) {
    const struct {
        const char* content;
        const char* time;
    } tasks[] = {{"a", "2016-11-05"}, {"b", "2016-11-09"}, {"c", "2016-11-05"},
                 {"d", "2016-11-09"}, {"e", "2016-11-05"}, {"f", "2016-11-01"}};
    for (const auto& t : tasks) ASSERT_TRUE(db->exec(task("XQ1", t.content, "张三", "", t.time)));
    const QString byDeadline =
        QStringLiteral("Select * From Task where TaskId='XQ1' Order by TaskCompleteTime desc");
    // Descending order turns the dates around but not the ties: b still precedes d, and a, c, e
    // stay in the order they were inserted.
    EXPECT_EQ(column(db->open(byDeadline), "TaskContent"), (QStringList{"b", "d", "a", "c", "e", "f"}));
    EXPECT_EQ(column(db->open(QStringLiteral("Select * From Task Order by TaskCompleteTime")), "TaskContent"),
              (QStringList{"f", "a", "c", "e", "b", "d"}));
    EXPECT_EQ(column(db->open(QStringLiteral("Select * From Task")), "TaskContent"),
              (QStringList{"a", "b", "c", "d", "e", "f"}));
    // A re-edit is a deletion and an insertion: the task goes to the end of its tie.
    ASSERT_TRUE(db->del(
        QStringLiteral("delete From Task Where TaskId='XQ1' and TaskContent='a' and TaskDemander='张三'")));
    ASSERT_TRUE(db->exec(task("XQ1", "a", "张三", "", "2016-11-05")));
    // Task a has the same deadline as before but now follows e, the last of its tie; the place it
    // held before the delete is not kept.
    EXPECT_EQ(column(db->open(byDeadline), "TaskContent"), (QStringList{"b", "d", "c", "e", "a", "f"}));
}

TEST_F(ServerSql, TextRoundTripsExactly) {
    const QStringList texts{QStringLiteral("项目编号:XQ20161101001 添加了派发任务，请以下执行人选注意查收"),
                            QStringLiteral("O'Neil said ''hi''"),
                            QStringLiteral("两行\r\n第二行"),
                            QStringLiteral("  blanks around  "),
                            QStringLiteral("tab\there"),
                            QStringLiteral("emoji \U0001F600 and ñ"),
                            QStringLiteral("-- not a comment; /* nor this */"),
                            QString()};
    // The text is written into two columns, since %1 occurs twice, and then used as the search
    // value. It so has to survive both as a stored value and as a literal in a condition. The
    // texts differ from one another, so exactly one row must match.
    for (const QString& t : texts) {
        ASSERT_TRUE(
            db->exec(QStringLiteral("Insert into Notice values(%1,'x',%1,'2016-11-01 10:00:00')").arg(q(t))))
            << t.toStdString();
        const DataPacket p = db->open(QStringLiteral("Select * From Notice where Content=%1").arg(q(t)));
        ASSERT_EQ(p.rows.size(), 1) << t.toStdString();
        EXPECT_EQ(p.rows[0][0], t.isNull() ? QStringLiteral("") : t);
        // QString treats null and empty as equal, so the comparison above cannot tell them apart.
        // This check shows that a null text comes back as an empty string and not as null.
        EXPECT_FALSE(p.rows[0][0].isNull());
        EXPECT_EQ(p.rows[0][2], p.rows[0][0]);
    }
}

TEST_F(ServerSql, LiteralsAreDataNeverSql) {
    // Ends a literal early if its quotes are not doubled, which would turn the condition into one
    // that is true for all rows.
    const QString hostile = QStringLiteral("x' or '1'='1");
    // Both projects must exist before their tasks can be inserted.
    ASSERT_TRUE(db->exec(project(hostile, "", "张三", "", "", "", "No")));
    ASSERT_TRUE(db->exec(project("other", "", "张三", "", "", "", "No")));
    ASSERT_TRUE(db->exec(task(hostile, "a", "张三", "", "2016-11-05")));
    ASSERT_TRUE(db->exec(task("other", "b", "张三", "", "2016-11-05")));
    // One row is the proof: had the quote closed the literal, '1'='1' would have matched the task
    // of "other" as well.
    EXPECT_EQ(
        column(db->open(QStringLiteral("Select * From Task where TaskId=%1").arg(q(hostile))), "TaskContent"),
        QStringList{"a"});
    EXPECT_TRUE(
        db->open(QStringLiteral("Select * From Task where TaskId=%1").arg(q("x'; delete From Task; --")))
            .rows.isEmpty());
    // Here the quotes are real syntax, so the statement does compare one literal with another. The
    // server's grammar has no such condition and answers with a syntax error.
    EXPECT_EQ(ServerClient::errorCode(
                  [&] { db->open(QStringLiteral("Select * From Task where TaskId='x' or '1'='1'")); }),
              int(ErrorCode::SqlSyntax));
    // Both tasks are still there, so the delete inside the earlier search text was read as plain
    // text.
    EXPECT_EQ(db->open(QStringLiteral("Select * From Task")).rows.size(), 2);
}

TEST_F(ServerSql, LargeResultsArriveWhole) {
    constexpr int kRows = 3000;  // several megabytes of reply, many TCP segments
    const QString long_text = QString(200, QChar(0x4E00));
    // Ids are padded to five digits, so number 7 becomes XQ00007 and the last is XQ02999. All of
    // them begin with XQ0, while the fixture's XQ1 does not, which keeps the count below at
    // exactly kRows.
    for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(db->exec(project(QStringLiteral("XQ%1").arg(i, 5, 10, QChar('0')), long_text, "张三",
                                     "张三", "2016-11-01", "2016-12-01", "No")));
    const DataPacket p = db->open(QStringLiteral("Select * From Programe where ProId like 'XQ0%'"));
    ASSERT_EQ(p.rows.size(), kRows);
    EXPECT_EQ(p.columns.size(), 11);
    // Without an Order by the rows come in insertion order, so checking the first and last id,
    // together with the count, shows that neither end of the reply was cut.
    EXPECT_EQ(p.rows.first()[0], QStringLiteral("XQ00000"));
    EXPECT_EQ(p.rows.last()[0], QStringLiteral("XQ02999"));
    EXPECT_EQ(p.rows.last()[1], long_text);
}

TEST_F(ServerSql, ManyClientsAtOnceKeepEveryChangeAndTheirOwnOrder) {
    constexpr int kClients = 8;
    constexpr int kEach = 15;
    // Raised from several threads at once, hence atomic.
    std::atomic<int> failures{0};
    QList<QThread*> threads;
    for (int t = 0; t < kClients; ++t) {
        // The loop variable t is copied, because it changes while the thread runs. The counter is
        // taken by reference, which holds as all threads are waited for before this function
        // returns. Each thread opens its own connection and leaves db alone.
        threads.append(QThread::create([this, t, &failures] {
            // An exception that left the thread function would end the whole test process, so a
            // remote error is turned into a failure here.
            try {
                auto c = connect();
                for (int i = 0; i < kEach; ++i) {
                    // Client and counter together make the id unique, for example C3-7, so the
                    // read-back by content finds this client's row and no other's.
                    const QString id = QStringLiteral("C%1-%2").arg(t).arg(i);
                    // Insert, then update, then read back: one connection's statements run in order.
                    if (!c->exec(task("XQ1", id, "张三", "", "2016-11-05"))) ++failures;
                    if (!c->exec(QStringLiteral("update Task Set TaskList='done' where TaskId='XQ1' and "
                                                "TaskContent=%1 and TaskDemander='张三'")
                                     .arg(q(id))))
                        ++failures;
                    if (column(c->open(QStringLiteral("Select * From Task where TaskContent=%1").arg(q(id))),
                               "TaskList") != QStringList{"done"})
                        ++failures;
                }
            } catch (const kiv::client::RemoteError& e) {
                ++failures;
                ADD_FAILURE() << e.message().toStdString();
            }
        }));
        threads.last()->start();
    }
    // A QThread must have finished before it is deleted; waiting also makes sure the counter is
    // final when it is read.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(failures.load(), 0);
    const DataPacket all = db->open(QStringLiteral("Select * From Task where TaskList='done'"));
    // Eight clients with 15 tasks each make 120 rows. One fewer would mean that an insert or an
    // update was lost although it was answered with true.
    EXPECT_EQ(all.rows.size(), kClients * kEach);
}

TEST_F(ServerSql, ClientThatVanishesMidCallLeavesNothingHalfDone) {
    ASSERT_TRUE(db->exec(task("XQ1", "x", "张三", "张三", "2016-11-05")));
    {
        using namespace kiv::protocol;
        // A bare socket is used because the last call must be sent without reading its answer.
        QTcpSocket raw;
        raw.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(raw.waitForConnected(5000));
        // Shared by all round trips, so bytes that arrive beyond one frame are kept for the next.
        FrameDecoder replies;
        // Sends one request and reads until a whole frame has come in, which may take several
        // reads. The reply's content is not looked at; false means that no data came for ten
        // seconds.
        auto roundTrip = [&](const QByteArray& payload) {
            raw.write(encodeFrame(payload));
            QByteArray reply;
            while (replies.next(&reply) != FrameDecoder::Status::Frame) {
                if (!raw.waitForReadyRead(10000)) return false;
                replies.append(raw.readAll());
            }
            return true;
        };
        ASSERT_TRUE(roundTrip(encodePrepare(1, kOpenSQLMethod)));
        // The login call passes 1 and the update below passes 2, in the order in which the two
        // methods were prepared.
        ASSERT_TRUE(roundTrip(
            encodeCall(2, 1, kiv::test::loginQuery(QStringLiteral("qm47"), QStringLiteral("pw-boss")))));
        ASSERT_TRUE(roundTrip(encodePrepare(3, kExecSQLMethod)));
        // The call goes out and the client leaves without waiting for the answer.
        raw.write(encodeFrame(
            encodeCall(4, 2,
                       QStringLiteral("update Task Set TaskList='done', TaskCompleteFlag='1' where "
                                      "TaskId='XQ1' and TaskContent='x' and TaskDemander='张三'"))));
        // write() only fills a buffer, and no event loop runs here to empty it. The bytes have to
        // be handed to the system before the socket is destroyed at the end of this block.
        ASSERT_TRUE(raw.waitForBytesWritten(5000));
        raw.disconnectFromHost();
    }
    // Whatever moment we look, the update is all there or not there at all.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The client left without an answer, so the test has to poll: 200 looks with 25 ms between
        // them give the update at least five seconds.
        const DataPacket p =
            db->open(QStringLiteral("Select * From Task where TaskList='done' and TaskCompleteFlag='1'"));
        // The update sets two columns in one statement. A row with the new list but the old flag
        // would be a half-done change, and no look may find one.
        const DataPacket half =
            db->open(QStringLiteral("Select * From Task where TaskList='done' and TaskCompleteFlag<>'1'"));
        EXPECT_TRUE(half.rows.isEmpty());
        // The complete change is visible, so the test ends here with success.
        if (p.rows.size() == 1) return;
        QThread::msleep(25);
    }
    // The request arrived whole before the client left, so the statement runs to its end.
    ADD_FAILURE() << "the update of the vanished client never ran";
}

TEST_F(ServerSql, DataSurvivesARestart) {
    ASSERT_TRUE(db->exec(task("XQ1", QStringLiteral("重启"), "张三", "", "2016-11-05")));
    // The client is dropped before its server stops, and connect() below builds a new one that
    // asks for the port again.
    db.reset();
    server.stop();
    server.start();
    // The test adds no members after the restart, so this login has to work with those registered
    // in SetUp.
    db = connect();
    EXPECT_EQ(column(db->open(QStringLiteral("Select * From Task")), "TaskContent"),
              QStringList{QStringLiteral("重启")});
}

}  // namespace
