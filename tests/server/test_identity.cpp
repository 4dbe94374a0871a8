// Rights follow the member, not the display name, over the wire: a member who takes (or, past the
// server's rules, carries) another's display name gets none of their rights; a member who renames
// keeps their rows and rights; names that stored rows keep are refused until freed; read receipts
// and notices name the session's member. Written against KivServerProcess only, so the same cases run
// on every storage backend.

#include <gtest/gtest.h>

#include <QProcess>
#include <latch>
#include <thread>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

QString project(const QString& id, const QString& performers = QStringLiteral("Bob")) {
    return QStringLiteral(
               "Insert into Programe values(%1,'来源','目标','内容','x',%2,'2016-11-01 09:00:00',"
               "'2016-12-01 10:00:00','No','0','')")
        .arg(q(id), q(performers));
}

QString task(const QString& id, const QString& content) {
    return QStringLiteral(
               "Insert into Task values(%1,%2,'x','','2016-11-01 10:00:00','2016-11-20 10:00:00','0','','',"
               "'Bob')")
        .arg(q(id), q(content));
}

QString taskKey(const QString& id, const QString& dispatcher) {
    return QStringLiteral(" where TaskId=%1 and TaskContent='任务' and TaskDemander=%2")
        .arg(q(id), q(dispatcher));
}

QString rename(const QString& login, const QString& password, const QString& display) {
    return QStringLiteral("update Login Set Remark=%1 where UseName=%2 and PassWord=%3")
        .arg(q(display), q(login), q(password));
}

// 1 for true, 0 for false, else the error code.
template <class F>
int outcome(F&& call) {
    bool result = false;
    const int code = ServerClient::errorCode([&] { result = call(); });
    return code != 0 ? code : int(result);
}

class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        server.addMembers(
            {{"qm47", "pw-boss", "Quentin"}, {"ann", "pw-ann", "Ann"}, {"bob", "pw-bob", "Bob"}});
        server.start();
        boss = member("qm47", "pw-boss");
        ann = member("ann", "pw-ann");
        bob = member("bob", "pw-bob");
        // Ann's empty project A1; her project A2 with a task that Bob claimed and applied for; Bob's
        // project B1 with Ann among its performers.
        ASSERT_TRUE(ann->exec(project("A1")));
        ASSERT_TRUE(ann->exec(project("A2")));
        ASSERT_TRUE(ann->exec(task("A2", QStringLiteral("任务"))));
        ASSERT_TRUE(
            bob->exec(QStringLiteral("update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Bob'") +
                      taskKey("A2", "Ann")));
        ASSERT_TRUE(bob->exec(
            QStringLiteral("update Task Set TaskCompleteFlag='1',TaskList='做完了',TaskPerformer='Bob'") +
            taskKey("A2", "Ann")));
        ASSERT_TRUE(bob->exec(project("B1", QStringLiteral("Ann|Lin"))));
    }
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1) << login.toStdString();
        return c;
    }
    QList<QStringList> everything() {
        QList<QStringList> rows = boss->open(QStringLiteral("Select * From Programe")).rows;
        rows += boss->open(QStringLiteral("Select * From Task")).rows;
        rows += boss->open(QStringLiteral("Select * From Login")).rows;
        return rows;
    }
    // The acts that name a person, on Ann's rows under the dispatcher name the task is stored with.
    int deleteProject(ServerClient& who, const QString& id) {
        return outcome([&] { return who.del(QStringLiteral("delete Programe Where ProId=%1").arg(q(id))); });
    }
    int sendBack(ServerClient& who, const QString& dispatcher) {
        return outcome([&] {
            return who.exec(
                QStringLiteral("update Task Set TaskCompleteFlag='0',TaskList='再做',TaskPerformer='Bob'") +
                taskKey("A2", dispatcher));
        });
    }
    int deleteTask(ServerClient& who, const QString& dispatcher) {
        return outcome(
            [&] { return who.del(QStringLiteral("delete From Task") + taskKey("A2", dispatcher)); });
    }
    int complete(ServerClient& who, const QString& id) {
        return outcome([&] {
            return who.exec(
                QStringLiteral("update Programe Set ProCompleteFlag='Yes' where ProId=%1").arg(q(id)));
        });
    }
    QString adminCommand(const QStringList& args, int* exitCode) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(KivServerProcess::serverPath(), args);
        p.write("pw\n");
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }
    KivServerProcess server;
    std::unique_ptr<ServerClient> boss, ann, bob;
};

TEST_F(Identity, ADisplayNameThatPassesForAnothersIsRefusedAndChangesNothing) {
    const QList<QStringList> before = everything();
    for (const QString& taken : {QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral(" ＡＮＮ "),
                                 QStringLiteral("Quentin")}) {
        const QString sql = rename("bob", "pw-bob", taken);
        EXPECT_EQ(outcome([&] { return bob->exec(sql); }), int(ErrorCode::NameTaken)) << sql.toStdString();
    }
    EXPECT_EQ(everything(), before);
    // A privileged member cannot add one either.
    EXPECT_EQ(
        outcome([&] { return boss->exec(QStringLiteral("insert into Login values('ann2','pw','ANN')")); }),
        int(ErrorCode::NameTaken));
    int exitCode = 0;
    const QString added = adminCommand(
        {"member", "add", "--db", server.dbUrl(), "--hash-memory-kib", "8192", "ann3", "Ann"}, &exitCode);
    EXPECT_EQ(exitCode, 1) << added.toStdString();
    EXPECT_TRUE(added.contains(QStringLiteral("another member's"))) << added.toStdString();
    // A member's own name in another letter case is still theirs.
    EXPECT_EQ(outcome([&] { return ann->exec(rename("ann", "pw-ann", "ANN")); }), 1);
}

// Bob carries Ann's display name past the server's rules (as two members of an older database may):
// none of Ann's rights comes with it, and a notice of his still shows him.
TEST_F(Identity, AMemberUnderAnothersNameGetsNoneOfTheirRights) {
    server.writeDirectly(QStringLiteral("update Login Set Remark='Ann' where UseName='bob'"));
    bob = member("bob", "pw-bob");
    const QList<QStringList> before = everything();
    EXPECT_EQ(deleteProject(*bob, "A1"), int(ErrorCode::RuleRefused));
    EXPECT_EQ(sendBack(*bob, "Ann"), int(ErrorCode::RuleRefused));
    EXPECT_EQ(deleteTask(*bob, "Ann"), int(ErrorCode::RuleRefused));
    EXPECT_EQ(complete(*bob, "A1"), int(ErrorCode::RuleRefused));
    EXPECT_EQ(everything(), before);
    // Ann herself still has them.
    EXPECT_EQ(sendBack(*ann, "Ann"), 1);
    EXPECT_EQ(deleteProject(*ann, "A1"), 1);
}

TEST_F(Identity, AMemberWhoRenamesKeepsTheirRowsAndRights) {
    // Another member's answer, kept by the server's result cache before the rename.
    const QString annsProjects = QStringLiteral(
        "Select * From Programe where ProDemander='Anna' or ProPerformer like '%Anna%' order by ProId");
    EXPECT_EQ(boss->open(annsProjects).rows.size(), 0);
    ASSERT_TRUE(
        ann->exec(QStringLiteral("insert into Notice values('通知','Ann','Bob','2016-11-02 09:00:00')")));
    ASSERT_EQ(outcome([&] { return ann->exec(rename("ann", "pw-ann", "Anna")); }), 1);

    // Her projects, the one she performs and her task are listed under the new name, by everyone.
    const DataPacket projects = boss->open(annsProjects);
    ASSERT_EQ(projects.rows.size(), 3);
    EXPECT_EQ(projects.rows[2][projects.columnIndex(QStringLiteral("ProPerformer"))],
              QStringLiteral("Anna|Lin"));
    EXPECT_EQ(ann->open(QStringLiteral("Select * From Task where TaskDemander='Anna'")).rows.size(), 1);
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Programe where ProDemander='Ann'")).rows.size(), 0);
    // Her notice stays as written; its name stays hers.
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Notice where Sender='Ann'")).rows.size(), 1);
    EXPECT_EQ(outcome([&] { return bob->exec(rename("bob", "pw-bob", "Ann")); }), int(ErrorCode::NameTaken));

    // A window that still writes by the old key meets no row; by the new one she has every right.
    EXPECT_EQ(sendBack(*ann, "Ann"), 0);
    EXPECT_EQ(sendBack(*ann, "Anna"), 1);
    EXPECT_EQ(deleteTask(*ann, "Anna"), 1);
    EXPECT_EQ(complete(*ann, "A2"), 1);
    EXPECT_EQ(deleteProject(*ann, "A1"), 1);
    // And her old name back.
    EXPECT_EQ(outcome([&] { return ann->exec(rename("ann", "pw-ann", "Ann")); }), 1);
    EXPECT_EQ(boss->open(QStringLiteral("Select * From Programe where ProDemander='Ann'")).rows.size(), 1);
}

TEST_F(Identity, ANameThatRowsOfNoMemberCarryIsFreedOnlyByTheAdministrator) {
    // A project of a former member, stored before identities: its writer is not known.
    server.writeDirectly(QStringLiteral(
        "insert into Programe values('G1','来源','目标','内容','Ghost','','2016-11-01 09:00:00','2016-12-01 "
        "10:00:00','No','0','')"));
    EXPECT_EQ(outcome([&] { return bob->exec(rename("bob", "pw-bob", "ghost")); }),
              int(ErrorCode::NameTaken));
    int exitCode = 0;
    const QString added = adminCommand(
        {"member", "add", "--db", server.dbUrl(), "--hash-memory-kib", "8192", "gh", "Ghost"}, &exitCode);
    EXPECT_EQ(exitCode, 1) << added.toStdString();
    EXPECT_TRUE(added.contains(QStringLiteral("release-name"))) << added.toStdString();

    // A name a member carries is not released.
    const QString refused =
        adminCommand({"member", "release-name", "--db", server.dbUrl(), "Bob"}, &exitCode);
    EXPECT_EQ(exitCode, 1) << refused.toStdString();
    const QString released =
        adminCommand({"member", "release-name", "--db", server.dbUrl(), "GHOST"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << released.toStdString();
    EXPECT_TRUE(released.contains(QStringLiteral("1 stored rows"))) << released.toStdString();
    // Freed: taken by the first who asks, with the rights the rows give by display name.
    EXPECT_EQ(outcome([&] { return bob->exec(rename("bob", "pw-bob", "Ghost")); }), 1);
    EXPECT_EQ(deleteProject(*ann, "G1"), int(ErrorCode::RuleRefused));
    EXPECT_EQ(deleteProject(*bob, "G1"), 1);
    // A freed name under which a task of the taker's would have another task's key: refused, nothing
    // changed.
    server.writeDirectly(QStringLiteral("insert into Task values('A2','任务','Anna','','','','0','','','')"));
    const QString freed = adminCommand({"member", "release-name", "--db", server.dbUrl(), "Anna"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << freed.toStdString();
    const QList<QStringList> before = everything();
    EXPECT_TRUE(ServerClient::errorMessage([&] {
                    ann->exec(rename("ann", "pw-ann", "Anna"));
                }).contains(QStringLiteral("would have the key of another stored task")));
    EXPECT_EQ(everything(), before);
    // The release is in the audit trail.
    const QString audit = adminCommand({"audit", "--db", server.dbUrl()}, &exitCode);
    EXPECT_TRUE(audit.contains(QStringLiteral("display name released"))) << audit.toStdString();
}

TEST_F(Identity, AReadReceiptAClaimAndANoticeNameTheSessionsMember) {
    ASSERT_TRUE(ann->exec(task("A2", QStringLiteral("任务二"))));
    const QString key = QStringLiteral(" where TaskId='A2' and TaskContent='任务二' and TaskDemander='Ann'");
    const struct {
        const char* what;
        QString sql;
        int expected;
    } cases[] = {
        {"a receipt naming another", "update Task Set TaskReadTime='2016-11-02 09:00:00--Ann'" + key,
         int(ErrorCode::RuleRefused)},
        {"a receipt naming nobody", "update Task Set TaskReadTime='2016-11-02 09:00:00'" + key,
         int(ErrorCode::RuleRefused)},
        {"a claim for another", "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Ann'" + key,
         int(ErrorCode::RuleRefused)},
        {"his own receipt", "update Task Set TaskReadTime='2016-11-02 09:00:00--Bob'" + key, 1},
        {"his own claim", "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Bob'" + key, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome([&] { return bob->exec(c.sql); }), c.expected) << c.what;
    const DataPacket t = boss->open("Select * From Task" + key);
    ASSERT_EQ(t.rows.size(), 1);
    EXPECT_EQ(t.rows[0][t.columnIndex(QStringLiteral("TaskReadTime"))],
              QStringLiteral("2016-11-02 09:00:00--Bob"));

    ASSERT_TRUE(
        bob->exec(QStringLiteral("insert into Notice values('通知','Ann','Ann','2016-11-02 09:00:00')")));
    const DataPacket n = boss->open(QStringLiteral("Select * From Notice"));
    ASSERT_EQ(n.rows.size(), 1);
    EXPECT_EQ(n.rows[0][n.columnIndex(QStringLiteral("Sender"))], QStringLiteral("Bob"));
}

// Two members who take one new name at the same moment: one has it, the other is told it is taken.
TEST_F(Identity, OfTwoTakingOneNameAtOnceExactlyOneHasIt) {
    constexpr int kRounds = 8;
    const QString passwords[] = {QStringLiteral("pw-ann"), QStringLiteral("pw-bob")};
    const QString logins[] = {QStringLiteral("ann"), QStringLiteral("bob")};
    ServerClient* pair[] = {ann.get(), bob.get()};
    for (int round = 0; round < kRounds; ++round) {
        const QString name = QStringLiteral("新名 %1").arg(round);
        int got[2] = {0, 0};
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                const QString sql = rename(logins[i], passwords[i], name);
                start.arrive_and_wait();
                got[i] = outcome([&] { return pair[i]->exec(sql); });
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ((got[0] == 1) + (got[1] == 1), 1) << round << ": " << got[0] << ", " << got[1];
        for (int g : got) EXPECT_TRUE(g == 1 || g == int(ErrorCode::NameTaken)) << g;
        int carriers = 0;
        for (const QStringList& row : boss->open(QStringLiteral("Select * From Login")).rows)
            carriers += row.value(2) == name;
        EXPECT_EQ(carriers, 1) << round;
    }
}

}  // namespace
