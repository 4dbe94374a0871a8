// Live changes end to end: two KivProject clients in their own processes, on one kivserver (or, on
// PostgreSQL, on two servers over one database, as behind a balancer). What one member does reaches
// the other's windows through the watch connection, without any action of the second member:
//   - a dispatch by A turns B's board red and fills the task sheet of B's open project;
//   - a send-back by A changes the buttons of B, the performer, who has the task in hand;
//   - when B's watch is lost (the server restarts), the reminder tick still brings changes, and the
//     watch comes back by itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QThread>
#include <functional>
#include <ostream>

#include "CSupports.h"
#include "ClientClassess.h"
#include "ClientProcess.h"
#include "KivServerProcess.h"
#include "ServerView.h"

// GoogleTest finds this by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one, and not in the unnamed namespace below.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace kiv::e2e;
using kiv::test::KivServerProcess;
using kiv::test::Member;

const Member kDispatcher{"hanweina", "pw-hanweina", QStringLiteral("韩薇娜")};
const Member kPerformer{"avrilna", "pw-avrilna", "Avrilna"};
const Member kOtherCandidate{"bostrel", "pw-bostrel", "Bostrel"};
const Member kObserver{"vqe", "pw-vqe", "Veqa"};

const QString kProjectId = QStringLiteral("XQ20240314001");
const QString kTaskTitle = QStringLiteral("业务需求");
// Both clients' clocks are set to this. It falls within the seeded project's span, which runs from
// 08:00:00 that day to 2024-03-31.
const QString kNow = QStringLiteral("2024-03-14 09:00:00");
const QString kRed = QStringLiteral("#ff0000");

QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) list << item.toString();
    return list;
}

// Waits for the condition, looking again every 50 ms, at most `ms`.
bool eventually(const std::function<bool()>& condition, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    // One last look after the deadline, so a condition that came true during the final pause still
    // counts.
    return condition();
}

// Wraps one client process in the commands this test needs. The readers pick single fields out of
// the answer; a field that is missing reads as an empty string, false or no rows, because
// QJsonValue's conversions do not raise.
class Client {
public:
    Client(const QString& name, quint16 port) : mProcess(name, port) {}
    ClientProcess& process() { return mProcess; }

    void logIn(const Member& m) {
        mProcess.ok({{"cmd", "clock"}, {"now", kNow}});
        const QJsonObject r =
            mProcess.result({{"cmd", "login"}, {"user", m.login}, {"password", m.password}});
        if (!r.value("loggedIn").toBool())
            throw std::runtime_error("login of " + m.login.toStdString() + " failed");
    }
    // Without a control name the command is about the form itself, which is how openProjectTasks
    // learns whether the window is visible.
    QJsonObject show(const QString& form, const QString& name = QString()) {
        return mProcess.result({{"cmd", "show"}, {"form", form}, {"name", name}});
    }
    QString text(const QString& form, const QString& name) {
        return show(form, name).value("text").toString();
    }
    int rowCount(const QString& form, const QString& grid) {
        return int(show(form, grid).value("rows").toArray().size());
    }
    // value(0) yields an empty string while the board has no lines, so this can be polled before
    // the first notice. The text and its colour are fetched by separate commands, and the board
    // may change between the two.
    QString topNotice() { return strings(show("Form1", "NoticeEdit").value("lines")).value(0); }
    QString topNoticeColour() { return strings(show("Form1", "NoticeEdit").value("colours")).value(0); }
    bool watching() { return mProcess.result({{"cmd", "watch"}}).value("watching").toBool(); }

    QJsonObject click(const QString& form, const QString& name, const QStringList& answers = {}) {
        return mProcess.ok({{"cmd", "click"},
                            {"form", form},
                            {"name", name},
                            {"answers", QJsonArray::fromStringList(answers)}});
    }
    // The row is chosen by the text of one of its cells, so the steps do not depend on the order
    // of the rows.
    void dblclickRow(const QString& form, const QString& grid, int column, const QString& text) {
        mProcess.ok(
            {{"cmd", "dblclick"}, {"form", form}, {"name", grid}, {"column", column}, {"text", text}});
    }
    void type(const QString& form, const QString& name, const QString& text) {
        mProcess.ok({{"cmd", "type"}, {"form", form}, {"name", name}, {"text", text}});
    }
    void page(const QString& form, const QString& page) {
        mProcess.ok({{"cmd", "page"}, {"form", form}, {"page", page}});
    }
    void remind() { mProcess.ok({{"cmd", "remind"}}); }
    void openProjectTasks() {
        dblclickRow("Form1", "ProGrid", pId, kProjectId);
        if (!show("Form5").value("visible").toBool())
            throw std::runtime_error("the detail window did not open");
        page("Form5", "TaskSheet");
    }

private:
    ClientProcess mProcess;
};

// The dispatcher's own session for writes the test makes around the clients.
class Session {
public:
    Session(quint16 port, const Member& m) {
        mConnection.Params[QStringLiteral("HostName")] = QStringLiteral("127.0.0.1");
        mConnection.Params[QStringLiteral("Port")] = QString::number(port);
        mConnection.Open();
        mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mConnection.DBXConnection());
        // Logging in is a query here: exactly one returned row means that the name and password
        // matched.
        if (mClient->OpenSQL(LoginQuery(m.login, m.password)).rows.size() != 1)
            throw std::runtime_error("the test's session cannot log in");
    }
    void exec(const QString& sql) {
        if (!mClient->ExecSQL(sql)) throw std::runtime_error("not stored: " + sql.toStdString());
    }
    void notice(const QString& content, const QString& time) {
        // The three-argument form of arg fills all places in one pass, so a percent sign in the
        // content is not mistaken for a place marker.
        exec(QStringLiteral("Insert into Notice values(%1,'',%2,%3)")
                 .arg(QuotedStr(content), QuotedStr(kPerformer.display), QuotedStr(time)));
    }

private:
    // Declared before the client that is built on it: members are destroyed in reverse order, so
    // the client goes while the connection still exists.
    kiv::client::TSQLConnection mConnection;
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
};

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<KivServerProcess>();
        server->addMembers({kDispatcher, kPerformer, kOtherCandidate, kObserver});
        server->start();
        // On PostgreSQL the second member's client talks to a second server on the same database.
        if (KivServerProcess::onPostgresSuite()) {
            second = KivServerProcess::sharing(*server);
            second->start();
        }
        // Stored before either client logs in, so the project is already there when they load
        // their lists. The temporary session ends with this statement. The names joined by '|' are
        // the display names of the two members who get a client.
        Session(server->port(), kDispatcher)
            .exec(QStringLiteral(
                      "Insert into Programe values('%1','展会客户','展厅大屏','LCD拼接屏方案','韩薇娜',"
                      "'韩薇娜|Avrilna','2024-03-14 08:00:00','2024-03-31 18:00:00','No','0','')")
                      .arg(kProjectId));
        a = std::make_unique<Client>(QStringLiteral("A (韩薇娜)"), server->port());
        b = std::make_unique<Client>(QStringLiteral("B (Avrilna)"), performersServer().port());
        a->logIn(kDispatcher);
        b->logIn(kPerformer);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, while TearDown
        // still runs. Without both watches open, the first part could not show that changes arrive
        // through them.
        ASSERT_TRUE(eventually([&] { return a->watching() && b->watching(); }))
            << "the watch connections did not open";
    }
    void TearDown() override {
        // The clients end before the servers they talk to, and the second server before the first,
        // whose database it shares.
        b.reset();
        a.reset();
        second.reset();
        server.reset();
    }
    KivServerProcess& performersServer() { return second ? *second : *server; }

    std::unique_ptr<KivServerProcess> server, second;
    std::unique_ptr<Client> a, b;
};

// The parts build on each other: the task dispatched in the first is claimed, applied for and sent
// back in the second. The inner blocks only limit the traces.
TEST_F(LiveTest, WhatOneMemberDoesReachesTheOthersWindowsByItself) {
    {
        SCOPED_TRACE("a dispatch by A turns B's board red and fills B's open task sheet");
        // B's sheet is open and empty before A acts, so a row seen later must have come in while
        // it was open.
        b->openProjectTasks();
        EXPECT_EQ(b->rowCount("Form5", "TaskGurid"), 0);

        a->openProjectTasks();
        a->page("Form5", "ProSheet");
        a->click("Form5", "Button3");
        a->process().ok({{"cmd", "dblclick"}, {"form", "Form6"}, {"name", "Memo1"}});
        a->process().ok({{"cmd", "settime"},
                         {"form", "Form6"},
                         {"name", "TaskCompleteTime"},
                         {"value", "2024-03-20 18:00:00"}});
        a->click("Form6", "nBok");
        a->process().ok({{"cmd", "close"}, {"form", "Form6"}});
        // Returns to the sheet that the next part reads and double-clicks in A's window.
        a->page("Form5", "TaskSheet");

        EXPECT_TRUE(eventually([&] { return b->rowCount("Form5", "TaskGurid") == 1; }));
        EXPECT_TRUE(eventually([&] {
            return b->topNotice().contains(QStringLiteral("添加了派发任务")) && b->topNoticeColour() == kRed;
        })) << b->topNotice().toStdString();
    }
    {
        SCOPED_TRACE("B claims and applies; a send-back by A changes B's buttons");
        b->dblclickRow("Form5", "TaskGurid", tContent, kTaskTitle);
        b->click("Form5", "nComplete", {"yes"});
        b->type("Form5", "TaskList", QStringLiteral("现场已勘察"));
        b->click("Form5", "nApply");
        // B's own window follows the stored state too: the applied task's buttons.
        ASSERT_TRUE(eventually([&] { return b->text("Form5", "nApply") == QStringLiteral("重新完成"); }));

        // A's open task sheet has followed B's application by itself.
        EXPECT_TRUE(eventually([&] {
            // While the grid has no rows, at(0) is undefined and the flag reads as an empty
            // string, so the polling simply goes on. The flag is "1" once the completion has been
            // applied for.
            return strings(a->show("Form5", "TaskGurid").value("rows").toArray().at(0)).value(tFlag) == "1";
        }));
        a->dblclickRow("Form5", "TaskGurid", tContent, kTaskTitle);
        // The button's caption changes with the task's state. The click below is a send-back only
        // under this caption, so the test stops here if it differs.
        ASSERT_EQ(a->text("Form5", "nApply"), QStringLiteral("重新完成"));
        a->type("Form5", "TaskList", QStringLiteral("请补充安装尺寸"));
        a->click("Form5", "nApply", {"yes"});

        EXPECT_TRUE(eventually([&] {
            return b->text("Form5", "nApply") == QStringLiteral("申请完成") &&
                   b->text("Form5", "nComplete") == QStringLiteral("领取任务");
        })) << b->text("Form5", "nApply").toStdString();
    }
    {
        SCOPED_TRACE("B's lost watch: the reminder tick still brings changes, and the watch comes back");
        // With a single server this cuts off A as well; no later step uses A.
        performersServer().stop();
        // The loss must be noticed before the restart. Otherwise the later wait for the watch
        // could be satisfied by the old, still reported one.
        EXPECT_TRUE(eventually([&] { return !b->watching(); }));
        performersServer().start();
        // Opened only after the restart, because a session from before it would have lost its
        // connection on a single server. On PostgreSQL it writes through the first server while B
        // reads from the second.
        Session dispatcher(server->port(), kDispatcher);
        dispatcher.notice(QStringLiteral("看板一"), QStringLiteral("2024-03-14 09:30:00"));
        b->remind();
        // Checked without polling: the notice has to be on the board by the time the remind
        // command has been answered.
        EXPECT_TRUE(b->topNotice().contains(QStringLiteral("看板一"))) << b->topNotice().toStdString();

        ASSERT_TRUE(eventually([&] { return b->watching(); }, 30000));
        // No remind follows this notice, so it has to reach B's board without a command from the
        // test.
        dispatcher.notice(QStringLiteral("看板二"), QStringLiteral("2024-03-14 09:31:00"));
        EXPECT_TRUE(eventually([&] { return b->topNotice().contains(QStringLiteral("看板二")); }))
            << b->topNotice().toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Lives until all tests have ended, since Qt's event-driven classes need an application
    // object. The windows belong to the client processes, so the core class is enough here.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
