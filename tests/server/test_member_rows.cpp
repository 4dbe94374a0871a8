// A member's lists and reminders read through the database's member row table give the answers the
// plain scan gives: the same statements go to a server that uses the table and to a second server on
// the same database that scans (--member-index 0), before and after the writes and renames that the
// table must follow. Names include a two-character Chinese name, one that is part of another's, and
// patterns that are not a member's name or hold LIKE wildcards. The rows are written straight into
// the database, as any program may (the table's triggers run for every writer), so that performer
// texts can take shapes the server's workflow rules would not let a client write in a few steps.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "DataPacket.h"
#include "MemberRows.h"
#include "Parser.h"
#include "ServerClient.h"
#include "SqlRenderer.h"
#include "SqliteStorage.h"

using kiv::protocol::DataPacket;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

// As the client writes it; `columns` names the columns, for a program writing to the file (which
// also holds the server's own columns).
QString project(const QString& id, const QString& demander, const QString& performers,
                const QString& completeTime, const QString& flag, bool columns = true) {
    return QStringLiteral(
               "Insert into Programe%1 values(%2,'内部','目标','内容',%3,%4,'2016-11-01 "
               "10:00:00',%5,%6,'0','')")
        .arg(columns
                 ? QStringLiteral("(ProId,ProFrom,ProAim,ProContent,ProDemander,ProPerformer,ProCreateTime,"
                                  "ProCompleteTime,ProCompleteFlag,ProTask,ProList)")
                 : QString(),
             q(id), q(demander), q(performers), q(completeTime), q(flag));
}

QString task(const QString& id, const QString& demander, const QString& performers,
             const QString& completeTime, const QString& flag) {
    return QStringLiteral(
               "Insert into "
               "Task(TaskId,TaskContent,TaskDemander,TaskPerformer,TaskCreateTime,TaskCompleteTime,"
               "TaskCompleteFlag,TaskList,TaskReadTime,TaskCCList) "
               "values(%1,'内容',%2,%3,'2016-11-01 10:00:00',%4,%5,'','','')")
        .arg(q(id), q(demander), q(performers), q(completeTime), q(flag));
}

// The statements of the member's lists, the reminder queries and the project search, for one name.
QStringList statementsFor(const QString& name) {
    const QString pattern = q(QStringLiteral("%") + name + QStringLiteral("%"));
    return {
        QStringLiteral(
            "Select * From Programe where ProDemander=%1 or ProPerformer like %2 and ProCompleteFlag='No' "
            "Order by ProCompleteTime desc")
            .arg(q(name), pattern),
        QStringLiteral("Select * From Task where TaskDemander=%1 or TaskPerformer like %2 order by "
                       "TaskCompleteTime desc")
            .arg(q(name), pattern),
        QStringLiteral("Select * From Programe Where ProPerformer like%1 and ProCompleteFlag='No'")
            .arg(pattern),
        QStringLiteral("Select * From Task Where TaskPerformer like%1 and TaskCompleteFlag<>'2'")
            .arg(pattern),
        QStringLiteral("Select * From Programe Where ProPerformer like %1 order by ProCreateTime desc")
            .arg(pattern),
        QStringLiteral("Select ProId From Programe Where ProId='P3' and ProPerformer like %1").arg(pattern),
        // Equalities beside the name: another demander, a key.
        QStringLiteral("Select * From Programe where ProDemander='李四' or ProPerformer like %1 order by "
                       "ProCompleteTime desc")
            .arg(pattern),
        QStringLiteral(
            "Select * From Task where TaskId='P3' or TaskDemander=%1 or TaskPerformer like %2 order "
            "by TaskCompleteTime desc")
            .arg(q(name), pattern),
        // No order of the statement's own, with a key beside the name: insertion order across both.
        QStringLiteral("Select * From Task where TaskId='P3' or TaskPerformer like %1").arg(pattern),
        // Two names: each row once, though both may hold it.
        QStringLiteral(
            "Select * From Task Where TaskPerformer like %1 or TaskPerformer like '%李四%' order by "
            "TaskCompleteTime desc")
            .arg(pattern),
    };
}

class MemberRows : public ::testing::Test {
protected:
    void SetUp() override {
        indexed.addMembers({{"qm47", "pw-boss", "张三"},
                            {"bob", "pw-bob", "Bob Li"},
                            {"li", "pw-li", "Li"},
                            {"under", "pw-u", "a_b"}});
        indexed.start();
        scanning = KivServerProcess::sharing(indexed);
        scanning->setServeArguments({QStringLiteral("--member-index"), QStringLiteral("0"),
                                     QStringLiteral("--result-cache"), QStringLiteral("0")});
        scanning->start();
        viaIndex = login(indexed.port());
        viaScan = login(scanning->port());
    }
    void TearDown() override {
        sqlite3_close(file);
        PQfinish(postgres);
    }
    // Runs a statement on the database itself, with a connection of its own.
    void connectDirectly() {
        if (KivServerProcess::onPostgresSuite()) {
            if (!postgres) postgres = PQconnectdb(indexed.dbUrl().toUtf8().constData());
            ASSERT_EQ(PQstatus(postgres), CONNECTION_OK) << PQerrorMessage(postgres);
        } else if (!file) {
            ASSERT_EQ(
                sqlite3_open_v2(indexed.dbUrl().toUtf8().constData(), &file, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
            sqlite3_busy_timeout(file, 5000);
        }
    }
    void write(QString sql) {
        connectDirectly();
        if (KivServerProcess::onPostgresSuite()) {
            // PostgreSQL keeps the letter case of quoted names only.
            static const QRegularExpression names(QStringLiteral(
                "\\b(Programe|Task|Pro[A-Z][a-zA-Z]*|Task[A-Z][a-zA-Z]*|Login|Remark|UseName)\\b"));
            sql.replace(names, QStringLiteral("\"\\1\""));
            PGresult* r = PQexec(postgres, sql.toUtf8().constData());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK)
                << sql.toStdString() << ": " << PQerrorMessage(postgres);
            PQclear(r);
            return;
        }
        char* why = nullptr;
        const int rc = sqlite3_exec(file, sql.toUtf8().constData(), nullptr, nullptr, &why);
        EXPECT_EQ(rc, SQLITE_OK) << sql.toStdString() << ": " << (why ? why : "");
        sqlite3_free(why);
    }
    // The one value a query on the database itself answers, as text.
    QString valueOf(const QString& sql) {
        connectDirectly();
        if (KivServerProcess::onPostgresSuite()) {
            PGresult* r = PQexec(postgres, sql.toUtf8().constData());
            const QString value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                                      ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                                      : QStringLiteral("failed: %1").arg(PQerrorMessage(postgres));
            PQclear(r);
            return value;
        }
        sqlite3_stmt* st = nullptr;
        QString value = QStringLiteral("failed: %1").arg(sqlite3_errmsg(file));
        if (sqlite3_prepare_v2(file, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return value;
    }
    void init(QStringList extra = {}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(KivServerProcess::serverPath(),
                QStringList{QStringLiteral("init"), QStringLiteral("--db"), indexed.dbUrl()} + extra);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    static std::unique_ptr<ServerClient> login(quint16 port) {
        auto c = std::make_unique<ServerClient>(port);
        if (c->login(QStringLiteral("qm47"), QStringLiteral("pw-boss")).rows.size() != 1)
            ADD_FAILURE() << "login failed";
        return c;
    }
    // Every statement for every name answers the same rows, in the same order, on both servers;
    // returns how many rows all of them found.
    qsizetype expectSameAnswers(const QString& when) {
        const QStringList names{"张三", "张",  "Bob Li", "bob li", "Li",  "Bob",    "a_b",
                                "a%b",  "Lin", "李四",   "Nobody", " Li", "Bob Lee"};
        qsizetype rows = 0;
        for (const QString& name : names) {
            for (const QString& sql : statementsFor(name)) {
                const DataPacket a = viaIndex->open(sql), b = viaScan->open(sql);
                EXPECT_EQ(a.rows, b.rows) << when.toStdString() << ": " << sql.toStdString();
                EXPECT_EQ(a.columns.size(), b.columns.size()) << sql.toStdString();
                rows += a.rows.size();
            }
        }
        return rows;
    }
    void seed(const QString& prefix) {
        const QStringList performers{"张三|李四", "张三丰", "李四",     "Bob Li|Lin",  "bob li",   "Li",
                                     "",          "aXb",    "a_b|张三", "Lin|Bob Lin", " Li|张三 "};
        int i = 0;
        for (const QString& p : performers) {
            for (const QString& flag : {QStringLiteral("No"), QStringLiteral("Yes")}) {
                const QString id = prefix + QString::number(i);
                const QString time =
                    QStringLiteral("2016-11-%1 10:00:00").arg(10 + i % 5);  // ties on purpose
                write(project(id, i % 3 == 0 ? "Bob Li" : "李四", p, time, flag));
                write(task(id, i % 4 == 0 ? "张三" : "李四", p, time, flag == "No" ? "0" : "2"));
                ++i;
            }
        }
    }
    sqlite3* file = nullptr;
    PGconn* postgres = nullptr;
    KivServerProcess indexed;
    std::unique_ptr<KivServerProcess> scanning;
    std::unique_ptr<ServerClient> viaIndex, viaScan;
};

TEST_F(MemberRows, AnswersMatchTheScanThroughWritesAndRenames) {
    seed(QStringLiteral("P"));
    EXPECT_GT(expectSameAnswers(QStringLiteral("after the inserts")), 100);

    // Performer texts change, rows go away.
    write(QStringLiteral("update Programe Set ProPerformer='Bob Li' where ProPerformer='张三丰'"));
    write(QStringLiteral(
        "update Task Set TaskPerformer='张三|Li',TaskCompleteFlag='1' where TaskPerformer='Bob Li|Lin'"));
    write(QStringLiteral("update Task Set TaskCompleteFlag='0' where TaskId='P3'"));  // performer kept
    // The column the lists sort by, and one that only the answer shows.
    write(QStringLiteral("update Programe Set ProCompleteTime='2016-12-01 10:00:00' where ProId='P4'"));
    write(QStringLiteral("update Task Set TaskContent='改过' where TaskId='P5'"));
    // A row the member demanded, changed in place; a demander changed.
    write(QStringLiteral("update Task Set TaskCompleteFlag='2' where TaskId='P4'"));
    write(QStringLiteral("update Programe Set ProDemander='张三' where ProId='P7'"));
    write(QStringLiteral("delete From Programe Where ProPerformer='李四'"));
    write(QStringLiteral("delete From Task Where TaskId='P0'"));
    seed(QStringLiteral("Q"));  // rows again, some under keys of deleted ones
    // And through the server: a project of the member's own.
    ASSERT_TRUE(viaIndex->exec(project("S1", "张三", "Bob Li|张三", "2016-11-21 10:00:00", "No", false)));
    expectSameAnswers(QStringLiteral("after updates and deletes"));

    // A member renamed through the server: the rename rewrites the name in the rows, whose entries
    // follow the updates.
    auto bob = std::make_unique<ServerClient>(indexed.port());
    ASSERT_EQ(bob->login(QStringLiteral("bob"), QStringLiteral("pw-bob")).rows.size(), 1);
    const QString bobsProjects = QStringLiteral("Select * From Programe where ProDemander='%1'");
    const qsizetype before = viaIndex->open(bobsProjects.arg(QStringLiteral("Bob Li"))).rows.size();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(bob->exec(
        QStringLiteral("update Login Set Remark='Bob Lee' where UseName='bob' and PassWord='pw-bob'")));
    EXPECT_EQ(viaIndex->open(bobsProjects.arg(QStringLiteral("Bob Lee"))).rows.size(), before);
    EXPECT_EQ(viaIndex->open(bobsProjects.arg(QStringLiteral("Bob Li"))).rows.size(), 0);
    expectSameAnswers(QStringLiteral("after a rename through the server"));

    // A member renamed by an administrator's tool (the new name is in rows already, the old one stays
    // in them), and a member added while the server runs, by another process, whose name the rows
    // already hold.
    write(QStringLiteral("update Login Set Remark='李四' where UseName='bob'"));
    indexed.addMember({"lin", "pw-lin", "Lin"});
    expectSameAnswers(QStringLiteral("after a rename and a new member"));

    // The old name back, and a two-character name that is another's too (both past the server's
    // rules, as rows of an older database may hold them).
    write(QStringLiteral("update Login Set Remark='Bob Li' where UseName='bob'"));
    write(QStringLiteral("insert into Login values('zs2', 'x', '张三', '', '')"));
    write(project("P99", "李四", "张三", "2016-11-20 10:00:00", "No"));
    expectSameAnswers(QStringLiteral("after the name came back"));
}

}  // namespace

namespace {

// Every kind of change the triggers follow leaves the keys a rebuild from the rows would file, and
// the lists the plain scan gives: a member taken out of a row's performers and one put in, a text
// that still holds the name in another place, rows deleted, a row moved to another key, a member
// renamed behind the server's back, a member removed, and a member added whose name rows hold.
TEST_F(MemberRows, TheTriggersKeepTheKeysThatARebuildFiles) {
    seed(QStringLiteral("P"));
    const bool postgres = KivServerProcess::onPostgresSuite();
    const QString keys = QLatin1StringView(
        postgres ? "select string_agg(name||':'||tbl||':'||rowkey, ' ' order by name, tbl, rowkey) from "
                   "kiv_member_rows"
                 : "select group_concat(k, ' ') from (select name||':'||tbl||':'||rowkey k from "
                   "kiv_member_rows order by name, tbl, rowkey)");
    write(QStringLiteral("update Task Set TaskPerformer='李四' where TaskPerformer='张三|李四'"));
    write(QStringLiteral("update Programe Set ProPerformer='aXb|Li' where ProPerformer='aXb'"));
    write(QStringLiteral("update Programe Set ProPerformer='Lin|张三' where ProPerformer='a_b|张三'"));
    write(QStringLiteral("update Task Set TaskPerformer='Lin' where TaskPerformer='Bob Li|Lin'"));
    write(QStringLiteral("update Task Set TaskCompleteFlag='1' where TaskPerformer=' Li|张三 '"));
    write(QStringLiteral("delete From Task Where TaskPerformer='张三丰'"));
    if (!postgres) write(QStringLiteral("update Programe Set rowid=rowid+1000 where ProPerformer='Li'"));
    write(QStringLiteral("update Login Set Remark='Li Ming' where UseName='li'"));
    write(QStringLiteral("delete from Login where UseName='under'"));
    indexed.addMember({"feng", "pw-feng", "张三丰"});
    write(project("P90", "李四", "张三丰|Li Ming", "2016-11-20 10:00:00", "No"));
    expectSameAnswers(QStringLiteral("after the changes"));
    const QString filed = valueOf(keys);
    ASSERT_FALSE(filed.startsWith(QStringLiteral("failed"))) << filed.toStdString();
    EXPECT_TRUE(filed.contains(QStringLiteral("Li Ming:"))) << filed.toStdString();
    EXPECT_FALSE(filed.contains(QStringLiteral("a_b:"))) << filed.toStdString();
    init({QStringLiteral("--rebuild-member-rows")});
    EXPECT_EQ(valueOf(keys), filed);
}

// `init` builds the table again only where it may be stale, and a server never reads a stale one. An
// entry taken out behind the triggers' back shows whether a run of init built the table anew.
TEST_F(MemberRows, InitBuildsTheTableAgainOnlyWhereItMayBeStale) {
    seed(QStringLiteral("P"));
    const bool postgres = KivServerProcess::onPostgresSuite();
    const QString filedForLi = QStringLiteral("select count(*) from kiv_member_rows where name='Li'");
    const QString filed = valueOf(filedForLi);
    ASSERT_GT(filed.toInt(), 0) << filed.toStdString();
    const auto takeLiOut = [&] {
        write(QStringLiteral("delete from kiv_member_rows where name='Li'"));
        ASSERT_EQ(valueOf(filedForLi), QStringLiteral("0"));
    };

    takeLiOut();
    init();
    EXPECT_EQ(valueOf(filedForLi), QStringLiteral("0")) << "a current table is not built again";
    init({QStringLiteral("--rebuild-member-rows")});
    EXPECT_EQ(valueOf(filedForLi), filed) << "built again when asked";

    takeLiOut();
    write(QStringLiteral("update kiv_member_rows_state set version=version+1"));
    init();
    EXPECT_EQ(valueOf(filedForLi), filed) << "built again when another version built it";

    takeLiOut();
    if (postgres) {
        // Rows written while a trigger is missing are not filed.
        write(QStringLiteral("drop trigger kiv_programe_member_rows on Programe"));
    } else {
        // A VACUUM may renumber the rows: the running server reads by scanning until init.
        write(QStringLiteral("vacuum"));
        expectSameAnswers(QStringLiteral("after a VACUUM"));
    }
    init();
    EXPECT_EQ(valueOf(filedForLi), filed) << "built again when it may be stale";
    write(project("P98", "李四", "Li", "2016-11-20 10:00:00", "No"));
    expectSameAnswers(QStringLiteral("after init built the table again"));
}

}  // namespace

namespace {

// On SQLite a member's lists and reminders read the name's keys from the member row table's primary
// key, then the rows by their rowid (and the member's own projects or tasks by the demander's
// index): no statement scans a table, so a list costs in proportion to the member's rows.
TEST_F(MemberRows, OnSqliteAListReadsTheNamesKeysAndThenItsRowsOnly) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "PostgreSQL plans by its statistics";
    seed(QStringLiteral("P"));
    connectDirectly();
    const QStringList statements = statementsFor(QStringLiteral("张三"));
    for (int i = 0; i < 4; ++i) {
        const auto parsed = kiv::server::sql::parseStatement(statements[i]);
        ASSERT_TRUE(parsed.ok()) << statements[i].toStdString();
        const auto candidates = kiv::server::storage::candidateRows(*parsed.statement);
        ASSERT_TRUE(candidates);
        const kiv::server::storage::RenderedSql rendered = kiv::server::storage::renderSql(
            *parsed.statement, kiv::server::storage::sqliteDialect(), &*candidates);
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(file, ("EXPLAIN QUERY PLAN " + rendered.text).constData(), -1, &plan, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(file);
        QStringList steps;
        while (sqlite3_step(plan) == SQLITE_ROW)
            steps += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
        sqlite3_finalize(plan);
        const std::string shown = (statements[i] + QStringLiteral(": ") + steps.join(u';')).toStdString();
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const QString& st) {
            return st.contains(QStringLiteral("kiv_member_rows USING PRIMARY KEY (name=? AND tbl=?)"));
        })) << shown;
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const QString& st) {
            return st.contains(QStringLiteral("INTEGER PRIMARY KEY (rowid=?)"));
        })) << shown;
        for (const QString& st : steps) EXPECT_FALSE(st.startsWith(QStringLiteral("SCAN"))) << shown;
    }
}

}  // namespace

namespace {

// A reminder's rows come in insertion order. Rows beyond what a connection sorts in memory (its page
// cache) are sorted in runs on temporary files: the answer is the same either way.
TEST_F(MemberRows, OnSqliteAReminderTooLargeToSortInMemoryComesInInsertionOrderToo) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "sorts in SQLite's temporary files";
    // 80 projects of 500 KB each: 40 MB, far beyond a connection's page cache. Their
    // completion times run across their insertion.
    write(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<80) "
        "INSERT INTO Programe(ProId,ProFrom,ProAim,ProContent,ProDemander,ProPerformer,ProCreateTime,"
        "ProCompleteTime,ProCompleteFlag,ProTask,ProList) "
        "SELECT 'B'||i, '内部', '目标', printf('%.*c', 250000, 'c'), '李四', '李四|张三', "
        "'2016-11-01 10:00:00', printf('2016-11-01 10:%02d:00', (i*37)%80), 'No', '0', "
        "printf('%.*c', 250000, 'l') FROM n"));
    const QString reminder = statementsFor(QStringLiteral("张三"))[2];
    const DataPacket a = viaIndex->open(reminder), b = viaScan->open(reminder);
    ASSERT_EQ(a.rows.size(), 80);
    EXPECT_EQ(a.rows, b.rows);
    for (qsizetype i = 0; i < a.rows.size(); ++i)
        EXPECT_EQ(a.rows.cell(i, 0), QStringLiteral("B%1").arg(i + 1));
    // The same a second time, from the statements the first run prepared.
    EXPECT_EQ(viaIndex->open(reminder).rows, b.rows);
}

}  // namespace

namespace {

// A file of schema version 4, made by that version's `kivserver init` with a few members and rows
// written straight into it, held copies of each member's rows, encoded for the reply, and a table of
// bytes to encode them with. `init` drops both and their triggers, files the members' rows as keys,
// and keeps every row of every table as it was.
TEST(MemberRowsMigration, InitOnAnOlderFileDropsTheEncodedCopiesAndKeepsEveryRow) {
    if (KivServerProcess::onPostgresSuite()) GTEST_SKIP() << "a SQLite file";
    QFile fixture(QStringLiteral(KIV_FIXTURES "/schema4-member-copies.sqlite.qz"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << fixture.fileName().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("older.sqlite"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray bytes = qUncompress(fixture.readAll());
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto value = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        QString v = QStringLiteral("failed: %1").arg(sqlite3_errmsg(db));
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    };
    // Every row of every table, every column, in the order of the rows' keys.
    const char* everyRow =
        "select (select group_concat(r, char(30)) from (select quote(UseName)||quote(PassWord)||quote(Remark)"
        "||quote(kiv_id) r from Login order by rowid)) || char(29) || (select group_concat(r, char(30)) from "
        "(select quote(ProId)||quote(ProDemander)||quote(ProPerformer)||quote(ProCompleteTime)||"
        "quote(ProCompleteFlag)||quote(kiv_author)||quote(kiv_writer) r from Programe order by rowid)) || "
        "char(29) || (select group_concat(r, char(30)) from (select quote(TaskId)||quote(TaskDemander)||"
        "quote(TaskPerformer)||quote(TaskCompleteFlag)||quote(kiv_writer) r from Task order by rowid)) || "
        "char(29) || (select group_concat(r, char(30)) from (select quote(Content)||quote(Sender)||"
        "quote(Performer)||quote(kiv_writer) r from Notice order by rowid))";
    const char* olderParts =
        "select count(*) from sqlite_master where name in ('kiv_member_programe', 'kiv_member_task', "
        "'kiv_cbor_byte') or sql like '%kiv_cbor_byte%' or sql like '%kiv_member_programe%' or sql like "
        "'%kiv_member_task%'";
    ASSERT_EQ(value("pragma user_version"), QStringLiteral("4"));
    ASSERT_EQ(value("select count(*) from kiv_member_programe where name='张三'"), QStringLiteral("2"));
    const QString rows = value(everyRow);
    ASSERT_FALSE(rows.startsWith(QStringLiteral("failed")));
    ASSERT_NE(value(olderParts), QStringLiteral("0"));
    sqlite3_close(db);
    db = nullptr;

    QProcess init;
    init.setProcessChannelMode(QProcess::MergedChannels);
    init.start(KivServerProcess::serverPath(), {QStringLiteral("init"), QStringLiteral("--db"), path});
    ASSERT_TRUE(init.waitForFinished(60000));
    ASSERT_EQ(init.exitCode(), 0) << init.readAll().toStdString();

    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(value(olderParts), QStringLiteral("0")) << "the copies, the byte table and their triggers go";
    EXPECT_EQ(value(everyRow), rows);
    EXPECT_NE(value("pragma user_version"), QStringLiteral("4"));
    // 张三 performs in project P1 and task P1; Li in projects P1, P2 and task P3.
    EXPECT_EQ(
        value("select group_concat(tbl||':'||rowkey, ' ') from (select tbl, rowkey from kiv_member_rows "
              "where name='张三' order by tbl, rowkey)"),
        QStringLiteral("1:1 2:1"));
    EXPECT_EQ(
        value("select group_concat(tbl||':'||rowkey, ' ') from (select tbl, rowkey from kiv_member_rows "
              "where name='Li' order by tbl, rowkey)"),
        QStringLiteral("1:1 1:2 2:2"));
    sqlite3_close(db);
}

}  // namespace
