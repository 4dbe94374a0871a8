// Real kivserver processes on PostgreSQL: two servers on one database, a pool smaller than the number
// of clients, and a database that goes away and comes back while the server runs. Needs
// KIV_TEST_PG_URL (the ctest registration sets it); skipped without it.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QUrl>
#include <atomic>
#include <thread>

#include "PgTestDatabase.h"
#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::PgSession;
using kiv::test::ServerClient;

namespace {

const kiv::test::Member kAnn{QStringLiteral("ann"), QStringLiteral("pw-ann"), QStringLiteral("Ann")};
const kiv::test::Member kBob{QStringLiteral("bob"), QStringLiteral("pw-bob"), QStringLiteral("Bob")};

QString project(const QString& id, const QString& performer) {
    return QStringLiteral(
               "Insert into Programe values('%1','来源','目标','内容','Ann','%2','2016-11-01 10:00:00',"
               "'2016-12-01 10:00:00','No','0','')")
        .arg(id, performer);
}

std::unique_ptr<ServerClient> loggedIn(quint16 port, const kiv::test::Member& m) {
    auto c = std::make_unique<ServerClient>(port);
    if (c->login(m.login, m.password).rows.size() != 1)
        throw std::runtime_error("login of " + m.login.toStdString() + " failed");
    return c;
}

QString databaseOf(const KivServerProcess& server) { return QUrl(server.dbUrl()).path().mid(1); }

// The kivserver connections PostgreSQL has open to the database.
int serverConnections(const QString& baseUrl, const QString& database) {
    return PgSession(kiv::test::pgUrl(baseUrl, QStringLiteral("postgres")))
        .value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND application_name "
                              "= 'kivserver'"),
               {database})
        .toInt();
}

struct CommandResult {
    int exitCode;
    QString output;
};

CommandResult kivserver(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(KivServerProcess::serverPath(), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        throw std::runtime_error("kivserver " + args.join(' ').toStdString() + " did not end");
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Mistakes an administrator makes with a PostgreSQL database; none needs a running cluster.
TEST(PostgresCommands, ExplainWhatIsWrong) {
    const quint16 nobody = kiv::test::unusedLoopbackPort();
    const struct {
        QStringList args;
        int exitCode;
        QString says;
    } cases[] = {
        {{"init", "--db", QStringLiteral("postgresql://kiv@127.0.0.1:%1/kivdb").arg(nobody)},
         1,
         QStringLiteral("cannot connect to PostgreSQL database kivdb at 127.0.0.1:%1 (user kiv)")
             .arg(nobody)},
        {{"serve", "--db", QStringLiteral("postgresql://kiv@127.0.0.1:%1/kivdb").arg(nobody), "--listen",
          "127.0.0.1:0"},
         1,
         QStringLiteral("cannot connect to PostgreSQL database kivdb")},
        {{"member", "add", "--db", "postgresql://kiv:s3cret@db1/kivdb", "ann", "Ann"},
         2,
         QStringLiteral("~/.pgpass")},
        {{"serve", "--db", "postgresql://db1:5432", "--listen", "127.0.0.1:0"},
         2,
         QStringLiteral("names no database")},
        {{"serve", "--db", "kiv.db", "--pool", "0"},
         2,
         QStringLiteral("--pool must be a number of connections from 1 to")},
        {{"serve", "--db", "kiv.db", "--pool", "many"},
         2,
         QStringLiteral("--pool must be a number of connections from 1 to")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = kivserver(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(c.says)) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(QStringLiteral("s3cret"))) << "the password is repeated";
    }
}

class OnPostgres : public ::testing::Test {
protected:
    QString base;
    void SetUp() override {
        base = kiv::test::pgBaseUrl();
        if (base.isEmpty())
            GTEST_SKIP() << "KIV_TEST_PG_URL is not set: no PostgreSQL cluster to test against";
    }
};

TEST_F(OnPostgres, ServeRefusesADatabaseWithoutTheSchemaAndSaysHowToMakeIt) {
    const QString name = kiv::test::freshDatabaseName();
    kiv::test::createEmptyDatabase(base, name);
    const QString url = kiv::test::pgUrl(base, name);
    const CommandResult r = kivserver({QStringLiteral("serve"), QStringLiteral("--db"), url,
                                       QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    kiv::test::dropDatabase(base, name);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains(
        QStringLiteral("has no KivProject schema; create it with: kivserver init --db ") + url))
        << r.output.toStdString();
}

TEST_F(OnPostgres, TwoServersOnOneDatabaseSeeEachOthersWrites) {
    KivServerProcess first;
    first.addMembers({kAnn, kBob});
    first.start();
    const std::unique_ptr<KivServerProcess> second = KivServerProcess::sharing(first);
    second->start();
    ASSERT_NE(first.port(), second->port());

    auto ann = loggedIn(first.port(), kAnn);
    auto bob = loggedIn(second->port(), kBob);
    ASSERT_TRUE(ann->exec(project(QStringLiteral("XQ20161101001"), QStringLiteral("Bob"))));
    const DataPacket seen =
        bob->open(QStringLiteral("Select * From Programe where ProPerformer like '%Bob%'"));
    ASSERT_EQ(seen.rows.size(), 1);
    EXPECT_EQ(seen.rows[0].value(0), QStringLiteral("XQ20161101001"));

    EXPECT_TRUE(
        bob->exec(QStringLiteral("Update Programe set ProList='节点---Bob' where ProId='XQ20161101001'")));
    EXPECT_EQ(ann->open(QStringLiteral("Select ProList From Programe")).rows,
              QList<QStringList>{{QStringLiteral("节点---Bob")}});
    EXPECT_TRUE(ann->del(QStringLiteral("Delete from Programe where ProId='XQ20161101001'")));
    EXPECT_TRUE(bob->open(QStringLiteral("Select * From Programe")).rows.isEmpty());
}

TEST_F(OnPostgres, ClientsShareAPoolSmallerThanTheirNumber) {
    KivServerProcess server;
    server.addMember(kAnn);
    server.setServeArguments({QStringLiteral("--pool"), QStringLiteral("2")});
    server.start();
    constexpr int kClients = 6, kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                auto client = loggedIn(server.port(), kAnn);
                for (int i = 0; i < kRounds; ++i) {
                    const QString content = QStringLiteral("client %1 round %2").arg(c).arg(i);
                    if (!client->exec(
                            QStringLiteral("Insert into Notice values('%1','x','Ann','2016-11-01 10:00:00')")
                                .arg(content)))
                        ++failures;
                    if (client->open(QStringLiteral("Select * From Notice where Content='%1'").arg(content))
                            .rows.size() != 1)
                        ++failures;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << "client " << c << ": " << e.what();
                ++failures;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(loggedIn(server.port(), kAnn)->open(QStringLiteral("Select Content From Notice")).rows.size(),
              kClients * kRounds);
    // The pool opens connections as statements need them and keeps them: never more than two.
    const int open = serverConnections(base, databaseOf(server));
    EXPECT_GE(open, 1);
    EXPECT_LE(open, 2);
}

TEST_F(OnPostgres, ServerCarriesOnWhenPostgresEndsItsConnections) {
    KivServerProcess server;
    server.addMember(kAnn);
    server.start();
    auto ann = loggedIn(server.port(), kAnn);
    ASSERT_TRUE(ann->exec(project(QStringLiteral("XQ20161101001"), QStringLiteral("Ann"))));

    const QString database = databaseOf(server);
    PgSession admin(kiv::test::pgUrl(base, QStringLiteral("postgres")));
    admin.run(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND "
                             "application_name = 'kivserver'"),
              {database});
    for (int i = 0; i < 500 && serverConnections(base, database) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // No statement fails: each connection is opened again before anything is sent on it.
    EXPECT_EQ(ann->open(QStringLiteral("Select ProId From Programe")).rows.size(), 1);
    EXPECT_TRUE(ann->exec(project(QStringLiteral("XQ20161101002"), QStringLiteral("Ann"))));
}

// A task whose key another writer stores while the check has found none: the unique index decides,
// and the write (sent with COMMIT) is refused as a duplicate, with the refusal in the audit trail.
TEST_F(OnPostgres, AKeyStoredByAnotherWriterDuringTheCheckIsADuplicateAndAudited) {
    KivServerProcess server;
    server.addMember(kAnn);
    server.start();
    auto ann = loggedIn(server.port(), kAnn);
    ASSERT_TRUE(ann->exec(project(QStringLiteral("XQ1"), QStringLiteral("Ann"))));
    const QString task = QStringLiteral(
        "Insert into Task values('XQ1','任务','Ann','','2016-11-01 10:00:00','2016-11-20 10:00:00','0','','',"
        "'Ann')");
    ASSERT_TRUE(ann->exec(QString(task).replace(QStringLiteral("任务"), QStringLiteral("其他"))));

    const QString database = databaseOf(server);
    PgSession other(server.dbUrl());
    other.run(QStringLiteral("BEGIN"));
    other.run(
        QStringLiteral("INSERT INTO \"Task\"(\"TaskId\",\"TaskContent\",\"TaskDemander\",\"TaskPerformer\","
                       "\"TaskCreateTime\",\"TaskCompleteTime\",\"TaskCompleteFlag\",\"TaskList\","
                       "\"TaskReadTime\",\"TaskCCList\") VALUES('XQ1','任务','Ann','','','','0','','','')"));
    int code = 0;
    std::thread writer([&] {
        auto again = loggedIn(server.port(), kAnn);  // a client belongs to the thread that made it
        code = ServerClient::errorCode([&] { again->exec(task); });
    });
    // The server's insert waits for the other writer's key in the unique index.
    PgSession admin(kiv::test::pgUrl(base, QStringLiteral("postgres")));
    const bool waiting = kiv::test::kivserverWaitsForALock(admin, database);
    other.run(QStringLiteral("COMMIT"));
    writer.join();
    ASSERT_TRUE(waiting) << "the server's insert never waited for the other writer";
    EXPECT_EQ(code, int(ErrorCode::DuplicateKey));
    PgSession look(server.dbUrl());
    EXPECT_EQ(
        look.column(QStringLiteral("SELECT \"TableName\" || ' ' || \"RowKey\" || ': ' || \"Outcome\" FROM "
                                   "kiv_audit WHERE \"Login\" <> 'server console' ORDER BY 1")),
        QStringList({QStringLiteral("Programe XQ1: changed 1"),
                     QStringLiteral("Task XQ1 / 任务 / Ann: refused: a task with this project number, text "
                                    "and dispatcher is already stored"),
                     QStringLiteral("Task XQ1 / 其他 / Ann: changed 1")}));
    EXPECT_EQ(ann->open(QStringLiteral("Select TaskContent From Task where TaskId='XQ1'")).rows.size(), 2);
}

// A database from before task keys were unique, upgraded by init: where its rows share a key, the
// key's index covers only the rows added afterwards, so it cannot decide between two writers that
// give older tasks one new text, or between such a re-edit and a dispatch of that text. Both meet
// many times over, each pair at the same moment: exactly one of them holds.
TEST_F(OnPostgres, AnUpgradedDatabaseWithSharedTaskKeysTakesNoNewDuplicates) {
    constexpr int kRounds = 30;
    KivServerProcess server;
    server.addMember(kAnn);
    PgSession db(server.dbUrl());
    db.run(QStringLiteral("DROP INDEX \"Task_key\""));
    server.writeDirectly(project(QStringLiteral("XQ1"), QStringLiteral("Ann")));
    const auto olderTask = [&](const QString& content) {
        server.writeDirectly(
            QStringLiteral("Insert into Task values('XQ1','%1','Ann','','2016-11-01 10:00:00',"
                           "'2016-11-20 10:00:00','0','','','Ann')")
                .arg(content));
    };
    olderTask(QStringLiteral("共用"));
    olderTask(QStringLiteral("共用"));
    for (int r = 0; r < kRounds; ++r)
        for (const char* older : {"A", "B", "C"})
            olderTask(QStringLiteral("%1 %2").arg(QLatin1StringView(older)).arg(r));
    KivServerProcess::sharing(server);  // runs init again: the index now covers later rows only
    ASSERT_EQ(db.value(QStringLiteral("SELECT indpred IS NOT NULL FROM pg_index WHERE indexrelid = "
                                      "to_regclass('\"Task_key\"')")),
              QStringLiteral("t"));
    server.start();

    const auto reedit = [](const QString& from, const QString& to) {
        return QStringLiteral(
                   "update Task Set TaskContent='%2' where TaskId='XQ1' and TaskContent='%1' and "
                   "TaskDemander='Ann'")
            .arg(from, to);
    };
    const auto dispatch = [](const QString& content) {
        return QStringLiteral(
                   "Insert into Task values('XQ1','%1','Ann','','2016-11-02 10:00:00','2016-11-20 "
                   "10:00:00','0','','','Ann')")
            .arg(content);
    };
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE(r);
        const QString twoReedits = QStringLiteral("T %1").arg(r),
                      reeditAndDispatch = QStringLiteral("U %1").arg(r);
        const QString first[] = {reedit(QStringLiteral("A %1").arg(r), twoReedits),
                                 reedit(QStringLiteral("C %1").arg(r), reeditAndDispatch)};
        const QString second[] = {reedit(QStringLiteral("B %1").arg(r), twoReedits),
                                  dispatch(reeditAndDispatch)};
        for (int pair = 0; pair < 2; ++pair) {
            int answers[2] = {0, 0};
            std::atomic<int> ready{0};
            std::vector<std::thread> writers;
            for (int w = 0; w < 2; ++w)
                writers.emplace_back([&, w] {
                    const auto ann = loggedIn(server.port(), kAnn);  // a client belongs to its thread
                    ++ready;
                    while (ready.load() < 2) std::this_thread::yield();
                    bool ok = false;
                    const int code =
                        ServerClient::errorCode([&] { ok = ann->exec(w == 0 ? first[pair] : second[pair]); });
                    answers[w] = code ? code : int(ok);
                });
            for (std::thread& t : writers) t.join();
            EXPECT_EQ((answers[0] == 1) + (answers[1] == 1), 1)
                << pair << ": " << answers[0] << ", " << answers[1];
            for (int a : answers)
                EXPECT_TRUE(a == 1 || a == int(ErrorCode::DuplicateKey)) << pair << ": " << a;
        }
        for (const QString& text : {twoReedits, reeditAndDispatch})
            EXPECT_EQ(
                db.value(QStringLiteral("SELECT count(*) FROM \"Task\" WHERE \"TaskContent\" = $1"), {text}),
                QStringLiteral("1"))
                << text.toStdString();
    }
    // The older rows that shared a key are kept as they were.
    EXPECT_EQ(db.value(QStringLiteral("SELECT count(*) FROM \"Task\" WHERE \"TaskContent\" = '共用'")),
              QStringLiteral("2"));
}

// A cluster of the test's own, so that taking it down disturbs no other test.
class OwnCluster {
public:
    OwnCluster() {
        const QString out = script({QStringLiteral("start")});
        mDir = out.trimmed();
        QFile url(mDir + QStringLiteral("/url"));
        if (!url.open(QIODevice::ReadOnly)) throw std::runtime_error("no url file in " + mDir.toStdString());
        mUrl = QString::fromUtf8(url.readAll()).trimmed();
    }
    ~OwnCluster() {
        try {
            script({QStringLiteral("stop"), mDir});
        } catch (const std::exception&) {
            // The cluster's folder is in /tmp; a failed stop leaves a stopped or dead server there.
        }
    }
    void pause() { script({QStringLiteral("pause"), mDir}); }
    void resume() { script({QStringLiteral("resume"), mDir}); }
    const QString& url() const { return mUrl; }

private:
    QString mDir, mUrl;

    static QString script(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KIV_PG_THROWAWAY), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error("pg-throwaway " + args.join(' ').toStdString() +
                                     " failed: " + p.readAllStandardError().toStdString());
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

TEST_F(OnPostgres, AnOutageFailsStatementsClearlyAndTheServerRecoversByItself) {
    OwnCluster cluster;
    const std::unique_ptr<KivServerProcess> server = KivServerProcess::onPostgres(cluster.url());
    server->addMember(kAnn);
    server->start();
    auto ann = loggedIn(server->port(), kAnn);
    ASSERT_TRUE(ann->exec(project(QStringLiteral("XQ20161101001"), QStringLiteral("Ann"))));

    cluster.pause();
    const QString select = QStringLiteral("Select ProId From Programe");
    const QString insert = project(QStringLiteral("XQ20161101002"), QStringLiteral("Ann"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ServerClient::errorCode([&] { ann->open(select); }), int(ErrorCode::Storage));
        const QString message = ServerClient::errorMessage([&] { ann->exec(insert); });
        EXPECT_TRUE(
            message.contains(QStringLiteral("cannot connect to PostgreSQL database ") + databaseOf(*server)))
            << message.toStdString();
    }
    EXPECT_TRUE(server->running());

    cluster.resume();
    // Same session, no new login: the server reconnects on the next statement.
    EXPECT_EQ(ann->open(select).rows, QList<QStringList>{{"XQ20161101001"}});
    EXPECT_TRUE(ann->exec(insert));
    EXPECT_EQ(ann->open(select).rows.size(), 2);
}

}  // namespace
