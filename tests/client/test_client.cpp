// The remote method client against a real kivserver: lazy preparation, failures that leave the proxy
// usable, texts that must arrive unchanged, and a session that survives a server restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "ClientClassess.h"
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

TEST_F(ClientTest, ChineseTextAndDoubledQuotesArriveUnchanged) {
    client->OpenSQL(kLogin);
    ASSERT_TRUE(client->ExecSQL(QStringLiteral(
        "Insert into Notice values('项目编号:KF20261220001 O''Neil 的通告','x','张三|李四','2026-12-20 10:00:00')")));
    const DataPacket p = client->OpenSQL(QStringLiteral("Select * From Notice Where CreateTime>='2026-12-20'"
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
        EXPECT_EQ(e.message(), QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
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
    ASSERT_TRUE(client->ExecSQL(QStringLiteral("Insert into Notice values('项目编号:R1','x','张三','2026-12-20 11:00:00')")));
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
        ASSERT_TRUE(client->ExecSQL(QStringLiteral("Insert into Notice values('项目编号:I1','x','张三','2026-12-20 11:00:00')")));
    }
    // Waits for the server's log line of one more connection closed for idleness; the server closes
    // the socket just after it writes that line, so the client's next look finds it closed.
    void waitForTheServerToHangUp() {
        ++mHangUps;
        const QString idle = QStringLiteral("idle for 1 s");
        ASSERT_GE(server.outputWith(idle, 20000, mHangUps).count(idle), mHangUps) << "the server did not close the idle connection:\n" << server.output().toStdString();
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
    ASSERT_TRUE(client->ExecSQL(QStringLiteral("update Login Set PassWord='pw-2' where UseName='zhang' and PassWord='pw-1'")));
    waitForTheServerToHangUp();
    try {
        client->OpenSQL(QStringLiteral("Select * From Notice"));
        ADD_FAILURE() << "the call ran without the member's session";
    } catch (const RemoteError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("the session could not be restored: log in again"));
    }
    // Logging in anew works at once and is what a later reconnect replays.
    ASSERT_EQ(client->OpenSQL(QStringLiteral("Select * From Login where UseName='zhang' and PassWord='pw-2'")).rows.size(), 1);
    waitForTheServerToHangUp();
    EXPECT_EQ(client->OpenSQL(QStringLiteral("Select * From Notice Where Content='项目编号:I1'")).rows.size(), 1);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
