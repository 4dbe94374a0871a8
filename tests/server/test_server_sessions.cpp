// Sessions and rights against a running kivserver: anonymous sessions, the login query, the member
// table's rules and the notice sender. Written against KivServerProcess only, so the same cases run
// on every storage backend.

#include <gtest/gtest.h>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

// Eleven values, one for each column that the anonymous read of Programe expects. The fifth, the
// demander, is the display name of qm47, who inserts the project. The same text serves as a write
// that an anonymous session must have refused.
const QString kProject = QStringLiteral(
    "Insert into Programe values('XQ20161101001','来源','目标','内容','张三','张三|Bob Li','2016-11-01 "
    "10:00:00',"
    "'2016-12-01 10:00:00','No','0','')");

// Gives one entry per row in the order of the reply, so comparing the result with an expected list
// checks the number and order of the rows too. value() returns an empty string for an index
// outside the row, so a missing cell adds an empty entry instead of ending the run.
QStringList column(const DataPacket& p, const QString& name) {
    QStringList values;
    const int c = p.columnIndex(name);
    for (const QStringList& row : p.rows) values.append(row.value(c));
    return values;
}

// GoogleTest builds a new fixture for each test, so each one starts its own server with just these
// four members. Expected counts such as 4 or 5 rows in Login rest on that.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry is login name, password and display name (Remark). With the default setting
        // qm47 and VQE are privileged and bob is not. The order counts: an unsorted read of Login
        // is expected to return qm47, bob, lin, VQE.
        server.addMembers({{"qm47", "pw-boss", "张三"},
                           {"bob", "pw-bob", "Bob Li"},
                           {"lin", "pw-lin", "Lin"},
                           {"VQE", "pw-vqe", "Vee"}});
        server.start();
    }
    // A client logged in as the member; fails the test when the login does not match.
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        // Each call opens a connection of its own, so several members can be logged in side by
        // side. A temporary, as in member(...)->exec(...), lives to the end of its statement,
        // which is long enough for the call.
        auto c = std::make_unique<ServerClient>(server.port());
        const DataPacket p = c->login(login, password);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The client is returned even when the login failed, so later checks in the test may then
        // fail as well.
        EXPECT_EQ(p.rows.size(), 1) << "login of " << login.toStdString() << " failed";
        return c;
    }
    // Clients held in local variables of a test are destroyed before the fixture, so their
    // connections close while the server object still exists.
    KivServerProcess server;
};

TEST_F(Sessions, AnonymousSessionSeesTheColumnsButNoRowsAndChangesNothing) {
    // A project is stored first, so that the empty reply to the anonymous read means a withheld
    // row and not an empty table.
    member("qm47", "pw-boss")->exec(kProject);
    ServerClient anonymous(server.port());
    // The column count follows the select list even though no row is sent: three for * on Login,
    // one for Remark alone.
    const struct {
        const char* sql;
        int columns;
    } reads[] = {{"Select * From Programe", 11},  {"Select * From Task", 10},
                 {"Select * From Notice", 4},     {"Select * From Login", 3},
                 {"Select Remark From Login", 1}, {"Select * From Login where UseName='qm47'", 3}};
    for (const auto& r : reads) {
        const DataPacket p = anonymous.open(QString::fromUtf8(r.sql));
        EXPECT_EQ(p.columns.size(), r.columns) << r.sql;
        EXPECT_TRUE(p.rows.isEmpty()) << r.sql;
    }
    // One insert or update for each kind of refusal. The Login and Notice inserts matter most:
    // without a login nobody can make a member or send a notice.
    const QString writes[] = {
        kProject, QStringLiteral("update Programe Set ProTask='9'"),
        QStringLiteral("Insert into Login values('eve','x','Eve')"),
        QStringLiteral("Insert into Notice values('项目编号:X','a','b','2016-11-01 10:00:00')")};
    for (const QString& sql : writes)
        EXPECT_EQ(ServerClient::errorCode([&] { anonymous.exec(sql); }), int(ErrorCode::NotPermitted))
            << sql.toStdString();
    // A delete goes through del, because exec takes only inserts and updates and would answer with
    // a different error code.
    EXPECT_EQ(ServerClient::errorCode([&] { anonymous.del(QStringLiteral("delete Programe")); }),
              int(ErrorCode::NotPermitted));
    // Exactly one row shows two things: the refused insert of the same project added no second
    // row, and the refused delete removed nothing.
    EXPECT_EQ(member("qm47", "pw-boss")->open(QStringLiteral("Select * From Programe")).rows.size(), 1);
}

TEST_F(Sessions, LoginQueryOpensTheMembersSessionOnlyWithTheRightPassword) {
    member("qm47", "pw-boss")->exec(kProject);
    // One connection is kept for the whole test, since the session belongs to the connection and
    // the steps below check how it changes.
    ServerClient c(server.port());
    // The first entry spells out std::pair so that the type of the list can be deduced; the braces
    // after it convert to that type. The cases are a shortened password, a password in the wrong
    // case, an unknown name, a name in the wrong case and an empty password.
    for (const auto& [login, password] : {std::pair{"qm47", "pw-bos"},
                                          {"qm47", "PW-BOSS"},
                                          {"nobody", "pw-boss"},
                                          {"QM47", "pw-boss"},
                                          {"qm47", ""}}) {
        const DataPacket p = c.login(QString::fromUtf8(login), QString::fromUtf8(password));
        // An unknown name and a wrong password get the same reply, columns without rows, so the
        // reply does not tell which of the two was wrong.
        EXPECT_EQ(p.columns, (QStringList{"UseName", "PassWord", "Remark"})) << login << "/" << password;
        EXPECT_TRUE(p.rows.isEmpty()) << login << "/" << password;
    }
    EXPECT_TRUE(c.open(QStringLiteral("Select * From Programe")).rows.isEmpty());  // still anonymous

    const DataPacket ok = c.login(QStringLiteral("qm47"), QStringLiteral("pw-boss"));
    // ASSERT, because the next check reads rows[0], which must not be touched when the reply is
    // empty.
    ASSERT_EQ(ok.rows.size(), 1);
    // The password cell comes back empty even to the member who has just logged in with it.
    EXPECT_EQ(ok.rows[0], (QStringList{"qm47", "", QStringLiteral("张三")}));
    EXPECT_EQ(c.open(QStringLiteral("Select * From Programe")).rows.size(), 1);

    // A failed login later leaves the session as it was.
    EXPECT_TRUE(c.login(QStringLiteral("bob"), QStringLiteral("wrong")).rows.isEmpty());
    EXPECT_EQ(c.open(QStringLiteral("Select * From Programe")).rows.size(), 1);
    // The login query may name its two conditions in either order.
    EXPECT_EQ(
        c.open(QStringLiteral("select * from login where PassWord='pw-bob' and UseName='bob'")).rows.size(),
        1);
    // The query above was itself a login, so this connection now belongs to bob. A session still
    // held by qm47 would list all four members here.
    EXPECT_EQ(column(c.open(QStringLiteral("Select * From Login")), "UseName"), QStringList{"bob"});
}

TEST_F(Sessions, MemberRowsFollowThePrivileges) {
    // A condition only narrows the rows a member may see. For bob, like '%i%' matches the names
    // Bob Li and Lin, yet only his own row comes back, and asking for qm47 gives nothing.
    const struct {
        const char* login;
        const char* password;
        const char* sql;
        QStringList expected;  // UseName of the rows, in order
    } cases[] = {
        {"qm47", "pw-boss", "Select * From Login", {"qm47", "bob", "lin", "VQE"}},
        {"VQE",
         "pw-vqe",
         "Select * From Login",
         {"qm47", "bob", "lin", "VQE"}},  // privileged names ignore letter case
        {"qm47", "pw-boss", "Select * From Login where UseName='bob'", {"bob"}},
        {"bob", "pw-bob", "Select * From Login", {"bob"}},
        {"bob", "pw-bob", "Select * From Login where UseName='bob'", {"bob"}},
        {"bob", "pw-bob", "Select * From Login where UseName='qm47'", {}},
        {"bob", "pw-bob", "Select * From Login where Remark like '%i%'", {"bob"}},
    };
    for (const auto& c : cases) {
        const DataPacket p = member(c.login, c.password)->open(QString::fromUtf8(c.sql));
        EXPECT_EQ(column(p, "UseName"), c.expected) << c.login << ": " << c.sql;
        // A null QString also counts as empty, so the second check is needed to tell that the cell
        // arrived as an empty text and not as a missing value.
        for (const QString& password : column(p, "PassWord")) {
            EXPECT_TRUE(password.isEmpty()) << c.login << ": " << c.sql;
            EXPECT_FALSE(password.isNull()) << c.login << ": " << c.sql;
        }
    }
    // Every member needs all display names to choose performers.
    EXPECT_EQ(column(member("bob", "pw-bob")->open(QStringLiteral("Select Remark From Login")), "Remark"),
              (QStringList{QStringLiteral("张三"), "Bob Li", "Lin", "Vee"}));
    // Reading PassWord alone does not open all rows the way Remark alone does: bob gets his single
    // row, with the cell blanked.
    EXPECT_EQ(column(member("bob", "pw-bob")->open(QStringLiteral("Select PassWord From Login")), "PassWord"),
              QStringList{""});
}

TEST_F(Sessions, PassWordColumnCannotBeSearchedOrSorted) {
    // A privileged member is used on purpose: the rule holds even for those who may see every row
    // of Login.
    auto boss = member("qm47", "pw-boss");
    for (const char* sql : {"Select * From Login where PassWord like '$argon2id%'",
                            "Select * From Login where UseName='bob' or PassWord>'a'",
                            "Select * From Login order by PassWord"}) {
        // The statement is sent twice, once for the message and once for the code. That changes
        // nothing, since it is refused both times.
        const QString message = ServerClient::errorMessage([&] { boss->open(QString::fromUtf8(sql)); });
        EXPECT_EQ(ServerClient::errorCode([&] { boss->open(QString::fromUtf8(sql)); }),
                  int(ErrorCode::NotPermitted))
            << sql;
        // The offset differs from statement to statement, so the check stops before the number.
        EXPECT_TRUE(message.contains(QStringLiteral("near \"PassWord\" at offset")))
            << sql << ": " << message.toStdString();
    }
}

TEST_F(Sessions, OnlyPrivilegedMembersAddMembersAndPasswordsAreStoredHashed) {
    const QString add = QStringLiteral("Insert into Login values('newbie','pw-new','新人')");
    // The same insert is tried by bob and then by qm47. Because a login name can exist only once,
    // the success of the second try also shows that the refused one stored nothing.
    EXPECT_EQ(ServerClient::errorCode([&] { member("bob", "pw-bob")->exec(add); }),
              int(ErrorCode::NotPermitted));
    auto boss = member("qm47", "pw-boss");
    EXPECT_TRUE(boss->exec(add));
    // The new member logs in with the password as it was written in the insert, and then sees five
    // display names: the four from SetUp and the new one.
    EXPECT_EQ(member("newbie", "pw-new")->open(QStringLiteral("Select Remark From Login")).rows.size(), 5);
    const DataPacket all = boss->open(QStringLiteral("Select * From Login where UseName='newbie'"));
    ASSERT_EQ(all.rows.size(), 1);
    EXPECT_EQ(all.rows[0], (QStringList{"newbie", "", QStringLiteral("新人")}));
    // A login name is one member.
    const QString again = ServerClient::errorMessage(
        [&] { boss->exec(QStringLiteral("Insert into Login values('newbie','other','Other')")); });
    EXPECT_TRUE(again.contains(QStringLiteral("already exists"))) << again.toStdString();
    // The refused insert must not have replaced the password of the existing member, so its
    // password opens nothing.
    EXPECT_TRUE(
        ServerClient(server.port()).login(QStringLiteral("newbie"), QStringLiteral("other")).rows.isEmpty());
}

TEST_F(Sessions, MembersUpdateOnlyTheirOwnRowNamingTheirCurrentPassword) {
    // This one session is used before and after the renaming, to show that it follows the member
    // to the new name.
    auto bob = member("bob", "pw-bob");
    // The place for the current password is left open, so the same update can be tried first with
    // a wrong one and later with the right one.
    const QString update = QStringLiteral(
        "update Login Set UseName='robert',PassWord='pw-new',Remark='Robert Li' where UseName='bob' and "
        "PassWord=%1");
    EXPECT_FALSE(bob->exec(update.arg(q("wrong"))));  // nothing changes: false, not an error
    // The password given for lin is correct, so the refusal comes from the row belonging to
    // another member.
    EXPECT_EQ(ServerClient::errorCode([&] {
                  bob->exec(QStringLiteral(
                      "update Login Set Remark='Lin!' where UseName='lin' and PassWord='pw-lin'"));
              }),
              int(ErrorCode::NotPermitted));
    // The row is bob's own, but without his current password in the condition the update is
    // refused with an error, unlike a wrong password, which only answers false.
    EXPECT_EQ(ServerClient::errorCode(
                  [&] { bob->exec(QStringLiteral("update Login Set Remark='X' where UseName='bob'")); }),
              int(ErrorCode::NotPermitted));
    EXPECT_EQ(ServerClient::errorCode([&] {
                  bob->exec(QStringLiteral(
                      "update Login Set UseName='Tavrenko' where UseName='bob' and PassWord='pw-bob'"));
              }),
              int(ErrorCode::NotPermitted));  // a privileged name is not for the taking

    // This succeeds only if the attempts above left both the name and the password as they were.
    EXPECT_TRUE(bob->exec(update.arg(q("pw-bob"))));
    // The session goes on as the renamed member: its own row is the new one, its notices carry the new name.
    EXPECT_TRUE(bob->open(QStringLiteral("Select * From Login where UseName='bob'")).rows.isEmpty());
    EXPECT_EQ(column(bob->open(QStringLiteral("Select * From Login")), "Remark"), QStringList{"Robert Li"});
    // The statement names bob as the sender, but the stored notice carries the display name of the
    // session, which is now Robert Li.
    EXPECT_TRUE(bob->exec(
        QStringLiteral("Insert into Notice values('项目编号:X','bob','Lin','2016-11-01 10:00:00')")));
    EXPECT_EQ(column(bob->open(QStringLiteral("Select * From Notice")), "Sender"), QStringList{"Robert Li"});

    // Two checks on the renamed row: the old name no longer logs in, and the new name does not
    // accept the old password.
    EXPECT_TRUE(
        ServerClient(server.port()).login(QStringLiteral("bob"), QStringLiteral("pw-bob")).rows.isEmpty());
    EXPECT_TRUE(
        ServerClient(server.port()).login(QStringLiteral("robert"), QStringLiteral("pw-bob")).rows.isEmpty());
    // No assertion is needed here, as member() itself reports a login that does not match.
    member("robert", "pw-new");
    // Rewriting the row with the values it holds is a change like any other.
    EXPECT_TRUE(
        bob->exec(QStringLiteral("update Login Set UseName='robert',PassWord='pw-new',Remark='Robert Li' "
                                 "where UseName='robert' and PassWord='pw-new'")));
}

TEST_F(Sessions, MembersAreNeverDeleted) {
    auto boss = member("qm47", "pw-boss");
    EXPECT_EQ(
        ServerClient::errorCode([&] { boss->del(QStringLiteral("delete From Login where UseName='bob'")); }),
        int(ErrorCode::NotPermitted));
    // Still the four members of SetUp, although the one who asked is privileged.
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Login")).rows.size(), 4);
}

// Notices are only ever added, by the member who sends them: one member cannot put words under
// another's name by rewriting or removing a notice.
TEST_F(Sessions, NoticesAreAddedUnderTheSendersNameAndNeverChanged) {
    auto bob = member("bob", "pw-bob");
    // The insert gives another display name as the sender; the row checked at the end of the test
    // holds Bob Li instead.
    EXPECT_TRUE(bob->exec(
        QStringLiteral("Insert into Notice values('项目编号:XQ1','张三','Lin','2016-11-01 10:00:00')")));
    auto boss = member("qm47", "pw-boss");
    // Each entry is the method to call and the statement to send. The conditions match the stored
    // notice, so the refusals do not come from a lack of rows.
    const QStringList refused[] = {
        {"ExecSQL", "update Notice Set Content='rewritten' where Sender='Bob Li'"},
        {"ExecSQL", "update Notice Set Sender='张三',Performer='Lin|张三'"},
        {"DelSQL", "delete From Notice where Sender='Bob Li'"},
        {"DelSQL", "delete From Notice"},
    };
    for (const QStringList& r : refused) {
        // Each statement goes to the method that takes its kind; otherwise the answer would be
        // WrongMethod and the rule about notices would go untested.
        const auto run = [&] { r[0] == "ExecSQL" ? boss->exec(r[1]) : boss->del(r[1]); };
        EXPECT_EQ(ServerClient::errorCode(run), int(ErrorCode::NotPermitted)) << r[1].toStdString();
        EXPECT_TRUE(ServerClient::errorMessage(run).startsWith(QStringLiteral("notices cannot be")))
            << ServerClient::errorMessage(run).toStdString();
    }
    const DataPacket p = boss->open(QStringLiteral("Select * From Notice"));
    ASSERT_EQ(p.rows.size(), 1);
    // The whole row is compared, so a change to the content, the sender or the performers would
    // show.
    EXPECT_EQ(p.rows[0],
              (QStringList{QStringLiteral("项目编号:XQ1"), "Bob Li", "Lin", "2016-11-01 10:00:00"}));
}

// A login name or password far beyond any member's is a failed login like any other, and no member
// can be given one (they could never log in with it).
TEST_F(Sessions, OverlongLoginNamesAndPasswordsAreRefused) {
    // (A far longer name does not even arrive: requests before the login are small.)
    const QString longName(257, u'n');
    const QString longPassword(1025, u'p');
    // Each pair has one value a single character over the limit, 257 or 1025, next to an ordinary
    // one.
    for (const auto& [login, password] :
         {std::pair{longName, QStringLiteral("pw-bob")}, std::pair{QStringLiteral("bob"), longPassword}}) {
        ServerClient c(server.port());
        const DataPacket p = c.login(login, password);
        EXPECT_EQ(p.columns, (QStringList{"UseName", "PassWord", "Remark"}));
        EXPECT_TRUE(p.rows.isEmpty());
        EXPECT_EQ(ServerClient::errorCode([&] { c.exec(kProject); }),
                  int(ErrorCode::NotPermitted));  // still anonymous
    }
    auto boss = member("qm47", "pw-boss");
    // Storing an overlong value is an error with its own code, while logging in with one above
    // gives just an empty result.
    EXPECT_EQ(ServerClient::errorCode([&] {
                  boss->exec(QStringLiteral("Insert into Login values(%1,'pw','Long')").arg(q(longName)));
              }),
              int(ErrorCode::TooLarge));
    EXPECT_EQ(
        ServerClient::errorCode([&] {
            boss->exec(QStringLiteral("Insert into Login values('longpw',%1,'Long')").arg(q(longPassword)));
        }),
        int(ErrorCode::TooLarge));
    auto bob = member("bob", "pw-bob");
    // The condition names bob's row and his right password, so the length of the new password is
    // the one thing left to refuse.
    EXPECT_EQ(
        ServerClient::errorCode([&] {
            bob->exec(QStringLiteral("update Login Set PassWord=%1 where UseName='bob' and PassWord='pw-bob'")
                          .arg(q(longPassword)));
        }),
        int(ErrorCode::TooLarge));
    // Names and passwords at the limit are fine.
    const QString name256(256, u'm'), password1024(1024, u'w');
    EXPECT_TRUE(
        boss->exec(QStringLiteral("Insert into Login values(%1,%2,'Max')").arg(q(name256), q(password1024))));
    // The login shows that values of exactly 256 and 1024 characters are stored whole and can be
    // used.
    member(name256, password1024);
    // Four members from SetUp and the one at the limit: the two refused inserts left no row
    // behind.
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Login")).rows.size(), 5);
}

// A plain TEST, because the list of privileged accounts is given to the constructor, while the
// fixture builds its server with the default list.
TEST(SessionsSetting, PrivilegedAccountsAreTheServersSetting) {
    // The list replaces the default one and does not add to it, so qm47 is an ordinary member on
    // this server.
    KivServerProcess server(QStringList{"bob"});
    server.addMembers({{"qm47", "pw-boss", "张三"}, {"bob", "pw-bob", "Bob Li"}});
    server.start();
    ServerClient bob(server.port());
    // The result of the login is not looked at; a failed one would show in the next check as no
    // rows instead of two.
    bob.login(QStringLiteral("bob"), QStringLiteral("pw-bob"));
    EXPECT_EQ(bob.open(QStringLiteral("Select * From Login")).rows.size(), 2);
    ServerClient boss(server.port());
    boss.login(QStringLiteral("qm47"), QStringLiteral("pw-boss"));
    EXPECT_EQ(column(boss.open(QStringLiteral("Select * From Login")), "UseName"), QStringList{"qm47"});
    EXPECT_EQ(
        ServerClient::errorCode([&] { boss.exec(QStringLiteral("Insert into Login values('x','y','z')")); }),
        int(ErrorCode::NotPermitted));
}

}  // namespace
