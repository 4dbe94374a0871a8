// The rules of projects and tasks over the wire: rights refused with nothing changed, the task
// workflow step by step, conditional writes that match nothing, and races of two members at once.
// Written against KivServerProcess only, so the same cases run on every storage backend.

#include <gtest/gtest.h>

#include <QProcess>
#include <iostream>
#include <latch>
#include <thread>

#include "ServerClient.h"

using kiv::protocol::DataPacket;
using kiv::protocol::ErrorCode;
using kiv::test::KivServerProcess;
using kiv::test::q;
using kiv::test::ServerClient;

namespace {

// An Insert with eleven values. The demander may be any text, since the server stores the writing
// member instead. Both values go into one arg() call, which replaces %1 and %2 in a single pass,
// so a "%2" inside an id would be left alone.
QString project(const QString& id, const QString& demander = QStringLiteral("someone")) {
    return QStringLiteral(
               "Insert into Programe values(%1,'来源','目标','内容',%2,'Bob Li|Lin','2016-11-01 09:00:00',"
               "'2016-12-01 10:00:00','No','0','')")
        .arg(q(id), q(demander));
}

// A task with flag '0' and no performer, ready to be claimed. The dispatcher 'someone' is not what
// gets stored: the server puts the writer's display name there, so later statements must look for
// that name.
QString task(const QString& id, const QString& content) {
    return QStringLiteral(
               "Insert into Task values(%1,%2,'someone','','2016-11-01 10:00:00','2016-11-20 "
               "10:00:00','0','','',"
               "'Bob Li|Lin')")
        .arg(q(id), q(content));
}

// Names the one task that SetUp creates, by the three columns that the rules demand for a single
// row. It starts with a blank because it is appended directly to a SET list, and further
// conditions can follow it with " and ...".
const QString kTaskKey =
    QStringLiteral(" where TaskId='XQ1' and TaskContent='任务' and TaskDemander='Quentin'");

// The write by which a member takes a task: the flag stays '0', the note is emptied and the
// performer is set. The performer is a display name, not a login name.
QString claim(const QString& performer) {
    return QStringLiteral("update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer=%1")
               .arg(q(performer)) +
           kTaskKey;
}
// The general form of claim, with flag and note free: "1" applies for approval, "2" approves and
// "0" sends the task back. It writes all three columns each time, so the performer has to be
// repeated even when it stays the same.
QString flagWrite(const QString& flag, const QString& note, const QString& performer) {
    return QStringLiteral("update Task Set TaskCompleteFlag=%1,TaskList=%2,TaskPerformer=%3")
               .arg(q(flag), q(note), q(performer)) +
           kTaskKey;
}

class Rights : public ::testing::Test {
protected:
    void SetUp() override {
        // Login names and display names differ on purpose. The tables and the rules work with
        // "Quentin" or "Bob Li", while the audit trail lists "qm47" and "bob". Mixing them up in a
        // new case makes its WHERE match nothing.
        server.addMembers(
            {{"qm47", "pw-boss", "Quentin"}, {"bob", "pw-bob", "Bob Li"}, {"lin", "pw-lin", "Lin"}});
        server.start();
        boss = member("qm47", "pw-boss");
        bob = member("bob", "pw-bob");
        lin = member("lin", "pw-lin");
        // Quentin's project with one task; Bob's project without tasks.
        ASSERT_TRUE(boss->exec(project("XQ1")));
        // Has to follow the project, as a task is accepted only into a project that exists.
        ASSERT_TRUE(boss->exec(task("XQ1", QStringLiteral("任务"))));
        ASSERT_TRUE(bob->exec(project("KF1")));
    }
    // Opens a new connection and logs in; a successful login answers with exactly one row. It
    // returns a value, so it can use EXPECT but not ASSERT, and hands back the client even when
    // the login failed.
    std::unique_ptr<ServerClient> member(const QString& login, const QString& password) {
        auto c = std::make_unique<ServerClient>(server.port());
        EXPECT_EQ(c->login(login, password).rows.size(), 1) << login.toStdString();
        return c;
    }
    // Every row of both tables, to see that a refused write changed nothing.
    QList<QStringList> everything() {
        // Projects first, then tasks. Lists are compared with their order, so two calls are equal
        // only if the server also returns unchanged rows in the same order.
        QList<QStringList> rows = boss->open(QStringLiteral("Select * From Programe")).rows;
        rows += boss->open(QStringLiteral("Select * From Task")).rows;
        return rows;
    }
    KivServerProcess server;
    // Declared after the server, and therefore destroyed before it: the clients disconnect while
    // the server object still exists.
    std::unique_ptr<ServerClient> boss, bob, lin;
};

TEST_F(Rights, WritesAgainstTheRulesAreRefusedAndChangeNothing) {
    // The read time is written once: Bob's first reading stands.
    ASSERT_TRUE(
        bob->exec(QStringLiteral("update Task Set TaskReadTime='2016-11-02 09:00:00--Bob Li'") + kTaskKey));
    // Taken after the legitimate read time above, which must be part of the expected state.
    // Without that write the later case of Lin's reading would be allowed, as the column would
    // still be empty.
    const QList<QStringList> before = everything();
    // Which of the two remote methods carries the statement: exec for inserts and updates, del for
    // deletes.
    enum Method { Exec, Del };
    // Several cases aim at the same row to separate the rules. Deleting XQ1 is refused to bob
    // because he did not create it, and to qm47, who did, because it still has a task. The words
    // in rule show which of the two was applied.
    const struct {
        const char* who;
        Method method;
        QString sql;
        ErrorCode code;
        const char* rule;  // words of the refusal's message
    } cases[] = {
        {"bob", Del, "delete From Task", ErrorCode::RuleRefused, "DELETE of Task names one row"},
        {"bob", Exec, "update Programe Set ProCompleteFlag='Yes',ProCompleteTime='2000-01-01 00:00:00'",
         ErrorCode::RuleRefused, "UPDATE of Programe names one row: WHERE ProId='...'"},
        {"bob", Exec, "update Programe Set ProTask='9' where ProId='XQ1' or ProId='KF1'",
         ErrorCode::RuleRefused, "joined by AND only"},
        {"bob", Exec, "update Programe Set ProTask='9' where ProFrom='来源'", ErrorCode::RuleRefused,
         "names one row"},
        {"bob", Exec, "update Task Set TaskList='x' where TaskId='XQ1' and TaskContent='任务'",
         ErrorCode::RuleRefused, "TaskDemander='...'"},
        {"bob", Exec, "update Programe Set ProCompleteFlag='Yes' where ProId='XQ1'", ErrorCode::RuleRefused,
         "only the project's creator completes it"},
        {"bob", Del, "delete Programe Where ProId='XQ1' and ProFrom='来源' and ProDemander='Quentin'",
         ErrorCode::RuleRefused, "only the project's creator deletes it"},
        {"qm47", Del, "delete Programe Where ProId='XQ1'", ErrorCode::RuleRefused,
         "a project that has tasks is not deleted"},
        {"qm47", Exec, "update Programe Set ProCompleteFlag='Yes' where ProId='XQ1'", ErrorCode::RuleRefused,
         "completed only when every task of it is approved"},
        {"bob", Exec, "update Programe Set ProCompleteTime='2030-01-01 00:00:00' where ProId='KF1'",
         ErrorCode::RuleRefused, "only a privileged member changes a project's required completion time"},
        {"bob", Exec, "update Programe Set ProDemander='Lin' where ProId='KF1'", ErrorCode::RuleRefused,
         "creator never changes"},
        {"bob", Exec, "update Programe Set ProId='KF2' where ProId='KF1'", ErrorCode::RuleRefused,
         "number never changes"},
        {"bob", Exec, "update Task Set TaskCompleteTime='2030-01-01 00:00:00'" + kTaskKey,
         ErrorCode::RuleRefused, "only a privileged member changes a task's required completion time"},
        {"bob", Exec, "update Task Set TaskCompleteFlag='2'" + kTaskKey, ErrorCode::RuleRefused,
         "approved only after"},
        {"bob", Exec, flagWrite("1", " ", "Bob Li"), ErrorCode::RuleRefused, "only with a completion note"},
        {"bob", Exec, flagWrite("3", "x", ""), ErrorCode::RuleRefused, "\"0\", \"1\" or \"2\""},
        {"bob", Exec, claim("Lin"), ErrorCode::RuleRefused, "claims a task only for themselves"},
        {"lin", Exec, "update Task Set TaskReadTime='2016-11-03 09:00:00--Lin'" + kTaskKey,
         ErrorCode::RuleRefused, "read time is written only while it is empty"},
        {"bob", Exec, "update Task Set TaskDemander='Bob Li'" + kTaskKey, ErrorCode::RuleRefused,
         "dispatcher never changes"},
        {"bob", Exec, "update Task Set TaskId='KF1'" + kTaskKey, ErrorCode::RuleRefused,
         "project never changes"},
        {"bob", Del, "delete From Task" + kTaskKey, ErrorCode::RuleRefused,
         "only the task's dispatcher deletes it"},
        {"bob", Exec, task("XQ9", "新"), ErrorCode::RuleRefused, "only into a project that exists"},
        {"bob", Exec, project("XQ1"), ErrorCode::DuplicateKey, "already stored"},
        {"qm47", Exec, task("XQ1", "任务"), ErrorCode::DuplicateKey, "already stored"},
    };
    // Runs parallel to logins: the same index must mean the same member in both arrays.
    ServerClient* clients[] = {boss.get(), bob.get(), lin.get()};
    const char* logins[] = {"qm47", "bob", "lin"};
    for (const auto& c : cases) {
        ServerClient* who = nullptr;
        for (int i = 0; i < 3; ++i)
            if (QLatin1StringView(logins[i]) == QLatin1StringView(c.who)) who = clients[i];
        // Called twice for each case, once for the message and once for the code. That works
        // because a refusal leaves nothing behind, so the second run meets the same state and gets
        // the same answer.
        const auto run = [&] { c.method == Exec ? who->exec(c.sql) : who->del(c.sql); };
        const QString message = ServerClient::errorMessage(run);
        EXPECT_EQ(ServerClient::errorCode(run), int(c.code))
            << c.who << ": " << c.sql.toStdString() << " -> " << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.rule)))
            << c.sql.toStdString() << " -> " << message.toStdString();
    }
    // One comparison for the whole table: if any refused statement had changed a row, it would
    // show here, though not which one it was.
    EXPECT_EQ(everything(), before);
}

TEST_F(Rights, CreatorAndDispatcherAreTheWritingMember) {
    // Bob names Quentin as the creator; the checks below find Bob Li in the row, so the text sent
    // for this column has no effect.
    ASSERT_TRUE(bob->exec(project("SW1", QStringLiteral("Quentin"))));
    ASSERT_TRUE(bob->exec(task("SW1", QStringLiteral("派给林"))));
    const DataPacket p = boss->open(QStringLiteral("Select * From Programe where ProId='SW1'"));
    ASSERT_EQ(p.rows.size(), 1);
    EXPECT_EQ(p.rows[0][p.columnIndex(QStringLiteral("ProDemander"))], QStringLiteral("Bob Li"));
    const DataPacket t = boss->open(QStringLiteral("Select * From Task where TaskId='SW1'"));
    ASSERT_EQ(t.rows.size(), 1);
    // The task helper sent 'someone' here, which has been replaced in the same way.
    EXPECT_EQ(t.rows[0][t.columnIndex(QStringLiteral("TaskDemander"))], QStringLiteral("Bob Li"));
    // The login name kept beside the display name is in no answer and cannot be named.
    EXPECT_EQ(p.columns.size(), 11);
    // The column is reported as unknown to the schema, both in the select list and in a condition.
    // If the condition alone were let through, the number of rows would give the value away.
    EXPECT_EQ(ServerClient::errorCode([&] { boss->open(QStringLiteral("Select kiv_author From Task")); }),
              int(ErrorCode::SqlSchema));
    EXPECT_EQ(ServerClient::errorCode(
                  [&] { boss->open(QStringLiteral("Select * From Task where kiv_author='bob'")); }),
              int(ErrorCode::SqlSchema));
    // The creator completes (every task approved) and deletes (no tasks) their own project.
    ASSERT_TRUE(bob->exec(QStringLiteral("update Programe Set ProCompleteFlag='Yes' where ProId='KF1'")));
    // KF1 never had a task, so "every task approved" held for it with nothing to approve, and the
    // completion just written does not keep its creator from deleting it.
    ASSERT_TRUE(bob->del(QStringLiteral("delete Programe Where ProId='KF1'")));
    // A privileged member changes a deadline.
    ASSERT_TRUE(boss->exec(
        QStringLiteral("update Programe Set ProCompleteTime='2030-01-01 00:00:00' where ProId='SW1'")));
}

// The steps act on one and the same task, each from the state the one before has left, so they
// cannot be reordered or taken out singly.
TEST_F(Rights, ATaskMovesAlongTheWorkflow) {
    const struct {
        const char* who;
        QString sql;
        // One number for three outcomes, which needs error codes other than 0 and 1. A claim by
        // Lin after Bob's gives RuleRefused; the same claim with "and TaskPerformer=''" matches no
        // row and gives 0, as the statement itself says which state it expects.
        int expected;  // 1: true, 0: false, else the error code
    } steps[] = {
        {"bob", claim("Bob Li"), 1},
        {"lin", claim("Lin"), int(ErrorCode::RuleRefused)},  // claimed already
        // A window that saw the task unclaimed names what it saw: nothing changes, no error.
        {"lin", claim("Lin") + " and TaskPerformer=''", 0},
        {"bob", flagWrite("1", QStringLiteral("做完了"), "Bob Li"), 1},
        {"bob", flagWrite("0", QStringLiteral("再做"), "Bob Li"),
         int(ErrorCode::RuleRefused)},  // only the dispatcher sends back
        {"lin", claim("Bob Li"), int(ErrorCode::RuleRefused)},
        {"qm47", flagWrite("0", QStringLiteral("再做"), "Bob Li"), 1},
        {"bob", flagWrite("1", QStringLiteral("真做完了"), "Bob Li"), 1},
        {"lin", flagWrite("2", QStringLiteral("真做完了"), "Bob Li") + " and TaskCompleteFlag='1'", 1},
        {"qm47", flagWrite("2", QStringLiteral("真做完了"), "Bob Li") + " and TaskCompleteFlag='1'",
         0},  // approved already
        {"qm47", flagWrite("0", QStringLiteral("再做"), "Bob Li"),
         int(ErrorCode::RuleRefused)},                                 // nothing after "2"
        {"bob", "update Task Set TaskCCList='Bob Li'" + kTaskKey, 1},  // a re-edit keeps the state
        {"qm47", "update Programe Set ProCompleteFlag='Yes' where ProId='XQ1'", 1},
    };
    for (const auto& s : steps) {
        ServerClient* who = QLatin1StringView(s.who) == QLatin1StringView("qm47")  ? boss.get()
                            : QLatin1StringView(s.who) == QLatin1StringView("bob") ? bob.get()
                                                                                   : lin.get();
        // Stays false if exec throws. In that case the code is not 0 and is used instead.
        bool result = false;
        const int code = ServerClient::errorCode([&] { result = who->exec(s.sql); });
        const int got = code != 0 ? code : int(result);
        EXPECT_EQ(got, s.expected) << s.who << ": " << s.sql.toStdString();
    }
    const DataPacket t = boss->open(QStringLiteral("Select * From Task"));
    ASSERT_EQ(t.rows.size(), 1);
    EXPECT_EQ(t.rows[0][t.columnIndex(QStringLiteral("TaskCompleteFlag"))], QStringLiteral("2"));
    // The note of the second application. Neither the first one nor the text with which Quentin
    // sent the task back is kept.
    EXPECT_EQ(t.rows[0][t.columnIndex(QStringLiteral("TaskList"))], QStringLiteral("真做完了"));
}

// Two members at the same moment, each on a connection of their own, several times over.
TEST_F(Rights, OfTwoAtOnceExactlyOneWins) {
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        // A new content for each round gives each task a key of its own; inserting the same text
        // twice into XQ1 would end in DuplicateKey.
        const QString content = QStringLiteral("抢 %1").arg(round);
        ASSERT_TRUE(boss->exec(task("XQ1", content)));
        const QString key =
            QStringLiteral(" where TaskId='XQ1' and TaskContent=%1 and TaskDemander='Quentin'")
                .arg(q(content));
        // The same row and the same values except for the performer. Neither claim names the state
        // it expects, so the later one is refused instead of matching nothing.
        const QString claims[] = {
            "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Bob Li'" + key,
            "update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Lin'" + key};
        // Gives SW20161100 in round 0 up to SW20161109 in round 9, a number not yet used by the
        // fixture or an earlier round.
        const QString number = QStringLiteral("SW2016110%1").arg(round);
        ServerClient* pair[] = {bob.get(), lin.get()};
        int claimed[2] = {0, 0}, added[2] = {0, 0};
        // Holds back each thread until both have arrived, so that the two claims go out as close
        // together as possible.
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the loop changes it while the threads run. The rest
            // is captured by reference and outlives the threads, which are joined in the same
            // round.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                bool ok = false;
                const int code = ServerClient::errorCode([&] { ok = pair[i]->exec(claims[i]); });
                claimed[i] = code ? code : int(ok);
                // The second race, for one project number, follows without another latch. ok may
                // still hold the result of the claim if this call throws, but then addCode is not
                // 0 and ok is not read.
                const int addCode = ServerClient::errorCode([&] { ok = pair[i]->exec(project(number)); });
                added[i] = addCode ? addCode : int(ok);
            });
        }
        // The results are plain ints, written by the threads without a lock; joining first is what
        // makes it correct to read them below.
        for (std::thread& t : threads) t.join();
        // Each comparison counts as 0 or 1, so the sum is the number of winners. Two winners would
        // mean that check and write are not one step in the storage backend; none would mean that
        // both claims were turned away.
        EXPECT_EQ((claimed[0] == 1) + (claimed[1] == 1), 1)
            << round << ": " << claimed[0] << ", " << claimed[1];
        // The loser must be told so by the rule. A 0 would mean that its statement silently
        // matched no row.
        for (int c : claimed) EXPECT_TRUE(c == 1 || c == int(ErrorCode::RuleRefused)) << c;
        EXPECT_EQ((added[0] == 1) + (added[1] == 1), 1) << round;
        for (int a : added) EXPECT_TRUE(a == 1 || a == int(ErrorCode::DuplicateKey)) << a;
        EXPECT_EQ(
            boss->open(QStringLiteral("Select * From Programe where ProId=%1").arg(q(number))).rows.size(),
            1);
    }
}

// The project's task, approved: claimed by Bob, applied for, approved by Lin.
void approve(ServerClient& bob, ServerClient& lin, const QString& id, const QString& content) {
    // The dispatcher is fixed to Quentin, so this helper works for tasks that boss has inserted.
    // The three writes move the flag through 0, 1 and 2 in that order; a "2" straight after the
    // claim would be refused as not yet applied for.
    const QString key = QStringLiteral(" where TaskId=%1 and TaskContent=%2 and TaskDemander='Quentin'")
                            .arg(q(id), q(content));
    ASSERT_TRUE(bob.exec("update Task Set TaskCompleteFlag='0',TaskList='',TaskPerformer='Bob Li'" + key));
    ASSERT_TRUE(
        bob.exec("update Task Set TaskCompleteFlag='1',TaskList='做完了',TaskPerformer='Bob Li'" + key));
    ASSERT_TRUE(
        lin.exec("update Task Set TaskCompleteFlag='2',TaskList='做完了',TaskPerformer='Bob Li'" + key));
}

const QString kCompleteXQ1 = QStringLiteral("update Programe Set ProCompleteFlag='Yes' where ProId='XQ1'");

TEST_F(Rights, ACompletedProjectTakesNoNewTaskAndItsTasksAreNotReedited) {
    // Must come first: the completion is refused as long as a task of the project is not approved.
    approve(*bob, *lin, QStringLiteral("XQ1"), QStringLiteral("任务"));
    ASSERT_TRUE(boss->exec(kCompleteXQ1));
    // The state with the project completed and its task approved, against which the refused writes
    // are measured.
    const QList<QStringList> before = everything();
    const struct {
        ServerClient* who;
        QString sql;
        const char* rule;
    } cases[] = {
        {boss.get(), task("XQ1", QStringLiteral("新任务")), "a completed project takes no new task"},
        {bob.get(), task("XQ1", QStringLiteral("新任务")), "a completed project takes no new task"},
        {boss.get(), "update Task Set TaskContent='改过'" + kTaskKey,
         "a task of a completed project is not re-edited"},
        {bob.get(), "update Task Set TaskCCList='Lin'" + kTaskKey,
         "a task of a completed project is not re-edited"},
        {boss.get(), "update Task Set TaskCreateTime='2016-11-02 10:00:00'" + kTaskKey,
         "a task of a completed project is not re-edited"},
        {boss.get(), "update Task Set TaskCompleteTime='2016-11-30 10:00:00'" + kTaskKey,
         "a task of a completed project is not re-edited"},
    };
    for (const auto& c : cases) {
        // Runs two times, or a third time if the message does not match, which again relies on a
        // refusal leaving no trace.
        const auto run = [&] { c.who->exec(c.sql); };
        EXPECT_EQ(ServerClient::errorCode(run), int(ErrorCode::RuleRefused)) << c.sql.toStdString();
        EXPECT_TRUE(ServerClient::errorMessage(run).contains(QString::fromUtf8(c.rule)))
            << c.sql.toStdString() << " -> " << ServerClient::errorMessage(run).toStdString();
    }
    EXPECT_EQ(everything(), before);
    // What the texts already say stays allowed: the same values, and the first reading.
    EXPECT_TRUE(bob->exec("update Task Set TaskCCList='Bob Li|Lin'" + kTaskKey));
    // Lin can still write the read time, as nobody has read this task before; in the table of the
    // first test Bob had, and the same kind of write was refused.
    EXPECT_TRUE(lin->exec("update Task Set TaskReadTime='2016-11-25 09:00:00--Lin'" + kTaskKey));
    // An open project ("No" in any letter case, with blanks) takes tasks as before.
    ASSERT_TRUE(boss->exec(QStringLiteral("update Programe Set ProCompleteFlag=' no ' where ProId='XQ1'")));
    // Accepted now, while the same kind of insert was refused above: the check looks at the
    // project's present flag, not at whether it was ever completed.
    EXPECT_TRUE(boss->exec(task("XQ1", QStringLiteral("再开后的任务"))));
}

// The creator completes the project while another member dispatches a task into it: one of the two
// holds, the other is refused, and a completed project never holds a task that is not approved.
TEST_F(Rights, OfACompletionAndADispatchAtOnceExactlyOneHolds) {
    constexpr int kRounds = 10;
    // Counts the rounds that the completion won. It is printed and not checked, because the
    // threads' timing decides it and either result is right.
    int completions = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QString id = QStringLiteral("CP%1").arg(round);
        ASSERT_TRUE(boss->exec(project(id)));
        ASSERT_TRUE(boss->exec(task(id, QStringLiteral("旧"))));
        // With the old task approved, nothing but the new task can stand in the way of the
        // completion. Otherwise it would be refused in every round and there would be no race.
        approve(*bob, *lin, id, QStringLiteral("旧"));
        int completed = 0, dispatched = 0;
        std::latch start(2);
        // Each client belongs to the thread that made it.
        std::thread completer([&] {
            // The login happens before the latch, so that the time for connecting does not decide
            // which of the two statements arrives first.
            const auto creator = member("qm47", "pw-boss");
            start.arrive_and_wait();
            bool ok = false;
            const int code = ServerClient::errorCode([&] {
                ok = creator->exec(
                    QStringLiteral("update Programe Set ProCompleteFlag='Yes' where ProId=%1").arg(q(id)));
            });
            completed = code ? code : int(ok);
        });
        std::thread dispatcher([&] {
            const auto other = member("bob", "pw-bob");
            start.arrive_and_wait();
            bool ok = false;
            const int code =
                ServerClient::errorCode([&] { ok = other->exec(task(id, QStringLiteral("新"))); });
            dispatched = code ? code : int(ok);
        });
        completer.join();
        dispatcher.join();
        // Adds the round number to each failure message until the end of this pass.
        SCOPED_TRACE(round);
        // Both succeeding would leave a completed project with an open task: each side would have
        // checked the state before the other one wrote.
        EXPECT_EQ((completed == 1) + (dispatched == 1), 1) << completed << ", " << dispatched;
        EXPECT_TRUE(completed == 1 || completed == int(ErrorCode::RuleRefused)) << completed;
        EXPECT_TRUE(dispatched == 1 || dispatched == int(ErrorCode::RuleRefused)) << dispatched;
        const DataPacket flags =
            boss->open(QStringLiteral("Select TaskCompleteFlag From Task where TaskId=%1").arg(q(id)));
        const DataPacket state =
            boss->open(QStringLiteral("Select ProCompleteFlag From Programe where ProId=%1").arg(q(id)));
        ASSERT_EQ(state.rows.size(), 1);
        const bool isCompleted = state.rows[0][0] == QLatin1StringView("Yes");
        // Compares the stored flag with the answer the creator got, so that a write reported as
        // successful but lost, or refused but carried out, is noticed.
        EXPECT_EQ(isCompleted, completed == 1);
        // The old task is there in either case; the new one makes it 2 when the dispatch won.
        EXPECT_EQ(flags.rows.size(), dispatched == 1 ? 2 : 1);
        if (isCompleted) {
            for (const QStringList& f : flags.rows) EXPECT_EQ(f[0], QStringLiteral("2"));
        }
        completions += isCompleted;
    }
    std::cout << "completion first in " << completions << " of " << kRounds << " rounds\n";
}

// `kivserver audit` on the test's database: its lines without the header, split at the tabs.
QList<QStringList> auditTrail(const KivServerProcess& server, const QStringList& options = {}) {
    QProcess audit;
    // A separate process that reads the same database while the server is still running on it.
    audit.start(KivServerProcess::serverPath(), QStringList{"audit", "--db", server.dbUrl()} + options);
    // A failure is recorded but does not end the function, which has to return a list; what
    // follows then works on whatever output there is.
    if (!audit.waitForFinished(30000) || audit.exitCode() != 0)
        ADD_FAILURE() << "kivserver audit failed: " << audit.readAllStandardError().toStdString();
    QList<QStringList> lines;
    // Empty lines are dropped here, but the split at the tabs further down keeps empty fields. A
    // line without a row key therefore still has its outcome at index 6.
    const QStringList text =
        QString::fromUtf8(audit.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // value(0) gives an empty string if there was no output at all, so this check fails cleanly
    // instead of reading past the end of the list.
    EXPECT_EQ(text.value(0), QStringLiteral("At\tLogin\tAddress\tMethod\tTableName\tRowKey\tOutcome"));
    // The members the fixture added with `kivserver member add` are the server console's entries.
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].split(u'\t').value(1) != QLatin1StringView("server console"))
            lines.append(text[i].split(u'\t'));
    return lines;
}

// Login, method, table, key and outcome of each entry (the time and address vary).
QList<QStringList> withoutTimeAndAddress(const QList<QStringList>& lines) {
    QList<QStringList> shown;
    // The fields left out are 0, the time, and 2, the address. value() fills in an empty string
    // for a line that is too short, which then shows up as a difference from the expected entries.
    for (const QStringList& l : lines)
        shown.append({l.value(1), l.value(3), l.value(4), l.value(5), l.value(6)});
    return shown;
}

TEST_F(Rights, EveryWriteAndEveryRefusalIsInTheAuditTrail) {
    ASSERT_TRUE(bob->exec(claim("Bob Li")));
    // Each refused statement runs once here, unlike in the tables of the tests above: every
    // further run would add another entry to the trail and break the comparison below.
    EXPECT_EQ(ServerClient::errorCode([&] { lin->exec(claim("Lin")); }), int(ErrorCode::RuleRefused));
    EXPECT_EQ(ServerClient::errorCode([&] { bob->del(QStringLiteral("delete From Task")); }),
              int(ErrorCode::RuleRefused));
    EXPECT_EQ(ServerClient::errorCode([&] { lin->exec(project("XQ1")); }), int(ErrorCode::DuplicateKey));
    EXPECT_EQ(ServerClient::errorCode([&] { bob->del(QStringLiteral("delete From Notice")); }),
              int(ErrorCode::NotPermitted));
    ASSERT_TRUE(lin->exec(
        QStringLiteral("Insert into Notice values('项目编号:XQ1','','Bob Li','2016-11-01 10:00:00')")));
    // Anonymous peers leave no entries.
    ServerClient stranger(server.port());
    // This client never logs in. Its refusal is missing from the expected list, and the exact
    // comparison below would show an entry for it.
    EXPECT_EQ(ServerClient::errorCode([&] { stranger.exec(project("SW1")); }), int(ErrorCode::NotPermitted));
    // No statement reaches the trail.
    EXPECT_EQ(ServerClient::errorCode([&] { boss->open(QStringLiteral("Select * From kiv_audit")); }),
              int(ErrorCode::SqlSchema));
    EXPECT_EQ(ServerClient::errorCode([&] { boss->del(QStringLiteral("delete From kiv_audit")); }),
              int(ErrorCode::SqlSchema));

    // The key of a task as the trail writes it: its three key columns joined by " / ". Within this
    // test the name hides the function task.
    const QString task = QStringLiteral("XQ1 / 任务 / Quentin");
    // In the order of the writes, beginning with the three inserts made by SetUp. The delete
    // without a WHERE has three empty key parts, hence " /  / ". The offset 12 in the Notice entry
    // counts from 0: "delete From " is twelve characters long, so it points at the N.
    const QList<QStringList> expected{
        {"qm47", "ExecSQL", "Programe", "XQ1", "changed 1"},
        {"qm47", "ExecSQL", "Task", task, "changed 1"},
        {"bob", "ExecSQL", "Programe", "KF1", "changed 1"},
        {"bob", "ExecSQL", "Task", task, "changed 1"},
        {"lin", "ExecSQL", "Task", task, "refused: a task is claimed only while it has no performer"},
        {"bob", "DelSQL", "Task", " /  / ",
         "refused: DELETE of Task names one row: WHERE TaskId='...' AND TaskContent='...' AND "
         "TaskDemander='...', further "
         "conditions joined by AND only"},
        {"lin", "ExecSQL", "Programe", "XQ1", "refused: a project with the number \"XQ1\" is already stored"},
        {"bob", "DelSQL", "Notice", "", "refused: notices cannot be deleted at offset 12"},
        {"lin", "ExecSQL", "Notice", "", "changed 1"},
    };
    const QList<QStringList> all = auditTrail(server);
    // A comparison of the full list, so it also proves what is absent: the attempts on kiv_audit
    // and the anonymous insert have left nothing.
    EXPECT_EQ(withoutTimeAndAddress(all), expected);
    for (const QStringList& line : all) EXPECT_EQ(line.value(2), QStringLiteral("127.0.0.1"));

    QList<QStringList> bobs;
    // Filtered from expected instead of written out again; four entries remain, two of them
    // changes and two refusals.
    for (const QStringList& e : expected)
        if (e[0] == QLatin1StringView("bob")) bobs.append(e);
    EXPECT_EQ(withoutTimeAndAddress(auditTrail(server, {"--member", "bob"})), bobs);
    // Starts at the time of the first entry itself and must lose none, so the limit is inclusive.
    EXPECT_EQ(auditTrail(server, {"--since", all.value(0).value(0)}).size(), all.size());
    EXPECT_TRUE(auditTrail(server, {"--since", "9999-12-31"}).isEmpty());
}

}  // namespace
