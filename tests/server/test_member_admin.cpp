// The member commands an administrator runs on the server's machine while the server runs:
// `member passwd` (the old password stops working, the member's other sessions end), `member disable`
// (the sessions and watch connections end, the login is refused as a wrong password is, the display
// name leaves the performers' list, the rows stay), `member enable`, `member list`, and the audit
// trail's entries of each (and of init); `migrate` of a SQLite file to PostgreSQL.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "ServerClient.h"
#include "WatchClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;
using kiv::test::Watcher;

namespace {

struct AdminRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class MemberAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", "Boss"}, {"m1", "pw-1", "One"}, {"m2", "pw-2", "Two"}});
        server.start();
        boss = member("qm47", "pw-boss");
    }
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1)
            << "login of " << login.toStdString() << " failed";
        return c;
    }
    // Runs `kivserver member WORDS... --db URL`, standard input `input`.
    AdminRun admin(QStringList words, const QByteArray& input = {}) {
        words.insert(1, server.dbUrl());
        words.insert(1, QStringLiteral("--db"));
        QProcess p;
        p.start(KivServerProcess::serverPath(), QStringList{QStringLiteral("member")} + words);
        p.write(input);
        p.closeWriteChannel();
        AdminRun run;
        if (!p.waitForFinished(30000)) return run;
        run.exitCode = p.exitCode();
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    // Whether the session is ended by the server within the bound (the row is looked at every ~2 s).
    static bool sessionEnds(ServerClient& session) {
        int code = 0;
        for (QDeadlineTimer bound(15000); !bound.hasExpired() && code == 0; QThread::msleep(100))
            code = ServerClient::errorCode([&] { session.open(QStringLiteral("Select * From Notice")); });
        return code == int(ErrorCode::SessionEnded);
    }
    bool logsIn(const QString& login, const QString& password) {
        return ServerClient(server.port()).login(login, password).rows.size() == 1;
    }
    QStringList performers(ServerClient& asking) {
        QStringList names;
        for (const QStringList& row : asking.open(QStringLiteral("Select Remark From Login")).rows)
            names.append(row.value(0));
        names.sort();
        return names;
    }
    KivServerProcess server;
    std::unique_ptr<ServerClient> boss;
};

TEST_F(MemberAdmin, PasswdReplacesThePasswordAndEndsTheMembersSessions) {
    const std::unique_ptr<ServerClient> other = member("m1", "pw-1");
    const AdminRun run = admin({"passwd", "--hash-memory-kib", "8192", "m1"}, "  pw-new \n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(sessionEnds(*other));
    EXPECT_FALSE(logsIn("m1", "pw-1"));
    EXPECT_TRUE(logsIn("m1", "pw-new"));  // trimmed as the client trims
    EXPECT_TRUE(logsIn("m2", "pw-2"));    // no one else's
}

TEST_F(MemberAdmin, RefusesWhatItCannotDo) {
    const struct {
        QStringList words;
        QByteArray input;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"passwd", "nobody"}, "pw\n", 1, "no member has the login name \"nobody\""},
        {{"passwd", "m1"}, "   \n", 1, "the password is empty"},
        {{"passwd"}, "pw\n", 2, "expected LOGIN"},
        {{"disable", "nobody"}, {}, 1, "no member has the login name \"nobody\""},
        {{"enable", "m1", "m2"}, {}, 2, "expected LOGIN"},
        {{"list", "extra"}, {}, 2, ""},
    };
    for (const auto& c : cases) {
        const AdminRun run = admin(c.words, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.words.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1StringView(c.message))) << run.err.toStdString();
    }
    EXPECT_TRUE(logsIn("m1", "pw-1"));
}

TEST_F(MemberAdmin, DisableEndsSessionsAndWatchesRefusesTheLoginAndKeepsTheRows) {
    const std::unique_ptr<ServerClient> leaving = member("m2", "pw-2");
    ASSERT_TRUE(leaving->exec(
        QStringLiteral("Insert into Notice values('farewell','Two','One','2026-12-20 09:00:00')")));
    Watcher watcher(server.port());
    ASSERT_TRUE(watcher.logIn(QStringLiteral("m2"), QStringLiteral("pw-2")));
    const std::optional<kiv::protocol::Reply> watching = watcher.watch();
    ASSERT_TRUE(watching && !watching->error);
    const std::unique_ptr<ServerClient> staying = member("m1", "pw-1");
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One", "Two"}));

    ASSERT_EQ(admin({"disable", "m2"}).exitCode, 0);
    EXPECT_TRUE(sessionEnds(*leaving));
    EXPECT_TRUE(watcher.closedByServer(15000));
    // Refused as a wrong password is: no rows and no error, the right password no different.
    ServerClient again(server.port());
    EXPECT_EQ(ServerClient::errorCode([&] { EXPECT_EQ(again.login("m2", "pw-2").rows.size(), 0u); }), 0);
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One"}));
    EXPECT_EQ(performers(*boss), (QStringList{"Boss", "One"}));
    // The member's row and rows stay; the privileged member still sees the row itself.
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Login")).rows.size(), 3u);
    EXPECT_EQ(staying->open(QStringLiteral("Select * From Notice where Sender='Two'")).rows.size(), 1u);
    EXPECT_TRUE(logsIn("m1", "pw-1"));

    ASSERT_EQ(admin({"enable", "m2"}).exitCode, 0);
    EXPECT_TRUE(logsIn("m2", "pw-2"));
    EXPECT_EQ(performers(*staying), (QStringList{"Boss", "One", "Two"}));
}

TEST_F(MemberAdmin, ListShowsEveryMemberWithPrivilegeAndFlag) {
    ASSERT_EQ(admin({"disable", "m1"}).exitCode, 0);
    AdminRun run = admin({"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("login\tdisplay name\tprivileged\tdisabled\n"
                                      "m1\tOne\tno\tyes\n"
                                      "m2\tTwo\tno\tno\n"
                                      "qm47\tBoss\tyes\tno\n"));
    run = admin({"list", "--privileged", "m2"});
    EXPECT_TRUE(run.out.contains(QStringLiteral("m2\tTwo\tyes\tno\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("qm47\tBoss\tno\tno\n"))) << run.out.toStdString();
}

TEST_F(MemberAdmin, EveryMemberCommandIsInTheAuditTrail) {
    ASSERT_EQ(admin({"passwd", "--hash-memory-kib", "8192", "m1"}, "pw-new\n").exitCode, 0);
    ASSERT_EQ(admin({"disable", "m2"}).exitCode, 0);
    ASSERT_EQ(admin({"enable", "m2"}).exitCode, 0);
    ASSERT_EQ(admin({"rename", "m2", "m3"}).exitCode, 0);
    EXPECT_EQ(admin({"disable", "nobody"}).exitCode, 1);  // changed nothing: nothing recorded
    QProcess p;
    p.start(KivServerProcess::serverPath(), {"audit", "--db", server.dbUrl()});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString trail = QString::fromUtf8(p.readAllStandardOutput());
    const char* const expected[][3] = {
        {"member add", "m1", "added, display name One"},
        {"member passwd", "m1", "password set"},
        {"member disable", "m2", "disabled"},
        {"member enable", "m2", "enabled"},
        {"member rename", "m2", "renamed to m3"},
    };
    for (const auto& e : expected) {
        const QString line =
            QStringLiteral("\tLogin\t%1\t%2").arg(QLatin1StringView(e[1]), QLatin1StringView(e[2]));
        qsizetype at = -1;
        for (const QString& l : trail.split(u'\n'))
            if (l.contains(QLatin1StringView(e[0])) && l.endsWith(line)) at = trail.indexOf(l);
        EXPECT_GE(at, 0) << e[0] << " missing from:\n" << trail.toStdString();
    }
    EXPECT_TRUE(trail.contains(QStringLiteral("\tserver console\tsystem user "))) << trail.toStdString();
    EXPECT_TRUE(trail.contains(QStringLiteral("\tinit\t\t\tschema version "))) << trail.toStdString();
    EXPECT_FALSE(trail.contains(QStringLiteral("nobody")));
}

}  // namespace

namespace {

// Every row of a table as text, all columns (the hidden ones too) in storage order: from the SQLite
// file by rowid, from PostgreSQL by its insertion sequence, the same columns.
struct TableRows {
    QStringList columns;
    QList<QStringList> rows;
};

TableRows sqliteRows(const QString& file, const QString& table) {
    TableRows t;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table).toUtf8();
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (int i = 0; i < sqlite3_column_count(st); ++i)
        t.columns.append(QString::fromUtf8(sqlite3_column_name(st, i)));
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < t.columns.size(); ++i)
            row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
        t.rows.append(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return t;
}

QList<QStringList> postgresRows(const QString& url, const QString& table, const QStringList& columns) {
    QStringList quoted;
    for (const QString& c : columns) quoted.append(u'"' + c + u'"');
    PGconn* conn = PQconnectdb(url.toUtf8().constData());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const QByteArray sql =
        QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY kiv_seq").arg(quoted.join(u','), table).toUtf8();
    PGresult* r = PQexec(conn, sql.constData());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    QList<QStringList> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        QStringList row;
        for (int c = 0; c < PQnfields(r); ++c) row.append(QString::fromUtf8(PQgetvalue(r, i, c)));
        rows.append(row);
    }
    PQclear(r);
    PQfinish(conn);
    return rows;
}

AdminRun kivserver(const QStringList& args) {
    QProcess p;
    p.start(KivServerProcess::serverPath(), args);
    AdminRun run;
    if (!p.waitForFinished(120000)) return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// A SQLite file with members, identities, a renamed and a disabled member, rows and audit entries,
// moved to a fresh PostgreSQL database: every table and hidden column the same, in the same order,
// and the moved database served.
TEST(Migrate, MovesEveryTableAndHiddenColumnToAnEmptyPostgresDatabase) {
    if (!KivServerProcess::onPostgresSuite())
        GTEST_SKIP() << "moves to PostgreSQL: runs in the postgres suite";
    const QByteArray pgBase = qgetenv("KIV_TEST_PG_URL");
    qunsetenv("KIV_TEST_PG_URL");
    KivServerProcess source;  // SQLite
    qputenv("KIV_TEST_PG_URL", pgBase);
    source.addMembers({{"qm47", "pw-boss", "Boss"}, {"m1", "pw-1", "One"}, {"m2", "pw-2", "Two"}});
    source.start();
    {
        ServerClient boss(source.port());
        ASSERT_EQ(boss.login("qm47", "pw-boss").rows.size(), 1u);
        ASSERT_TRUE(
            boss.exec(QStringLiteral("Insert into Programe values('KF1','来源','目标','内容','Boss','One',"
                                     "'2026-12-20 09:00:00','2026-12-30 09:00:00','No','0','')")));
        ServerClient one(source.port());
        ASSERT_EQ(one.login("m1", "pw-1").rows.size(), 1u);
        ASSERT_TRUE(one.exec(
            QStringLiteral("Insert into Notice values('hello','One','Boss','2026-12-20 10:00:00')")));
        EXPECT_NE(ServerClient::errorCode([&] { one.del(QStringLiteral("delete From Notice")); }),
                  0);  // audited
    }
    source.stop();
    ASSERT_EQ(kivserver({"member", "rename", "--db", source.dbUrl(), "m1", "m1b"}).exitCode, 0);
    ASSERT_EQ(kivserver({"member", "disable", "--db", source.dbUrl(), "m2"}).exitCode, 0);

    const std::unique_ptr<KivServerProcess> target = KivServerProcess::onPostgres(QString::fromUtf8(pgBase));
    const AdminRun moved = kivserver({"migrate", "--from", source.dbUrl(), "--to", target->dbUrl()});
    ASSERT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    for (const char* table : {"Login", "Programe", "Task", "Notice", "kiv_audit"}) {
        const TableRows before = sqliteRows(source.dbUrl(), QLatin1StringView(table));
        EXPECT_FALSE(before.rows.isEmpty() && QLatin1StringView(table) != QLatin1StringView("Task")) << table;
        QList<QStringList> after = postgresRows(target->dbUrl(), QLatin1StringView(table), before.columns);
        if (QLatin1StringView(table) == QLatin1StringView("kiv_audit") && !after.isEmpty()) {
            EXPECT_TRUE(after.last().join(u'\t').contains(QStringLiteral("\tmigrate\t")))
                << after.last().join(u'\t').toStdString();
            after.removeLast();  // the move's own entry
            // Before the moved entries: those of the init that prepared the database.
            while (after.size() > before.rows.size() && after.first().value(3) == QLatin1StringView("init"))
                after.removeFirst();
        }
        EXPECT_EQ(after, before.rows) << table;
    }
    // Hidden columns came along: identities, writers, the disabled flag.
    EXPECT_TRUE(
        sqliteRows(source.dbUrl(), QStringLiteral("Login")).columns.contains(QStringLiteral("kiv_disabled")));

    // Into a database that holds rows now: refused, nothing added.
    const AdminRun again = kivserver({"migrate", "--from", source.dbUrl(), "--to", target->dbUrl()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("holds rows already"))) << again.err.toStdString();

    target->start();
    ServerClient renamed(target->port());
    EXPECT_EQ(renamed.login("m1b", "pw-1").rows.size(), 1u);
    EXPECT_EQ(renamed.open(QStringLiteral("Select * From Notice")).rows.size(), 1u);
    EXPECT_EQ(ServerClient(target->port()).login("m2", "pw-2").rows.size(), 0u);  // still disabled
    ServerClient boss(target->port());
    ASSERT_EQ(boss.login("qm47", "pw-boss").rows.size(), 1u);
    // The rows stay their writers': the project's creator may still change it.
    EXPECT_TRUE(boss.exec(QStringLiteral("update Programe Set ProAim='新目标' where ProId='KF1'")));
    // The notices keep their order of storing, and a new one comes after them.
    ASSERT_TRUE(boss.exec(
        QStringLiteral("Insert into Notice values('after the move','','One','2026-12-21 10:00:00')")));
    const kiv::protocol::DataPacket after = boss.open(QStringLiteral(
        "Select * From Notice Where CreateTime>='2026-12-01' and kiv_order>'1'Order by CreateTime desc"));
    ASSERT_EQ(after.rows.size(), 1);
    EXPECT_EQ(after.rows.cell(0, 0), QStringLiteral("after the move"));
    EXPECT_EQ(after.rows.cell(0, after.columnIndex(QStringLiteral("kiv_order"))), QStringLiteral("2"));
}

}  // namespace
