// A change of a member's login name or password ends the member's other sessions: their next call
// gets SessionEnded and they are anonymous from then on; rights follow the row as it is now. Also a
// change made on the server with `kivserver member rename`, and the way back to a privileged name.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::ServerClient;

namespace {

const int kSessionEnded = int(ErrorCode::SessionEnded);

class CredentialChanges : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", "Boss"},
                           {"m1", "pw-1", "One"},
                           {"m2", "pw-2", "Two"},
                           {"m3", "pw-3", "Three"},
                           {"m4", "pw-4", "Four"},
                           {"m5", "pw-5", "Five"}});
        server.start();
    }
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1)
            << "login of " << login.toStdString() << " failed";
        return c;
    }
    // Runs `kivserver member rename` on the server's database; its exit code.
    int adminRename(const QString& login, const QString& newLogin) {
        QProcess p;
        p.start(KivServerProcess::serverPath(),
                {"member", "rename", "--db", server.dbUrl(), login, newLogin});
        if (!p.waitForFinished(30000)) return -1;
        return p.exitCode();
    }
    KivServerProcess server;
};

TEST_F(CredentialChanges, ANewLoginNameOrPasswordEndsTheOtherSessionsOnly) {
    const struct {
        const char* what;
        const char* login;
        const char* password;
        const char* set;  // the SET part of the member's own update
        bool ends;
        const char* loginAfter;
        const char* passwordAfter;
    } cases[] = {
        {"new password", "m1", "pw-1", "PassWord='pw-1b'", true, "m1", "pw-1b"},
        {"new login name", "m2", "pw-2", "UseName='m2b'", true, "m2b", "pw-2"},
        {"both, as the members window writes them", "m3", "pw-3",
         "UseName='m3b',PassWord='pw-3b',Remark='Three'", true, "m3b", "pw-3b"},
        {"display name only", "m4", "pw-4", "Remark='Four!'", false, "m4", "pw-4"},
        {"the row rewritten as it is", "m5", "pw-5", "UseName='m5',PassWord='pw-5',Remark='Five'", false,
         "m5", "pw-5"},
    };
    for (const auto& c : cases) {
        auto changing = member(c.login, c.password);
        auto other = member(c.login, c.password);
        auto another = member(c.login, c.password);
        const QString update = QStringLiteral("update Login Set %1 where UseName='%2' and PassWord='%3'")
                                   .arg(c.set, c.login, c.password);
        ASSERT_TRUE(changing->exec(update)) << c.what;
        // The session that made the change goes on as the row is now.
        EXPECT_EQ(changing->open(QStringLiteral("Select * From Login")).rows.size(), 1) << c.what;
        const auto read = [&] { other->open(QStringLiteral("Select * From Programe")); };
        const auto write = [&] {
            another->exec(
                QStringLiteral("Insert into Notice values('note','One','Two','2016-11-01 10:00:00')"));
        };
        EXPECT_EQ(ServerClient::errorCode(read), c.ends ? kSessionEnded : 0) << c.what;
        EXPECT_EQ(ServerClient::errorCode(write), c.ends ? kSessionEnded : 0) << c.what;
        if (c.ends) {
            // Anonymous from then on, until the member logs in again with what the row holds now.
            EXPECT_EQ(ServerClient::errorCode(write), int(ErrorCode::NotPermitted)) << c.what;
            EXPECT_TRUE(
                other->login(QString::fromUtf8(c.login), QString::fromUtf8(c.password)).rows.isEmpty())
                << c.what;
            EXPECT_EQ(
                other->login(QString::fromUtf8(c.loginAfter), QString::fromUtf8(c.passwordAfter)).rows.size(),
                1)
                << c.what;
            EXPECT_EQ(ServerClient::errorCode(read), 0) << c.what;
        }
    }
}

TEST_F(CredentialChanges, ARenamedPrivilegedSessionIsNoLongerPrivileged) {
    auto renaming = member("qm47", "pw-boss");
    auto other = member("qm47", "pw-boss");
    EXPECT_EQ(other->open(QStringLiteral("Select * From Login")).rows.size(), 6);
    ASSERT_TRUE(renaming->exec(
        QStringLiteral("update Login Set UseName='boss' where UseName='qm47' and PassWord='pw-boss'")));
    // The renaming session has the rights of its row now: its own row only, no adding.
    EXPECT_EQ(renaming->open(QStringLiteral("Select * From Login")).rows.size(), 1);
    EXPECT_EQ(ServerClient::errorCode(
                  [&] { renaming->exec(QStringLiteral("Insert into Login values('x','pw-x','X')")); }),
              int(ErrorCode::NotPermitted));
    // The other session of the old privileged name ends; it has no rights left at all.
    EXPECT_EQ(ServerClient::errorCode(
                  [&] { other->exec(QStringLiteral("Insert into Login values('x','pw-x','X')")); }),
              kSessionEnded);
    EXPECT_TRUE(other->open(QStringLiteral("Select * From Login")).rows.isEmpty());
    // Taking the privileged name back through the protocol is refused, from any session.
    EXPECT_EQ(ServerClient::errorCode([&] {
                  renaming->exec(QStringLiteral(
                      "update Login Set UseName='qm47' where UseName='boss' and PassWord='pw-boss'"));
              }),
              int(ErrorCode::NotPermitted));

    // Only on the server: `kivserver member rename`. The renamed session ends within seconds.
    ASSERT_EQ(adminRename(QStringLiteral("boss"), QStringLiteral("qm47")), 0);
    int code = 0;
    for (QDeadlineTimer bound(15000); !bound.hasExpired() && code == 0; QThread::msleep(100))
        code = ServerClient::errorCode([&] { renaming->open(QStringLiteral("Select * From Programe")); });
    EXPECT_EQ(code, kSessionEnded);
    EXPECT_EQ(member("qm47", "pw-boss")->open(QStringLiteral("Select * From Login")).rows.size(), 6);
}

TEST_F(CredentialChanges, MemberRenameOnTheServerChecksTheNewName) {
    EXPECT_EQ(adminRename(QStringLiteral("nobody"), QStringLiteral("n2")), 1);
    EXPECT_EQ(adminRename(QStringLiteral("m1"), QStringLiteral("m2")), 1);  // taken
    EXPECT_EQ(adminRename(QStringLiteral("m1"), QStringLiteral(u"m1\u200B")), 2);
    EXPECT_EQ(adminRename(QStringLiteral("m1"), QStringLiteral("  ")), 2);
    member("m1", "pw-1");
}

}  // namespace
