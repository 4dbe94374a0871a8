// Two members acting on one row at the same moment, each in their own KivProject client (the end-to-end
// driver), on one kivserver: whatever the order in which the server takes their writes, exactly one
// holds, the other member is told that the row was changed and reloaded, and no notice is doubled.
//
// Both clients are sent their command before either answer is read (atOnce), so the writes meet on
// the server. Every outcome checked here holds for either order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <functional>
#include <ostream>

#include "CSupports.h"
#include "E2eClient.h"
#include "KivServerProcess.h"
#include "ServerView.h"

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace kiv::e2e;
using kiv::test::KivServerProcess;
using kiv::test::Member;

const Member kAvrilna{"avrilna", "pw-avrilna", "Avrilna"};
const Member kBostrel{"bostrel", "pw-bostrel", "Bostrel"};
const Member kObserver{"vqe", "pw-vqe", "Veqa"};  // privileged: seeds the rows and looks at them

const QString kNow = QStringLiteral("2024-03-14 10:00:00");
const QString kProjectId = QStringLiteral("XQ20240314001");
const QString kOtherProjectId = QStringLiteral("KF20240314001");
const QString kTaskText = QStringLiteral("任务一");
const QString kTaskChanged = QStringLiteral("该任务已被其他成员修改，已重新载入。");
const QString kProjectChanged = QStringLiteral("该项目已被其他成员修改，已重新载入。");

QString numbered(const QString& id, const QString& what) { return QStringLiteral("项目编号:") + id + what; }

bool saw(const QJsonObject& answer, const QString& text) { return dialogTexts(answer).contains(text); }

struct TaskSeed {
    QString flag, performer, note, readTime, text;
};
const QString kRead = QStringLiteral("2024-03-11 08:00:00--Avrilna");
// A task of the project, read already, unless said otherwise.
TaskSeed taskSeed(const QString& flag = "0", const QString& performer = "", const QString& note = "",
                  const QString& readTime = kRead, const QString& text = kTaskText) {
    return {flag, performer, note, readTime, text};
}

class RaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<KivServerProcess>();
        server->addMembers({kAvrilna, kBostrel, kObserver});
        server->start();
        view = std::make_unique<ServerView>(server->port(), kObserver);
        seedProject(kProjectId);
    }
    void TearDown() override {
        y.reset();
        x.reset();
        view.reset();
        server.reset();
    }

    void seedProject(const QString& id, const QString& nodes = QString()) {
        view->exec("Insert into Programe values(" + QuotedStr(id) + ",'展会','展厅','内容 " + id +
                   "','Veqa','Avrilna|Bostrel','2024-03-01 09:00:00','2024-04-30 18:00:00','No','0'," +
                   QuotedStr(nodes) + ")");
    }
    void seedTask(const TaskSeed& t, const QString& projectId = kProjectId) {
        view->exec("Insert into Task values(" + QuotedStr(projectId) + "," + QuotedStr(t.text) + ",'Veqa'," +
                   QuotedStr(t.performer) + ",'2024-03-10 09:00:00','2024-03-20 18:00:00'," +
                   QuotedStr(t.flag) + "," + QuotedStr(t.note) + "," + QuotedStr(t.readTime) +
                   ",'Avrilna|Bostrel')");
    }
    // Both members logged in, after the rows were seeded (their lists load at the login). Their
    // windows show what they loaded, with no live refresh: each race is between two views whose age
    // the test decides, not the time a change event takes to arrive.
    void logInBoth() {
        x = std::make_unique<Client>(QStringLiteral("X (Avrilna)"), server->port());
        y = std::make_unique<Client>(QStringLiteral("Y (Bostrel)"), server->port());
        const std::pair<Client*, Member> members[] = {{x.get(), kAvrilna}, {y.get(), kBostrel}};
        for (const auto& [client, member] : members) {
            client->clock(kNow);
            client->logIn(member);
            client->stopWatching();
        }
    }
    QStringList task(const QString& text = kTaskText) {
        return view->exactlyOne("Select * From Task where TaskContent=" + QuotedStr(text));
    }
    int noticesOf(const QString& content) {
        int count = 0;
        for (const QStringList& n : view->notices()) count += n.value(nContent) == content;
        return count;
    }

    std::unique_ptr<KivServerProcess> server;
    std::unique_ptr<ServerView> view;
    std::unique_ptr<Client> x, y;
};

// ---- Both members do the same to one task at once ---------------------------------------------------------

struct TaskRace {
    const char* name;
    TaskSeed seed;
    QJsonObject (*command)();  // what both do at once, the task taken
    QString notice;            // the winner's notice, after the project number
    std::function<void(const QStringList& row, const QString& winner)> check;
};

void PrintTo(const TaskRace& race, std::ostream* out) { *out << race.name; }

QJsonObject claim() {
    return {{"cmd", "click"}, {"form", "Form5"}, {"name", "nComplete"}, {"answers", QJsonArray{"yes"}}};
}
QJsonObject take() {
    return {{"cmd", "dblclick"},
            {"form", "Form5"},
            {"name", "TaskGurid"},
            {"column", tContent},
            {"text", kTaskText}};
}

class SimultaneousTaskAction : public RaceTest, public ::testing::WithParamInterface<TaskRace> {};

TEST_P(SimultaneousTaskAction, ExactlyOneHoldsAndTheOtherMemberIsTold) {
    const TaskRace& race = GetParam();
    seedTask(race.seed);
    logInBoth();
    for (Client* c : {x.get(), y.get()}) {
        c->openProjectTasks(kProjectId);
        c->takeTask("Form5", kTaskText);
    }
    const QList<QJsonObject> answers = atOnce({{x.get(), race.command()}, {y.get(), race.command()}});

    const bool xTold = saw(answers[0], kTaskChanged), yTold = saw(answers[1], kTaskChanged);
    EXPECT_NE(xTold, yTold) << "exactly one of the two is told: "
                            << dialogTexts(answers[0]).join('/').toStdString() << " | "
                            << dialogTexts(answers[1]).join('/').toStdString();
    const QString winner = xTold ? kBostrel.display : kAvrilna.display;
    EXPECT_EQ(noticesOf(numbered(kProjectId, race.notice)), 1);
    race.check(task(), winner);
}

INSTANTIATE_TEST_SUITE_P(
    Races, SimultaneousTaskAction,
    ::testing::Values(TaskRace{"TwoClaims", taskSeed(), claim, QStringLiteral(" 下的派发任务已被人领取！"),
                               [](const QStringList& row, const QString& winner) {
                                   EXPECT_EQ(row.value(tPerformer), winner);
                                   EXPECT_EQ(row.value(tFlag), QStringLiteral("0"));
                               }},
                      TaskRace{"TwoApprovals", taskSeed("1", "Avrilna", QStringLiteral("已安装")), claim,
                               QStringLiteral(" 下的派发任务已完成！"),
                               [](const QStringList& row, const QString&) {
                                   EXPECT_EQ(row.value(tFlag), QStringLiteral("2"));
                                   EXPECT_EQ(row.value(tNote), QStringLiteral("已安装"));
                               }}),
    [](const ::testing::TestParamInfo<TaskRace>& info) { return info.param.name; });

// Two candidates read the unread task at once: the first receipt is kept and announced once.
TEST_F(RaceTest, TwoReadersKeepTheFirstReceipt) {
    seedTask(taskSeed("0", "", "", ""));
    logInBoth();
    for (Client* c : {x.get(), y.get()}) c->openProjectTasks(kProjectId);
    const QList<QJsonObject> answers = atOnce({{x.get(), take()}, {y.get(), take()}});

    const bool xTold = saw(answers[0], kTaskChanged), yTold = saw(answers[1], kTaskChanged);
    EXPECT_NE(xTold, yTold);
    const QString first = xTold ? kBostrel.display : kAvrilna.display;
    EXPECT_EQ(task().value(tRead), kNow + QStringLiteral("--") + first);
    EXPECT_EQ(
        noticesOf(numbered(kProjectId, QStringLiteral(" 下派发任务已被") + first + QStringLiteral("查阅"))),
        1);
    EXPECT_EQ(view->notices().size(), 1);
    // The later reader's window shows the first receipt.
    EXPECT_EQ((xTold ? x : y)->text("Form5", "TaskReadTime"), kNow + QStringLiteral("--") + first);
}

// ---- An older window
// ----------------------------------------------------------------------------------------

TEST_F(RaceTest, AClaimFromAnOlderWindowLeavesTheApplication) {
    seedTask(taskSeed());
    logInBoth();
    x->openProjectTasks(kProjectId);
    x->takeTask("Form5", kTaskText);  // X's window sees the task open and unclaimed
    y->openProjectTasks(kProjectId);
    y->takeTask("Form5", kTaskText);
    y->type("Form5", "TaskList", QStringLiteral("已完成安装"));
    y->click("Form5", "nApply");

    const QJsonObject answer = x->click("Form5", "nComplete", {"yes"});
    EXPECT_TRUE(saw(answer, kTaskChanged));
    const QStringList row = task();
    EXPECT_EQ(row.value(tFlag), QStringLiteral("1"));
    EXPECT_EQ(row.value(tNote), QStringLiteral("已完成安装"));
    EXPECT_EQ(noticesOf(numbered(kProjectId, QStringLiteral(" 下的派发任务已被人领取！"))), 0);
    // X's window took the task again as stored now.
    EXPECT_EQ(x->text("Form5", "nComplete"), QStringLiteral("同意完成"));
}

// ---- Projects
// -------------------------------------------------------------------------------------------------

TEST_F(RaceTest, TwoReeditsLeaveOneRow) {
    logInBoth();
    const QString contents[] = {QStringLiteral("X 的内容"), QStringLiteral("Y 的内容")};
    int i = 0;
    for (Client* c : {x.get(), y.get()}) {
        c->openProject(kProjectId);
        c->click("Form5", "nUpdata");
        c->type("Form4", "mProContent", contents[i++]);
    }
    const QJsonObject save{{"cmd", "click"}, {"form", "Form4"}, {"name", "mAdd"}};
    const QList<QJsonObject> answers = atOnce({{x.get(), save}, {y.get(), save}});

    EXPECT_NE(saw(answers[0], kProjectChanged), saw(answers[1], kProjectChanged));
    const QStringList row = view->project(kProjectId);  // raises unless exactly one row
    const QString kept = saw(answers[0], kProjectChanged) ? contents[1] : contents[0];
    EXPECT_EQ(row.value(pContent), kept);
    EXPECT_EQ(
        noticesOf(numbered(kProjectId, QStringLiteral("项目内容:") + kept + QStringLiteral("已成功更新"))),
        1);
    EXPECT_EQ(view->notices().size(), 1);
}

TEST_F(RaceTest, TwoNodesFromTwoWindowsAreBothKept) {
    view->exec("update Programe Set ProList='开始---Veqa' where ProId=" + QuotedStr(kProjectId));
    logInBoth();
    for (Client* c : {x.get(), y.get()}) {
        c->openProject(kProjectId);
        c->type("Form5", "Edit1", c == x.get() ? QStringLiteral("X 的节点") : QStringLiteral("Y 的节点"));
    }
    const QJsonObject add{{"cmd", "click"}, {"form", "Form5"}, {"name", "Button1"}};
    atOnce({{x.get(), add}, {y.get(), add}});

    const QStringList nodes = view->project(kProjectId).value(pNodes).split('|');
    ASSERT_EQ(nodes.size(), 3) << nodes.join('|').toStdString();
    EXPECT_EQ(nodes[0], QStringLiteral("开始---Veqa"));
    EXPECT_EQ(QSet<QString>(nodes.begin() + 1, nodes.end()),
              (QSet<QString>{QStringLiteral("X 的节点---Avrilna"), QStringLiteral("Y 的节点---Bostrel")}));
    EXPECT_EQ(noticesOf(numbered(kProjectId, QStringLiteral(" 添加了新的节点信息！"))), 2);
}

TEST_F(RaceTest, TwoCreationsOfOneKindTenTimesGetDistinctNumbers) {
    // Two insertions that meet on the server are kept apart by its unique project number: the one
    // refused (DuplicateKey) takes the next free number, saves, and tells its member that number.
    logInBoth();
    for (Client* c : {x.get(), y.get()}) c->process().ok({{"cmd", "menu"}, {"item", "N1"}});
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Both choose the kind before either saves: both are offered the same number.
        for (Client* c : {x.get(), y.get()}) {
            c->click("Form4", "RadioButton1");
            c->type("Form4", "mProContent", QStringLiteral("第%1轮").arg(round));
        }
        const QString offered = x->text("Form4", "mProId");
        ASSERT_EQ(offered, y->text("Form4", "mProId"));
        const QJsonObject save{{"cmd", "click"}, {"form", "Form4"}, {"name", "mAdd"}};
        const QList<QJsonObject> answers = atOnce({{x.get(), save}, {y.get(), save}});
        const QStringList told = dialogTexts(answers[0]) + dialogTexts(answers[1]);
        ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
        const QString head = QStringLiteral("项目已创建，项目编号为");
        ASSERT_TRUE(told[0].startsWith(head)) << told[0].toStdString();
        EXPECT_TRUE(
            told[0].contains(QStringLiteral("编号") + offered + QStringLiteral("已被其他成员先行使用")))
            << told[0].toStdString();
        const QString stored = told[0].mid(head.size(), offered.size());
        EXPECT_NE(stored, offered);
        EXPECT_EQ(view->project(stored).value(pContent), QStringLiteral("第%1轮").arg(round));
        EXPECT_EQ(view->project(offered).value(pContent), QStringLiteral("第%1轮").arg(round));
    }
    QStringList numbers;
    for (const QStringList& row : view->rows("Select * From Programe where ProId like 'XQ20240314%'"))
        numbers << row.value(pId);
    // The seeded project and twenty new ones, every number once.
    EXPECT_EQ(numbers.size(), 21);
    EXPECT_EQ(QSet<QString>(numbers.begin(), numbers.end()).size(), 21) << numbers.join(',').toStdString();
}

// ---- A re-edit window keeps the record it shows
// ----------------------------------------------------------------

TEST_F(RaceTest, AReeditWindowWritesTheRecordItShowsWhileItsOpenerMovesOn) {
    seedProject(kOtherProjectId);
    seedTask(taskSeed("0", "Avrilna"));
    seedTask(taskSeed("0", "Avrilna", "", kRead, QStringLiteral("任务二")));
    logInBoth();

    // The project: the detail window moves on to another project while the re-edit is open.
    x->openProject(kProjectId);
    x->click("Form5", "nUpdata");
    x->close("Form5");
    x->openProject(kOtherProjectId);
    x->type("Form4", "mProContent", QStringLiteral("改过的内容"));
    x->click("Form4", "mAdd");
    EXPECT_EQ(view->project(kProjectId).value(pContent), QStringLiteral("改过的内容"));
    EXPECT_EQ(view->project(kOtherProjectId).value(pContent), "内容 " + kOtherProjectId);
    x->close("Form5");

    // The task: the main window takes another task while the re-edit is open.
    x->page("Form1", "TaskTab");
    x->takeTask("Form1", kTaskText);
    x->click("Form1", "nUpdata");
    x->takeTask("Form1", QStringLiteral("任务二"));
    x->type("Form6", "TaskContent", QStringLiteral("任务一（改）"));
    x->click("Form6", "nBok");
    EXPECT_EQ(task(QStringLiteral("任务一（改）")).value(tPerformer), kAvrilna.display);
    EXPECT_EQ(task(QStringLiteral("任务二")).value(tId), kProjectId);
    EXPECT_TRUE(view->rows("Select * From Task where TaskContent=" + QuotedStr(kTaskText)).isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
