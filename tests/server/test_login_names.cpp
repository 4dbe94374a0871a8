// Login names over the wire: exact as stored, visible characters only, and the privileged list
// matched on normalised names. Written against KivServerProcess, so the cases run on every storage
// backend.

#include <gtest/gtest.h>

#include "DatabaseUrl.h"
#include "MemberAdmin.h"
#include "RenameLimit.h"
#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

class LoginNames : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers({{"qm47", "pw-boss", "Boss"}, {"alice", "pw-alice", "Alice"}});
        server.start();
    }
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1)
            << "login of " << login.toStdString() << " failed";
        return c;
    }
    // Writes a member straight into the database, as a server before these rules may have left it.
    void plantMember(const QString& login, const QString& password, const QString& display) {
        QString error;
        const auto database = kiv::server::storage::openDatabase(
            kiv::server::storage::parseDatabaseUrl(server.dbUrl()), &error);
        ASSERT_TRUE(database) << error.toStdString();
        const auto storage = database->connect(&error);
        ASSERT_TRUE(storage) << error.toStdString();
        kiv::server::rights::PasswordHasher hasher({2, 8 * 1024});
        ASSERT_EQ(kiv::server::admin::addMember(*storage, hasher, login, password, display, &error),
                  kiv::server::admin::AddMemberResult::Added)
            << error.toStdString();
    }
    KivServerProcess server;
};

// Each name a member could not tell from another on screen, and each look-alike of a privileged name.
const struct {
    const char* what;
    QString name;
    const char* refusal;  // a piece of the message
} kRefusedNames[] = {
    {"byte-order mark before a privileged name", QStringLiteral(u"\uFEFFqm47"), "visible characters only"},
    {"zero-width space after a privileged name", QStringLiteral(u"qm47\u200B"), "visible characters only"},
    {"zero-width joiner inside", QStringLiteral(u"al\u200Dice2"), "visible characters only"},
    {"no-break space inside", QStringLiteral(u"alice\u00A0two"), "visible characters only"},
    {"ideographic space inside", QStringLiteral(u"alice\u3000two"), "visible characters only"},
    {"control character inside", QStringLiteral(u"ali\u0007ce"), "visible characters only"},
    {"right-to-left override", QStringLiteral(u"\u202Eecila"), "visible characters only"},
    {"Hangul filler", QStringLiteral(u"alice\u3164"), "visible characters only"},
    {"leading blank", QStringLiteral(" alice2"), "begin or end with a blank"},
    {"trailing blank", QStringLiteral("alice2 "), "begin or end with a blank"},
    {"privileged name in capitals", QStringLiteral("QM47"), "reserved"},
    {"fullwidth privileged name", QStringLiteral(u"\uFF51\uFF4D\uFF14\uFF17"), "reserved"},
    {"Kelvin sign for the K of a privileged name", QStringLiteral(u"tavren\u212Ao"), "reserved"},
    {"fullwidth capitals", QStringLiteral(u"\uFF36\uFF31\uFF25"), "reserved"},
};

TEST_F(LoginNames, RenamesToInvisibleOrLookAlikeNamesAreRefusedAndChangeNothing) {
    auto alice = member("alice", "pw-alice");
    for (const auto& c : kRefusedNames) {
        const QString sql =
            QStringLiteral(
                "update Login Set UseName=%1,PassWord='pw-alice',Remark='Alice' where UseName='alice' "
                "and PassWord='pw-alice'")
                .arg(q(c.name));
        EXPECT_EQ(ServerClient::errorCode([&] { alice->exec(sql); }), int(ErrorCode::NotPermitted)) << c.what;
        const QString message = ServerClient::errorMessage([&] { alice->exec(sql); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.refusal)))
            << c.what << ": " << message.toStdString();
    }
    // Nothing changed: the member still logs in as before, and no session opens under any of the names.
    member("alice", "pw-alice");
    for (const auto& c : kRefusedNames)
        EXPECT_TRUE(ServerClient(server.port()).login(c.name, "pw-alice").rows.isEmpty()) << c.what;
    // Inner blanks and any visible script are fine.
    EXPECT_TRUE(alice->exec(QStringLiteral(
        "update Login Set UseName='Alice Ng 阿丽' where UseName='alice' and PassWord='pw-alice'")));
    member(QStringLiteral("Alice Ng 阿丽"), "pw-alice");
}

TEST_F(LoginNames, PrivilegedMembersCannotAddInvisibleNamesEither) {
    auto boss = member("qm47", "pw-boss");
    for (const auto& c : kRefusedNames) {
        if (QByteArray(c.refusal) == "reserved") continue;  // a privileged member may add privileged accounts
        EXPECT_EQ(ServerClient::errorCode([&] {
                      boss->exec(QStringLiteral("Insert into Login values(%1,'pw','X')").arg(q(c.name)));
                  }),
                  int(ErrorCode::NotPermitted))
            << c.what;
    }
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Login")).rows.size(), 2);
    // A look-alike that a privileged member adds is privileged: the list is matched on normalised names.
    EXPECT_TRUE(
        boss->exec(QStringLiteral(u"Insert into Login values('\uFF51\uFF4D\uFF14\uFF17','pw-wide','Wide')")));
    EXPECT_EQ(member(QStringLiteral(u"\uFF51\uFF4D\uFF14\uFF17"), "pw-wide")
                  ->open(QStringLiteral("Select * From Login"))
                  .rows.size(),
              3);
}

// The escalation: a name stored with a byte-order mark in front of a privileged name is that name,
// mark and all, from the database to the session: it logs in only as itself and is not privileged.
TEST_F(LoginNames, StoredNamesAreComparedExactlyAsStored) {
    plantMember(QStringLiteral(u"\uFEFFqm47"), "pw-mark", "Mark");
    plantMember(QStringLiteral(u"vqe\u200B"), "pw-zw", "Zero Width");
    for (const auto& [login, password] :
         {std::pair{QStringLiteral(u"\uFEFFqm47"), "pw-mark"}, {QStringLiteral(u"vqe\u200B"), "pw-zw"}}) {
        ServerClient c(server.port());
        const DataPacket p = c.login(login, QString::fromUtf8(password));
        ASSERT_EQ(p.rows.size(), 1);
        EXPECT_EQ(p.rows[0].at(0), login);                                        // the mark comes back too
        EXPECT_EQ(c.open(QStringLiteral("Select * From Login")).rows.size(), 1);  // own row only
        EXPECT_EQ(ServerClient::errorCode(
                      [&] { c.exec(QStringLiteral("Insert into Login values('eve','pw-eve','Eve')")); }),
                  int(ErrorCode::NotPermitted));
        // The member's own row is found by the exact name, and the row names it exactly.
        const DataPacket own = c.open(QStringLiteral("Select * From Login where UseName=") + q(login));
        ASSERT_EQ(own.rows.size(), 1);
        EXPECT_EQ(own.rows[0].at(0), login);
    }
    // The stripped names are other members, with their own passwords.
    EXPECT_TRUE(ServerClient(server.port()).login("qm47", "pw-mark").rows.isEmpty());
    EXPECT_TRUE(ServerClient(server.port()).login("vqe", "pw-zw").rows.isEmpty());
    // The boss sees the planted names byte for byte.
    QStringList names;
    for (const QStringList& row : member("qm47", "pw-boss")->open(QStringLiteral("Select * From Login")).rows)
        names << row.at(0);
    EXPECT_TRUE(names.contains(QStringLiteral(u"\uFEFFqm47")));
    EXPECT_TRUE(names.contains(QStringLiteral(u"vqe\u200B")));
}

TEST_F(LoginNames, EmptyLoginNamesAndPasswordsAreRefused) {
    plantMember(QString(), "pw-empty", "Nameless");
    plantMember("blank", QString(), "No Password");
    for (const auto& [login, password] : {std::pair{"", "pw-empty"}, {"", ""}, {"blank", ""}, {"qm47", ""}}) {
        ServerClient c(server.port());
        EXPECT_TRUE(c.login(QString::fromUtf8(login), QString::fromUtf8(password)).rows.isEmpty())
            << login << "/" << password;
        EXPECT_EQ(ServerClient::errorCode([&] { c.del(QStringLiteral("delete From Task")); }),
                  int(ErrorCode::NotPermitted));
    }
    auto boss = member("qm47", "pw-boss");
    auto alice = member("alice", "pw-alice");
    const struct {
        ServerClient* client;
        const char* sql;
        const char* refusal;
    } refused[] = {
        {boss.get(), "Insert into Login values('','pw','Nameless')", "a login name cannot be empty"},
        {boss.get(), "Insert into Login values('carol','','Carol')", "a password cannot be empty"},
        {alice.get(), "update Login Set UseName='' where UseName='alice' and PassWord='pw-alice'",
         "a login name cannot be empty"},
        {alice.get(), "update Login Set PassWord='' where UseName='alice' and PassWord='pw-alice'",
         "a password cannot be empty"},
    };
    for (const auto& r : refused) {
        const auto run = [&] { r.client->exec(QString::fromUtf8(r.sql)); };
        EXPECT_EQ(ServerClient::errorCode(run), int(ErrorCode::NotPermitted)) << r.sql;
        EXPECT_TRUE(ServerClient::errorMessage(run).contains(QString::fromUtf8(r.refusal))) << r.sql;
    }
    member("alice", "pw-alice");
}

// Members read every display name, but never beside another member's login name.
TEST_F(LoginNames, DisplayNamesCannotBeSortedByLoginName) {
    auto alice = member("alice", "pw-alice");
    const auto run = [&] { alice->open(QStringLiteral("Select Remark From Login order by UseName")); };
    EXPECT_EQ(ServerClient::errorCode(run), int(ErrorCode::NotPermitted));
    EXPECT_TRUE(ServerClient::errorMessage(run).contains(QStringLiteral("near \"UseName\"")))
        << ServerClient::errorMessage(run).toStdString();
    EXPECT_EQ(alice->open(QStringLiteral("Select Remark From Login order by Remark")).rows.size(), 2);
    // A filter on another member's login name finds only the member's own row, which it does not match.
    EXPECT_TRUE(
        alice->open(QStringLiteral("Select * From Login where UseName>'a' order by UseName")).rows.size() ==
        1);
    EXPECT_TRUE(alice->open(QStringLiteral("Select Remark From Login where UseName='qm47'")).rows.isEmpty());
    // Privileged members see the rows themselves anyway.
    EXPECT_EQ(member("qm47", "pw-boss")
                  ->open(QStringLiteral("Select Remark From Login order by UseName"))
                  .rows.size(),
              2);
}

// A login name that another member has is a duplicate key, whether a member is added under it or
// renames to it, and the row stays as it was.
TEST_F(LoginNames, ALoginNameThatIsTakenIsADuplicateKey) {
    auto boss = member("qm47", "pw-boss");
    auto alice = member("alice", "pw-alice");
    ASSERT_TRUE(boss->exec(QStringLiteral("Insert into Login values('bob','pw-bob','Bob')")));
    const struct {
        const char* what;
        ServerClient* by;
        QString sql;
        QString message;
    } cases[] = {
        {"add", boss.get(), QStringLiteral("Insert into Login values('alice','pw-other','Other')"),
         QStringLiteral("a member with the login name \"alice\" already exists")},
        {"rename", alice.get(),
         QStringLiteral("update Login Set UseName='bob' where UseName='alice' and PassWord='pw-alice'"),
         QStringLiteral("that login name cannot be taken")},
    };
    for (const auto& c : cases) {
        int code = 0;
        QString message;
        try {
            c.by->exec(c.sql);
        } catch (const kiv::client::RemoteError& e) {
            code = e.code();
            message = e.message();
        }
        EXPECT_EQ(code, int(ErrorCode::DuplicateKey)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
    const DataPacket all = boss->open(QStringLiteral("Select * From Login order by UseName"));
    ASSERT_EQ(all.rows.size(), 3);
    EXPECT_EQ(all.rows[0], (QStringList{"alice", "", "Alice"}));
    EXPECT_EQ(all.rows[1], (QStringList{"bob", "", "Bob"}));
    member("alice", "pw-alice");
}

// Every rename to a taken name says that it is taken; a few renames an hour per address keep the
// members window its use and make learning the others' names that way take weeks.
TEST_F(LoginNames, LoginNameChangesAreLimitedPerAddress) {
    server.addMember({"bob", "pw-bob", "Bob"});
    auto alice = member("alice", "pw-alice");
    const auto rename = [&](const QString& from, const QString& to) {
        return ServerClient::errorMessage([&] {
            alice->exec(QStringLiteral("update Login Set UseName=%1 where UseName=%2 and PassWord='pw-alice'")
                            .arg(q(to), q(from)));
        });
    };
    EXPECT_EQ(rename("alice", "bob"), QStringLiteral("that login name cannot be taken"));
    QString current = "alice";
    for (int i = 1; i < kiv::server::rights::RenameLimit::kDefaultPerWindow; ++i) {
        const QString next = QStringLiteral("alice%1").arg(i);
        ASSERT_EQ(rename(current, next), QString()) << i;
        current = next;
    }
    EXPECT_TRUE(rename(current, "alice-last").contains("too many login names changed"))
        << rename(current, "alice-last").toStdString();
    // Another member behind the same address is held too, and no other change is.
    auto bob = member("bob", "pw-bob");
    EXPECT_TRUE(ServerClient::errorMessage([&] {
                    bob->exec(QStringLiteral(
                        "update Login Set UseName='bobby' where UseName='bob' and PassWord='pw-bob'"));
                }).contains("too many login names changed"));
    EXPECT_TRUE(bob->exec(QStringLiteral(
        "update Login Set Remark='Bobby',PassWord='pw-bob2' where UseName='bob' and PassWord='pw-bob'")));
    member(current, "pw-alice");
}

}  // namespace

namespace {

// From many addresses, one member still renames only a few times an hour; a refusal counts nothing.
TEST(RenameLimit, IsBoundedPerMemberAsWellAsPerAddress) {
    using kiv::server::rights::RenameLimit;
    RenameLimit::Clock::time_point now{};
    RenameLimit limit(2, std::chrono::minutes(60), [&] { return now; });
    const struct {
        const char* address;
        const char* member;
        bool taken;
    } steps[] = {
        {"10.0.0.1", "m1", true},  {"10.0.0.2", "m1", true}, {"10.0.0.3", "m1", false},
        {"10.0.0.3", "m2", true},  {"10.0.0.3", "m3", true}, {"10.0.0.3", "m4", false},
        {"10.0.0.4", "m1", false},
    };
    for (const auto& s : steps)
        EXPECT_EQ(limit.take(QLatin1StringView(s.address), QLatin1StringView(s.member)), s.taken)
            << s.address << " " << s.member;
    now += std::chrono::minutes(60);
    EXPECT_TRUE(limit.take(QStringLiteral("10.0.0.3"), QStringLiteral("m1")));
}

}  // namespace
