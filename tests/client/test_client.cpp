// The remote method client against a real kivserver: lazy preparation, failures that leave the proxy
// usable, texts that must arrive unchanged, a session that survives a server restart, and the first
// call of every method after any kind of dropped connection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

#include "ClientClassess.h"
#include "CutRelay.h"
#include "KivServerProcess.h"

using namespace kiv::client;
using kiv::test::KivServerProcess;

namespace {

const QString kLogin = QStringLiteral("Select * From Login where UseName='zhang' and PassWord='pw-1'");

class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new KivServerProcess();
        server->addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
        server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!server->running()) server->start();
        con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        con.Params[QStringLiteral("Port")] = QString::number(server->port());
        con.Open();
        client = std::make_unique<TKivServerDataBaseClient>(con.DBXConnection());
    }

    static KivServerProcess* server;
    TSQLConnection con;
    std::unique_ptr<TKivServerDataBaseClient> client;
};

KivServerProcess* ClientTest::server = nullptr;

// Waits until the server has ended one more connection for being idle than `before` (bounded).
void waitForIdleHangUps(const KivServerProcess& server, qsizetype before) {
    ASSERT_TRUE(server.outputHolds(QStringLiteral(": idle for "), before + 1, 15000))
        << "the server never hung up";
}

}  // namespace

TEST_F(ClientTest, CommandsArePreparedOnFirstUseAndReused) {
    EXPECT_EQ(client->openSQLCommand(), nullptr);
    EXPECT_EQ(client->execSQLCommand(), nullptr);
    EXPECT_EQ(client->delSQLCommand(), nullptr);
    client->OpenSQL(kLogin);
    const TDBXCommand* open = client->openSQLCommand();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Text, QStringLiteral("TKivServerDataBase.OpenSQL"));
    EXPECT_EQ(open->CommandType, QStringLiteral("DataSnap.ServerMethod"));
    client->OpenSQL(QStringLiteral("Select * From Task"));
    EXPECT_EQ(client->openSQLCommand(), open);
    EXPECT_EQ(open->prepareCount(), 1);
    EXPECT_EQ(client->execSQLCommand(), nullptr);
}

TEST_F(ClientTest, FailingStatementRaisesAndLeavesTheProxyUsable) {
    client->OpenSQL(kLogin);
    EXPECT_THROW(client->OpenSQL(QStringLiteral("Select * From Nowhere")), RemoteError);
    EXPECT_THROW(client->ExecSQL(QStringLiteral("Insert into Task values('only one')")), RemoteError);
    EXPECT_THROW(client->DelSQL(QStringLiteral("drop table Task")), RemoteError);
    EXPECT_EQ(client->OpenSQL(QStringLiteral("Select * From Task")).columns.size(), 10);
    EXPECT_EQ(client->openSQLCommand()->prepareCount(), 1);
}

// (The notices here are dated before the day that the test of Chinese texts reads, on a shared server.)
// A batch runs its calls in order on the session, each with its own answer; a call that waits on the
// write before it is skipped (and changes nothing) when that write changed no row, and the calls that
// do not wait run whatever came before them, a refused one included.
TEST_F(ClientTest, BatchRunsInOrderAndSkipsWhatWaitsOnAWriteThatChangedNothing) {
    using kiv::protocol::BatchCall;
    using kiv::protocol::BatchMethod;
    const QString notice =
        QStringLiteral("Insert into Notice values('批次%1','x','张三','2026-12-19 10:00:00')");
    const QString count = QStringLiteral("Select * From Notice where Content like '批次%'");
    const QList<TKivServerDataBaseClient::BatchAnswer> answers = client->Batch({
        BatchCall{BatchMethod::OpenSQL, kLogin},
        BatchCall{BatchMethod::ExecSQL, notice.arg(1)},
        BatchCall{BatchMethod::ExecSQL, notice.arg(2), true},
        BatchCall{BatchMethod::DelSQL, QStringLiteral("delete From Task Where TaskId='none'")},
        BatchCall{BatchMethod::ExecSQL, notice.arg(3), true},
        BatchCall{BatchMethod::OpenSQL, QStringLiteral("Select * From Nowhere")},
        BatchCall{BatchMethod::OpenSQL, count},
    });
    ASSERT_EQ(answers.size(), 7);
    for (const auto& answer : answers) ASSERT_TRUE(answer.reply) << answer.failure->message().toStdString();
    EXPECT_TRUE(answers[0].reply->login);
    EXPECT_EQ(answers[1].reply->result.toBool(), true);
    EXPECT_EQ(answers[2].reply->result.toBool(), true);
    EXPECT_EQ(answers[3].reply->result.toBool(), false);
    ASSERT_TRUE(answers[4].reply->error);
    EXPECT_EQ(answers[4].reply->error->code, int(kiv::protocol::ErrorCode::Skipped));
    ASSERT_TRUE(answers[5].reply->error);
    EXPECT_EQ(answers[5].reply->error->code, int(kiv::protocol::ErrorCode::SqlSchema));
    ASSERT_TRUE(answers[6].reply->packet);
    EXPECT_EQ(answers[6].reply->packet->rows.size(), 2);
    // The session the batch opened goes on for single calls, and the writes went without a prepare.
    EXPECT_EQ(client->OpenSQL(count).rows.size(), 2);
    EXPECT_TRUE(client->ExecSQL(notice.arg(4)));
    EXPECT_EQ(client->execSQLCommand()->prepareCount(), 0);
}

// Calls fetched ahead are taken by the calls that make them, once each, and the rest are dropped.
TEST_F(ClientTest, PreloadedAnswersAreTakenOnceByTheirCalls) {
    client->OpenSQL(kLogin);
    const QString read = QStringLiteral("Select * From Notice where Content like '先取%'");
    const QString write =
        QStringLiteral("Insert into Notice values('先取','x','张三','2026-12-19 10:00:00')");
    client->Preload({kiv::protocol::BatchCall{kiv::protocol::BatchMethod::ExecSQL, write},
                     kiv::protocol::BatchCall{kiv::protocol::BatchMethod::OpenSQL, read}});
    EXPECT_TRUE(client->ExecSQL(write));
    EXPECT_EQ(client->OpenSQL(read).rows.size(), 1);
    // Not preloaded any more: the statement goes out, and the row is stored twice.
    EXPECT_TRUE(client->ExecSQL(write));
    client->Preload({kiv::protocol::BatchCall{kiv::protocol::BatchMethod::OpenSQL, read}});
    client->DropPreloaded();
    EXPECT_EQ(client->OpenSQL(read).rows.size(), 2);
}

TEST_F(ClientTest, ChineseTextAndDoubledQuotesArriveUnchanged) {
    client->OpenSQL(kLogin);
    ASSERT_TRUE(
        client->ExecSQL(QStringLiteral("Insert into Notice values('项目编号:KF20261220001 O''Neil "
                                       "的通告','x','张三|李四','2026-12-20 10:00:00')")));
    const DataPacket p =
        client->OpenSQL(QStringLiteral("Select * From Notice Where CreateTime>='2026-12-20'"
                                       "Order by CreateTime desc"));
    ASSERT_EQ(p.rows.size(), 1);
    EXPECT_EQ(p.rows[0][p.columnIndex(QStringLiteral("Content"))],
              QStringLiteral("项目编号:KF20261220001 O'Neil 的通告"));
}

TEST(ClientWithoutServer, ProxyNeedsAnOpenConnection) {
    try {
        TKivServerDataBaseClient c(nullptr);
        FAIL() << "a proxy was made without a connection";
    } catch (const RemoteError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
    }
    TSQLConnection con;
    TDSProviderConnection provider(&con);
    EXPECT_THROW(provider.Open(), RemoteError);
}

TEST(ClientWithoutServer, OpeningAnUnreachableEndpointRaisesAndCanBeRetried) {
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(kiv::test::unusedLoopbackPort());
    EXPECT_THROW(con.Open(), RemoteError);
    EXPECT_FALSE(con.Connected());
    con.Params[QStringLiteral("Port")] = QStringLiteral("not a port");
    EXPECT_THROW(con.Open(), RemoteError);
}

TEST_F(ClientTest, SessionSurvivesAServerRestart) {
    client->OpenSQL(kLogin);
    ASSERT_TRUE(client->ExecSQL(
        QStringLiteral("Insert into Notice values('项目编号:R1','x','张三','2026-12-20 11:00:00')")));
    server->stop();
    EXPECT_THROW(client->OpenSQL(QStringLiteral("Select * From Notice")), RemoteError);
    server->start();
    // The next call reconnects and logs in again: the member still sees the rows.
    const DataPacket p = client->OpenSQL(QStringLiteral("Select * From Notice Where Content='项目编号:R1'"));
    EXPECT_EQ(p.rows.size(), 1);
}

// A server that closes a member's connection after one idle second, as a real one does after its
// idle time-out.
class ClientIdleTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
        server.setServeArguments({QStringLiteral("--idle-timeout"), QStringLiteral("1")});
        server.start();
        con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        con.Params[QStringLiteral("Port")] = QString::number(server.port());
        con.Open();
        client = std::make_unique<TKivServerDataBaseClient>(con.DBXConnection());
        ASSERT_EQ(client->OpenSQL(kLogin).rows.size(), 1);
        ASSERT_TRUE(client->ExecSQL(
            QStringLiteral("Insert into Notice values('项目编号:I1','x','张三','2026-12-20 11:00:00')")));
    }
    // Waits for the server's log line of one more connection closed for idleness; the server closes
    // the socket just after it writes that line, so the client's next look finds it closed.
    void waitForTheServerToHangUp() {
        ++mHangUps;
        const QString idle = QStringLiteral("idle for 1 s");
        ASSERT_GE(server.outputWith(idle, 20000, mHangUps).count(idle), mHangUps)
            << "the server did not close the idle connection:\n"
            << server.output().toStdString();
        QThread::msleep(200);
    }
    int mHangUps = 0;

    KivServerProcess server;
    TSQLConnection con;
    std::unique_ptr<TKivServerDataBaseClient> client;
};

TEST_F(ClientIdleTest, ConnectionClosedWhileIdleIsReopenedBeforeTheNextCall) {
    waitForTheServerToHangUp();
    const DataPacket p = client->OpenSQL(QStringLiteral("Select * From Notice Where Content='项目编号:I1'"));
    EXPECT_EQ(p.rows.size(), 1);
}

TEST_F(ClientIdleTest, SessionThatCannotBeRestoredRaisesInsteadOfGoingOnAnonymously) {
    // The member's own password change makes the remembered login statement stale.
    ASSERT_TRUE(client->ExecSQL(
        QStringLiteral("update Login Set PassWord='pw-2' where UseName='zhang' and PassWord='pw-1'")));
    waitForTheServerToHangUp();
    try {
        client->OpenSQL(QStringLiteral("Select * From Notice"));
        ADD_FAILURE() << "the call ran without the member's session";
    } catch (const RemoteError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("the session could not be restored: log in again"));
    }
    // Logging in anew works at once and is what a later reconnect replays.
    ASSERT_EQ(client->OpenSQL(QStringLiteral("Select * From Login where UseName='zhang' and PassWord='pw-2'"))
                  .rows.size(),
              1);
    waitForTheServerToHangUp();
    EXPECT_EQ(client->OpenSQL(QStringLiteral("Select * From Notice Where Content='项目编号:I1'")).rows.size(),
              1);
}

namespace {

// The ways a member's connection ends between two calls.
enum class Drop { Restart, Kill, IdleTimeOut, NetworkCut };

const char* dropName(Drop drop) {
    switch (drop) {
        case Drop::Restart:
            return "Restart";
        case Drop::Kill:
            return "KillNine";
        case Drop::IdleTimeOut:
            return "IdleTimeOut";
        case Drop::NetworkCut:
            return "NetworkCut";
    }
    return "Unknown";
}

// The test names and a failure's parameter both say which drop it was.
void PrintTo(Drop drop, std::ostream* out) { *out << dropName(drop); }

// Tasks of one project of the member's, told apart by their content.
const QString kProjectInsert = QStringLiteral(
    "Insert into Programe values('KF-RC','来源','目标','重连','张三','张三','2026-12-20 "
    "10:00:00','2026-12-30 10:00:00','No','0','')");
QString taskInsert(const QString& content) {
    return QStringLiteral("Insert into Task values('KF-RC','%1','张三','','','','0','','','')").arg(content);
}
QString taskCount(const QString& content) {
    return QStringLiteral("Select * From Task where TaskContent='%1'").arg(content);
}
QString taskDelete(const QString& content) {
    return QStringLiteral(
               "delete From Task Where TaskId='KF-RC' and TaskContent='%1' and TaskDemander='张三'")
        .arg(content);
}
void addProject(quint16 port) {
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(port);
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());
    ASSERT_EQ(client.OpenSQL(kLogin).rows.size(), 1);
    ASSERT_TRUE(client.ExecSQL(kProjectInsert));
}

// A client talks to the server through a relay that can cut the network; the server closes idle
// member connections after a second only where that is the drop under test.
class ClientReconnectTest : public ::testing::TestWithParam<Drop> {
protected:
    void SetUp() override {
        server.addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
        if (GetParam() == Drop::IdleTimeOut)
            server.setServeArguments({QStringLiteral("--idle-timeout"), QStringLiteral("1")});
        server.start();
        addProject(server.port());
        relay = std::make_unique<kiv::test::CutRelay>(server.port());
    }

    struct Member {
        TSQLConnection con;
        std::unique_ptr<TKivServerDataBaseClient> client;
    };
    // A logged-in member whose client has prepared all three methods on its connection.
    std::unique_ptr<Member> memberWithEveryMethodPrepared(const QString& ownTask) {
        auto m = std::make_unique<Member>();
        m->con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        m->con.Params[QStringLiteral("Port")] = QString::number(relay->port());
        m->con.Open();
        m->client = std::make_unique<TKivServerDataBaseClient>(m->con.DBXConnection());
        EXPECT_EQ(m->client->OpenSQL(kLogin).rows.size(), 1);
        EXPECT_TRUE(m->client->ExecSQL(taskInsert(ownTask)));
        EXPECT_FALSE(m->client->DelSQL(taskDelete(QStringLiteral("none"))));
        return m;
    }

    void drop() {
        switch (GetParam()) {
            case Drop::Restart:
                server.stop();
                server.start();
                break;
            case Drop::Kill:
                server.kill();
                server.start();
                break;
            case Drop::IdleTimeOut:
                waitForIdleHangUps(server, idleHangUps);
                idleHangUps = server.output().count(QStringLiteral(": idle for "));
                // The server logs the hang-up as it closes the socket, and the relay passes the close
                // on: the client is to have heard it, as it would after an idle time-out, before it
                // sends again (no request is spent asking first).
                QThread::msleep(300);
                break;
            case Drop::NetworkCut:
                relay->cut();
                break;
        }
    }

    KivServerProcess server;
    std::unique_ptr<kiv::test::CutRelay> relay;
    qsizetype idleHangUps = 0;
};

}  // namespace

// The member's session and every prepared handle are renewed on the new connection: the first read,
// the first write and the first delete after the drop each work, and each runs exactly once. A network
// cut that the client heard nothing of is met by the write itself (no request is spent looking first):
// the write is refused by the reset after it went out, is told as of unknown outcome and never sent
// again, and the read-back and every later call go over a fresh connection.
TEST_P(ClientReconnectTest, FirstCallOfEachMethodAfterTheDropSucceeds) {
    const bool unheard = GetParam() == Drop::NetworkCut;
    auto writeAfterDrop = [&](const std::function<bool()>& write) {
        if (!unheard) {
            EXPECT_TRUE(write());
            return;
        }
        try {
            write();
            ADD_FAILURE() << "a write sent into a cut the client did not hear of was answered";
        } catch (const RemoteError& failure) {
            EXPECT_TRUE(failure.outcomeUnknown()) << failure.message().toStdString();
        }
    };
    {
        auto m = memberWithEveryMethodPrepared(QStringLiteral("KF-R1"));
        drop();
        EXPECT_EQ(m->client->OpenSQL(taskCount(QStringLiteral("KF-R1"))).rows.size(), 1);
    }
    {
        auto m = memberWithEveryMethodPrepared(QStringLiteral("KF-W0"));
        drop();
        writeAfterDrop([&] { return m->client->ExecSQL(taskInsert(QStringLiteral("KF-W1"))); });
        EXPECT_EQ(m->client->OpenSQL(taskCount(QStringLiteral("KF-W1"))).rows.size(), unheard ? 0 : 1);
        EXPECT_TRUE(m->client->ExecSQL(taskInsert(QStringLiteral("KF-W2"))));
        EXPECT_EQ(m->client->OpenSQL(taskCount(QStringLiteral("KF-W2"))).rows.size(), 1);
    }
    {
        auto m = memberWithEveryMethodPrepared(QStringLiteral("KF-D1"));
        drop();
        writeAfterDrop([&] { return m->client->DelSQL(taskDelete(QStringLiteral("KF-D1"))); });
        EXPECT_EQ(m->client->OpenSQL(taskCount(QStringLiteral("KF-D1"))).rows.size(), unheard ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Drops, ClientReconnectTest,
                         ::testing::Values(Drop::Restart, Drop::Kill, Drop::IdleTimeOut, Drop::NetworkCut),
                         ::testing::PrintToStringParamName());

// The server ran a write and its reply was lost on the way back: the client does not send it again
// (that would store the row twice) but says the outcome is unknown, and the next call works. A read
// whose reply was lost is simply sent again.
TEST(ClientLostReply, WriteIsReportedAsOutcomeUnknownAndNeverResent) {
    KivServerProcess server;
    server.addMember({QStringLiteral("zhang"), QStringLiteral("pw-1"), QStringLiteral("张三")});
    server.start();
    addProject(server.port());
    kiv::test::CutRelay relay(server.port());
    TSQLConnection con;
    con.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
    con.Params[QStringLiteral("Port")] = QString::number(relay.port());
    con.Open();
    TKivServerDataBaseClient client(con.DBXConnection());
    ASSERT_EQ(client.OpenSQL(kLogin).rows.size(), 1);

    const struct {
        const char* name;
        QString statement;
        std::function<bool()> run;
        int rowsAfter;
    } writes[] = {
        {"insert", taskInsert("KF-L1"), [&] { return client.ExecSQL(taskInsert("KF-L1")); }, 1},
        {"delete", taskDelete("KF-L1"), [&] { return client.DelSQL(taskDelete("KF-L1")); }, 0},
    };
    for (const auto& w : writes) {
        relay.loseReplyTo(w.statement.toUtf8());
        try {
            w.run();
            ADD_FAILURE() << w.name << ": a write whose reply was lost raised nothing";
        } catch (const RemoteError& e) {
            EXPECT_TRUE(e.outcomeUnknown()) << w.name << ": " << e.message().toStdString();
            EXPECT_EQ(e.code(), RemoteError::OutcomeUnknown) << w.name;
        }
        EXPECT_EQ(client.OpenSQL(taskCount("KF-L1")).rows.size(), w.rowsAfter) << w.name;
    }

    ASSERT_TRUE(client.ExecSQL(taskInsert("KF-L2")));
    relay.loseReplyTo(taskCount("KF-L2").toUtf8());
    EXPECT_EQ(client.OpenSQL(taskCount("KF-L2")).rows.size(), 1);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
