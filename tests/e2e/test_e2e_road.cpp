// The life of one task, end to end: one kivserver, two KivProject clients in their own processes
// (tests/e2e/driver), logged in as two members, working through their real windows.
//
//   韩薇娜 (A) creates a project with Avrilna among its performers, opens it, dispatches the first
//   workflow node ("业务需求", candidates Avrilna|Bostrel); Avrilna (B) sees the notice in red, finds
//   the project, reads the task (read time stamped), claims it, applies with a two-line note; A sends
//   it back; B applies again; A approves, then completes the project.
//
// After every step the test reads the server's rows through a session of its own (a privileged
// member, ServerView.h) and looks at what each client's windows show. The clock of both clients is
// fixed, one minute per step, so every stored time is known.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <ostream>

#include "ClientProcess.h"
#include "E2eClient.h"
#include "KivServerProcess.h"
#include "ServerView.h"

// GoogleTest finds this by argument-dependent lookup when an assertion fails. QString is a global
// type, so the function has to stay outside the unnamed namespace below.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace kiv::e2e;
using kiv::test::KivServerProcess;
using kiv::test::Member;

// The third value, display, is the name that rows, notices and windows carry; the expected values
// below are built from it.
const Member kCreator{"hanweina", "pw-hanweina", QStringLiteral("韩薇娜")};
const Member kCandidate{"avrilna", "pw-avrilna", "Avrilna"};
// Known to the server but never logged in here: this member matters as the second name in the
// candidate list.
const Member kOtherCandidate{"bostrel", "pw-bostrel", "Bostrel"};
const Member kObserver{"vqe", "pw-vqe", "Veqa"};  // privileged: the test's own look at the server

const QString kDay = QStringLiteral("2024-03-14 ");
// Contains the date of kDay followed by 001, so a change of day has to be made here as well.
const QString kProjectId = QStringLiteral("XQ20240314001");
const QString kProjectContent = QStringLiteral("LCD拼接屏方案");
const QString kProjectDue = QStringLiteral("2024-03-31 18:00:00");
const QString kTaskTitle = QStringLiteral("业务需求");
// The first entry is the title by which the steps pick the task from a grid; the stored content is
// both lines.
const QStringList kTaskLines{kTaskTitle,
                             QStringLiteral("了解项目基本信息，如联系人、安装地址、规格、尺寸、现场照片等")};
const QString kTaskDue = QStringLiteral("2024-03-20 18:00:00");
// Equal to at("09:05") plus "--" and the reader's name, so it is tied to the minute of the reading
// step.
const QString kReadTime = QStringLiteral("2024-03-14 09:05:00--Avrilna");
const QStringList kFirstNote{QStringLiteral("第一行：现场已勘察"), QStringLiteral("第二行：照片已上传")};
// Built from kFirstNote, which must be defined above it: constants in one source file are
// initialised from top to bottom.
const QStringList kSentBackNote = kFirstNote + QStringList{QStringLiteral("请补充安装尺寸")};
const QStringList kSecondNote{QStringLiteral("安装尺寸：3.2米×1.8米"), QStringLiteral("照片已重新上传")};

// Row backgrounds as painted (red, green, blue written as #rrggbb).
const QString kOpenColour = QStringLiteral("#c86432");      // 200, 100, 50
const QString kAppliedColour = QStringLiteral("#64c832");   // 100, 200, 50: applied task, completed project
const QString kApprovedColour = QStringLiteral("#3264c8");  // 50, 100, 200
// The two windows paint an uncoloured row differently, so the expected neutral depends on which
// window's grid is read.
const QString kMainNeutral = QStringLiteral("#fafafa");
const QString kDetailNeutral = QStringLiteral("#ffffff");
const QString kRed = QStringLiteral("#ff0000");

// at("09:05") gives "2024-03-14 09:05:00"; the space comes from the end of kDay.
QString at(const QString& hhmm) { return kDay + hhmm + QStringLiteral(":00"); }

// The pair \r\n is tried first so that it counts as one break. Otherwise "a\r\nb" would split into
// "a", an empty line and "b".
QStringList noteLines(const QString& stored) {
    return stored.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
}

// Builds a line as the notice board shows it, for comparison with topNotice(). The match is exact,
// so the spaces before the second label count.
QString boardLine(const QString& content, const QString& concerns, const QString& time) {
    return QStringLiteral("通告内容:") + content + QStringLiteral("/   关联人:") + concerns +
           QStringLiteral("--通告时间:") + time;
}

// Adds no separator: texts that need a space after the project number bring their own, as "
// 已成功完成！" does.
QString numbered(const QString& what) { return QStringLiteral("项目编号:") + kProjectId + what; }

// Each arg() fills the lowest marker left, so projects go to %1 and tasks to %2: reminder(1, 0)
// speaks of one project and no task.
QString reminder(int projects, int tasks) {
    return QStringLiteral("Corvel项目/任务管理平台  你共有%1个项目%2个任务未完成！").arg(projects).arg(tasks);
}

// Holds one server, a session that reads its rows, and two client processes. Stored rows and
// windows are thus checked by separate routes, and a window showing something that was never saved
// is noticed.
class RoadTest : public ::testing::Test {
protected:
    // The members are registered before the server starts, and its port is asked for only
    // afterwards, by the view and by both clients.
    void SetUp() override {
        server = std::make_unique<KivServerProcess>();
        server->addMembers({kCreator, kCandidate, kOtherCandidate, kObserver});
        server->start();
        view = std::make_unique<ServerView>(server->port(), kObserver);
        a = std::make_unique<Client>(QStringLiteral("A (韩薇娜)"), server->port());
        b = std::make_unique<Client>(QStringLiteral("B (Avrilna)"), server->port());
    }
    // Takes things down in the reverse order, so that both clients and the reading session are
    // gone before the server they talk to. GoogleTest also runs this after a failed ASSERT in the
    // test body.
    void TearDown() override {
        b.reset();
        a.reset();
        view.reset();
        server.reset();
    }
    // Moves both clocks together, so the expected time of a step does not depend on which client
    // writes.
    void both(const QString& hhmm) {
        a->clock(at(hhmm));
        b->clock(at(hhmm));
    }
    // Looks at the newest notice only, so it has to be called before a later action adds another.
    // The four checks do not stop the test, and value() gives an empty text for a missing column
    // instead of failing on the index.
    void expectLastNotice(const QString& content, const QString& sender, const QString& concerns,
                          const QString& time) {
        const QStringList notice = view->lastNotice();
        EXPECT_EQ(notice.value(nContent), content);
        EXPECT_EQ(notice.value(nSender), sender);
        EXPECT_EQ(notice.value(nConcerns), concerns);
        EXPECT_EQ(notice.value(nTime), time);
    }

    std::unique_ptr<KivServerProcess> server;
    std::unique_ptr<ServerView> view;
    std::unique_ptr<Client> a, b;
};

// One long test, because each step starts from the rows and open windows the previous one left.
// ASSERT guards what later lines index or depend on, EXPECT lets the rest go on, and the trace in
// each block names the step in a failure message.
TEST_F(RoadTest, TheLifeOfOneTask) {
    // Set before the logins, so that neither client works with the real time once a member is in.
    both("09:00");
    a->logIn(kCreator);
    b->logIn(kCandidate);
    EXPECT_EQ(a->show("Form1").value("caption").toString(), QStringLiteral("Corvel项目管理平台"));
    EXPECT_TRUE(a->rows("Form1", "ProGrid").isEmpty());

    // Declared outside the blocks because the order of names is taken from the list at run time,
    // and the completion notices are compared with it again at the end.
    QString performers;
    {
        SCOPED_TRACE("A creates the project with Avrilna among its performers");
        both("09:01");
        a->process().ok({{"cmd", "menu"}, {"item", "N1"}});
        ASSERT_TRUE(a->visible("Form4"));
        // Choosing a kind is what brings up the number. The project grid was empty at login, and
        // the number offered ends in 001.
        a->click("Form4", "RadioButton1");
        ASSERT_EQ(a->text("Form4", "mProId"), kProjectId);
        a->type("Form4", "mProFrom", QStringLiteral("展会客户"));
        a->type("Form4", "mProAim", QStringLiteral("展厅大屏"));
        a->type("Form4", "mProContent", kProjectContent);
        // The drop-down is opened first; the names are ticked in the list belonging to it, and the
        // answer to "check" reports all ticked names.
        a->process().ok({{"cmd", "dropdown"}, {"form", "Form4"}, {"name", "mProPerformer"}});
        const QJsonObject list = a->process().result({{"cmd", "check"},
                                                      {"form", "Form4"},
                                                      {"name", "mProperFormerList"},
                                                      {"items", QJsonArray{"Avrilna"}}});
        // The creator's own name is ticked already; the names come in list order.
        const QStringList ticked = strings(list.value("checked"));
        // Two names: the creator, ticked beforehand, and Avrilna. Their order is left open, so the
        // joined text may start with either.
        EXPECT_EQ(ticked.size(), 2);
        EXPECT_TRUE(ticked.contains(kCreator.display));
        performers = ticked.join('|');
        EXPECT_EQ(a->text("Form4", "mProPerformer"), performers);
        // The pickers are set explicitly because the stored row is compared below with exactly
        // these two times.
        a->process().ok(
            {{"cmd", "settime"}, {"form", "Form4"}, {"name", "mProCreateTime"}, {"value", at("09:01")}});
        a->process().ok(
            {{"cmd", "settime"}, {"form", "Form4"}, {"name", "mProCompleteTime"}, {"value", kProjectDue}});
        EXPECT_TRUE(boxes(a->click("Form4", "mAdd")).isEmpty());
        // After a save the number field falls back to its prompt to choose a kind, so the stored
        // project has to be looked up by kProjectId.
        EXPECT_EQ(a->text("Form4", "mProId"), QStringLiteral("数据库自动生成，请选择种类！"));
        a->close("Form4");

        const QStringList project = view->project(kProjectId);
        // The whole row in column order; it ends with not completed, no dispatched tasks and an
        // empty node list.
        EXPECT_EQ(project, (QStringList{kProjectId, QStringLiteral("展会客户"), QStringLiteral("展厅大屏"),
                                        kProjectContent, kCreator.display, performers, at("09:01"),
                                        kProjectDue, "No", "0", ""}));
        expectLastNotice(
            numbered(QStringLiteral("项目内容:") + kProjectContent + QStringLiteral("已成功创建")),
            kCreator.display, performers, at("09:01"));
        const QList<QStringList> grid = a->rows("Form1", "ProGrid");
        // Must stop the test on failure, since grid[0] would otherwise read past the end of an
        // empty list.
        ASSERT_EQ(grid.size(), 1);
        EXPECT_EQ(grid[0].value(pId), kProjectId);
        EXPECT_EQ(a->rowColours("Form1", "ProGrid").value(0), kOpenColour);
    }
    {
        SCOPED_TRACE("B's next reminder counts the project and shows its notice in red; B finds the project");
        both("09:02");
        // The project counts for B because Avrilna is among its performers; for the same reason
        // its notice is red on B's board.
        EXPECT_EQ(b->remind(), reminder(1, 0));
        EXPECT_EQ(b->topNotice(), boardLine(numbered(QStringLiteral("项目内容:") + kProjectContent +
                                                     QStringLiteral("已成功创建")),
                                            performers, at("09:01")));
        EXPECT_EQ(b->topNoticeColour(), kRed);
        b->type("Form1", "Edit1", QStringLiteral("Avrilna，"));
        b->click("Form1", "nSelect");
        const QList<QStringList> found = b->rows("Form1", "ProGrid");
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].value(pId), kProjectId);
    }
    {
        SCOPED_TRACE("A dispatches the first workflow node to its candidates");
        both("09:03");
        a->dblclickRow("Form1", "ProGrid", pId, kProjectId);
        ASSERT_TRUE(a->visible("Form5"));
        // The main window is disabled while the detail window is open, so later steps close Form5
        // before they work in Form1.
        EXPECT_FALSE(a->show("Form1").value("enabled").toBool());
        EXPECT_EQ(a->text("Form5", "ProId"), kProjectId);
        EXPECT_EQ(a->show("Form5", "ProId").value("colour").toString(), kOpenColour);
        // The button offers to delete the project as long as it has no task; after the dispatch
        // below the same button reads "完成".
        EXPECT_EQ(a->text("Form5", "mComplete"), QStringLiteral("删除项目"));
        EXPECT_EQ(a->text("Form5", "ProTask"), QStringLiteral("此项目共有0条派送任务。"));

        a->click("Form5", "Button3");
        ASSERT_TRUE(a->visible("Form6", "Panel1"));
        EXPECT_FALSE(a->show("Form5").value("enabled").toBool());
        // Double-clicking the list of nodes swaps Panel1 for Panel2, whose fields arrive filled in
        // from the chosen node: content, dispatcher and candidates.
        a->dblclick("Form6", "Memo1");
        ASSERT_TRUE(a->visible("Form6", "Panel2"));
        EXPECT_EQ(a->text("Form6", "TaskId"), kProjectId);
        EXPECT_EQ(a->lines("Form6", "TaskContent"), kTaskLines);
        EXPECT_EQ(a->text("Form6", "TaskDemander"), kCreator.display);
        EXPECT_EQ(a->text("Form6", "TaskCCList"), QStringLiteral("Avrilna|Bostrel"));
        a->process().ok(
            {{"cmd", "settime"}, {"form", "Form6"}, {"name", "TaskCompleteTime"}, {"value", kTaskDue}});
        const QList<Box> shown = boxes(a->click("Form6", "nBok"));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("派发任务"));
        EXPECT_EQ(shown[0].text, QStringLiteral("已成功派发任务，请提醒相关人员查看！"));
        a->close("Form6");
        EXPECT_TRUE(a->show("Form5").value("enabled").toBool());

        const QStringList task = view->onlyTask(kProjectId);
        // Compared line by line, so the kind of line break in the stored text does not matter.
        EXPECT_EQ(noteLines(task.value(tContent)), kTaskLines);
        // mid() takes every column from the dispatcher on: no performer yet, the two times, flag
        // "0" for open, an empty note, an empty read time, and the candidates.
        EXPECT_EQ(task.mid(tDemander), (QStringList{kCreator.display, "", at("09:03"), kTaskDue, "0", "", "",
                                                    QStringLiteral("Avrilna|Bostrel")}));
        EXPECT_EQ(view->project(kProjectId).value(pTasks), QStringLiteral("1"));
        const QString dispatched = numbered(QStringLiteral(" 添加了派发任务，请以下执行人选注意查收"));
        expectLastNotice(dispatched, kCreator.display, QStringLiteral("Avrilna|Bostrel"), at("09:03"));

        // The dispatcher's windows: the task listed in both grids, in the neutral colours (the
        // dispatcher is no candidate), and the board line in the normal colour.
        const QList<QStringList> detail = a->rows("Form5", "TaskGurid");
        ASSERT_EQ(detail.size(), 1);
        EXPECT_EQ(detail[0].value(tFlag), QStringLiteral("0"));
        EXPECT_EQ(a->rowColours("Form5", "TaskGurid").value(0), kDetailNeutral);
        // Compares the complete list, and so also proves that the main window's grid holds exactly
        // one task.
        EXPECT_EQ(a->rowColours("Form1", "TaskGurid"), QStringList{kMainNeutral});
        EXPECT_EQ(a->text("Form5", "mComplete"), QStringLiteral("完成"));
        EXPECT_EQ(a->text("Form5", "ProTask"), QStringLiteral("此项目共有1条派送任务。"));
        EXPECT_EQ(a->topNotice(), boardLine(dispatched, QStringLiteral("Avrilna|Bostrel"), at("09:03")));
        // The driver reports the normal colour as an empty text. A is not among the members this
        // notice concerns, so it is not red here, as it will be for B.
        EXPECT_EQ(a->topNoticeColour(), QString());
    }
    {
        SCOPED_TRACE("B's next reminder shows the dispatch notice in red");
        both("09:04");
        // Still no task for B although one was dispatched: a candidate's task starts to count once
        // it is claimed.
        EXPECT_EQ(b->remind(), reminder(1, 0));
        EXPECT_EQ(b->topNotice(),
                  boardLine(numbered(QStringLiteral(" 添加了派发任务，请以下执行人选注意查收")),
                            QStringLiteral("Avrilna|Bostrel"), at("09:03")));
        EXPECT_EQ(b->topNoticeColour(), kRed);
        // A task B is only a candidate for is not in B's own task list yet.
        EXPECT_TRUE(b->rows("Form1", "TaskGurid").isEmpty());
    }
    {
        SCOPED_TRACE("B reads the task first: the read time is stored and announced");
        both("09:05");
        b->openProjectTasks(kProjectId);
        // Taking the task in the grid is itself the reading: no button is pressed before the stamp
        // is checked in the window, the grid and the stored row.
        b->takeTask("Form5", kTaskTitle);
        EXPECT_EQ(b->text("Form5", "TaskReadTime"), kReadTime);
        EXPECT_EQ(b->text("Form5", "nApply"), QStringLiteral("申请完成"));
        EXPECT_EQ(b->text("Form5", "nComplete"), QStringLiteral("领取任务"));
        EXPECT_TRUE(b->show("Form5", "nComplete").value("enabled").toBool());
        EXPECT_EQ(b->rows("Form5", "TaskGurid").value(0).value(tRead), kReadTime);
        // The same open task is neutral in A's window and coloured here, because B is one of its
        // candidates.
        EXPECT_EQ(b->rowColours("Form5", "TaskGurid").value(0), kOpenColour);

        EXPECT_EQ(view->onlyTask(kProjectId).value(tRead), kReadTime);
        // The notice concerns nobody, so the board line below has "--" directly after the label
        // for the concerned members.
        expectLastNotice(numbered(QStringLiteral(" 下派发任务已被Avrilna查阅")), kCandidate.display, "",
                         at("09:05"));
        // No reminder is asked for in between: the board of the member who acted already shows the
        // notice.
        EXPECT_EQ(b->topNotice(),
                  boardLine(numbered(QStringLiteral(" 下派发任务已被Avrilna查阅")), "", at("09:05")));
    }
    {
        SCOPED_TRACE("B claims the task");
        both("09:06");
        // The "yes" answers the question the click raises; the box is recorded as well, so its
        // wording can be checked.
        const QList<Box> shown = boxes(b->click("Form5", "nComplete", {"yes"}));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("领取任务！"));
        EXPECT_EQ(shown[0].text, QStringLiteral("是否领取该任务,若非预定执行人，请告知执行人。"));

        const QStringList task = view->onlyTask(kProjectId);
        // A claim fills in the performer and nothing else: the flag stays "0" and the note empty.
        EXPECT_EQ(task.value(tPerformer), kCandidate.display);
        EXPECT_EQ(task.value(tFlag), QStringLiteral("0"));
        EXPECT_EQ(task.value(tNote), QString());
        expectLastNotice(numbered(QStringLiteral(" 下的派发任务已被人领取！")), kCandidate.display,
                         kCreator.display, at("09:06"));
        EXPECT_EQ(b->rows("Form5", "TaskGurid").value(0).value(tPerformer), kCandidate.display);
        // The claimed task now counts, so the reminder goes from (1, 0) to (1, 1).
        EXPECT_EQ(b->remind(), reminder(1, 1));
        // The claim concerns the dispatcher: red on A's board at A's next reminder.
        a->remind();
        EXPECT_EQ(a->topNotice(), boardLine(numbered(QStringLiteral(" 下的派发任务已被人领取！")),
                                            kCreator.display, at("09:06")));
        EXPECT_EQ(a->topNoticeColour(), kRed);
        // Gives the main window back to B, who applies from there in the next step.
        b->close("Form5");
        EXPECT_TRUE(b->show("Form1").value("enabled").toBool());
    }
    // Taken before the block because taking a task is what stamped and announced the first
    // reading; the block shows that taking it again adds no notice.
    const int noticesBeforeApplying = int(view->notices().size());
    {
        SCOPED_TRACE("B applies for completion from the main window with a two-line note");
        both("09:07");
        b->page("Form1", "TaskTab");
        // The task is listed here now that B is its performer; the list was empty while B was only
        // a candidate.
        ASSERT_EQ(b->rows("Form1", "TaskGurid").size(), 1);
        b->takeTask("Form1", kTaskTitle);
        EXPECT_EQ(b->text("Form1", "nApply"), QStringLiteral("申请完成"));
        EXPECT_EQ(b->text("Form1", "TaskPerformer"), kCandidate.display);
        EXPECT_EQ(b->text("Form1", "TaskReadTime"), kReadTime);
        EXPECT_EQ(view->notices().size(), noticesBeforeApplying);  // a second reading stores nothing

        // The lines are joined with \n for typing and split again by noteLines when the stored
        // note is compared.
        b->type("Form1", "TaskList", kFirstNote.join('\n'));
        const QList<Box> shown = boxes(b->click("Form1", "nApply"));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("申请完成任务！"));
        EXPECT_EQ(shown[0].text, QStringLiteral("已将任务完成申请提交至韩薇娜,请等待审核结果."));

        const QStringList task = view->onlyTask(kProjectId);
        // The flag "1" means applied for: the task waits for the dispatcher, and its row changes
        // to the applied colour.
        EXPECT_EQ(task.value(tFlag), QStringLiteral("1"));
        EXPECT_EQ(noteLines(task.value(tNote)), kFirstNote);
        EXPECT_EQ(task.value(tPerformer), kCandidate.display);
        expectLastNotice(numbered(QStringLiteral(" 下的派发任务已申请完成任务，请相关派发人查看！")),
                         kCandidate.display, kCandidate.display, at("09:07"));
        EXPECT_EQ(b->rows("Form1", "TaskGurid").value(0).value(tFlag), QStringLiteral("1"));
        EXPECT_EQ(b->rowColours("Form1", "TaskGurid").value(0), kAppliedColour);
    }
    {
        SCOPED_TRACE("A takes the applied task and sends it back");
        both("09:08");
        // A's detail window has been open since the dispatch. It is closed so that the main window
        // can be used and the project opened again with the current rows.
        a->close("Form5");
        a->remind();
        EXPECT_EQ(a->topNotice(),
                  boardLine(numbered(QStringLiteral(" 下的派发任务已申请完成任务，请相关派发人查看！")),
                            kCandidate.display, at("09:07")));
        a->openProjectTasks(kProjectId);
        a->takeTask("Form5", kTaskTitle);
        // The buttons change their meaning with the member and the flag: for the dispatcher of an
        // applied task nApply sends it back and nComplete approves it, while for B they applied
        // and claimed.
        EXPECT_EQ(a->text("Form5", "nApply"), QStringLiteral("重新完成"));
        EXPECT_EQ(a->text("Form5", "nComplete"), QStringLiteral("同意完成"));
        EXPECT_EQ(a->lines("Form5", "TaskList"), kFirstNote);
        EXPECT_EQ(a->text("Form5", "TaskPerformer"), kCandidate.display);
        EXPECT_EQ(a->rowColours("Form5", "TaskGurid").value(0), kDetailNeutral);

        // Typing replaces the old text, so B's two lines are typed again with the request added as
        // a third.
        a->type("Form5", "TaskList", kSentBackNote.join('\n'));
        const QList<Box> shown = boxes(a->click("Form5", "nApply", {"yes"}));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("驳回重新完成任务！"));
        EXPECT_EQ(shown[0].text,
                  QStringLiteral("是否要求任务执行人重新完成该任务，请确保已将原因告知执行人。"));
        const QStringList task = view->onlyTask(kProjectId);
        // Sending back returns the flag from "1" to "0" but keeps the performer, so B can apply
        // again without a second claim.
        EXPECT_EQ(task.value(tFlag), QStringLiteral("0"));
        EXPECT_EQ(noteLines(task.value(tNote)), kSentBackNote);
        EXPECT_EQ(task.value(tPerformer), kCandidate.display);
        const QString sentBack =
            numbered(QStringLiteral(" 下的派发任务已由派发人驳回重新完成，请相关执行人重新完成！"));
        expectLastNotice(sentBack, kCreator.display, kCandidate.display, at("09:08"));

        // The project cannot be completed while its task is open.
        a->page("Form5", "ProSheet");
        // Refused with a single message and no question, so no answer is given; the project's flag
        // must still be "No" afterwards.
        const QList<Box> refused = boxes(a->click("Form5", "mComplete"));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused[0].title, QStringLiteral("完成项目/任务"));
        EXPECT_EQ(refused[0].text,
                  QStringLiteral("存在未完成的派发任务，请双击派发任务显示状态条以查看详细信息！"));
        EXPECT_EQ(view->project(kProjectId).value(pFlag), QStringLiteral("No"));

        // The task is open again and still B's, so it counts as before the application.
        EXPECT_EQ(b->remind(), reminder(1, 1));
        EXPECT_EQ(b->topNotice(), boardLine(sentBack, kCandidate.display, at("09:08")));
        EXPECT_EQ(b->topNoticeColour(), kRed);
    }
    {
        SCOPED_TRACE("B applies again, from the detail window");
        both("09:09");
        b->openProjectTasks(kProjectId);
        b->takeTask("Form5", kTaskTitle);
        EXPECT_EQ(b->text("Form5", "nApply"), QStringLiteral("申请完成"));
        EXPECT_EQ(b->lines("Form5", "TaskList"), kSentBackNote);
        // Replaces all three lines of the returned note; the stored note is then the second one
        // alone.
        b->type("Form5", "TaskList", kSecondNote.join('\n'));
        const QList<Box> shown = boxes(b->click("Form5", "nApply"));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, QStringLiteral("已将任务完成申请提交至韩薇娜,请等待审核结果."));
        const QStringList task = view->onlyTask(kProjectId);
        EXPECT_EQ(task.value(tFlag), QStringLiteral("1"));
        EXPECT_EQ(noteLines(task.value(tNote)), kSecondNote);
        b->close("Form5");
    }
    {
        SCOPED_TRACE("A approves: the note stays the one taken with the task");
        both("09:10");
        // The window still shows the task as it was sent back. Opening the project again takes it
        // with B's new application and second note.
        a->close("Form5");
        a->openProjectTasks(kProjectId);
        a->takeTask("Form5", kTaskTitle);
        EXPECT_EQ(a->text("Form5", "nComplete"), QStringLiteral("同意完成"));
        // Typed to show that approving does not save the note field: the stored note below must
        // still be kSecondNote.
        a->type("Form5", "TaskList", QStringLiteral("这一行不会被保存"));
        const QList<Box> shown = boxes(a->click("Form5", "nComplete", {"yes"}));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("同意完成任务"));
        EXPECT_EQ(shown[0].text, QStringLiteral("是否同意执行人完成该任务？"));

        const QStringList task = view->onlyTask(kProjectId);
        // The last of the three states: "0" open, "1" applied for, "2" approved.
        EXPECT_EQ(task.value(tFlag), QStringLiteral("2"));
        EXPECT_EQ(noteLines(task.value(tNote)), kSecondNote);
        const QString approved = numbered(QStringLiteral(" 下的派发任务已完成！"));
        // A is both the sender and the member concerned, which is why the line is red on A's own
        // board.
        expectLastNotice(approved, kCreator.display, kCreator.display, at("09:10"));
        EXPECT_EQ(a->topNotice(), boardLine(approved, kCreator.display, at("09:10")));
        EXPECT_EQ(a->topNoticeColour(), kRed);
        EXPECT_EQ(a->rows("Form5", "TaskGurid").value(0).value(tFlag), QStringLiteral("2"));
        // The approver's own window shows the task completed, as B's will.
        for (const char* button : {"nApply", "nComplete"}) {
            EXPECT_EQ(a->text("Form5", button), QStringLiteral("已完成任务")) << button;
            EXPECT_FALSE(a->show("Form5", button).value("enabled").toBool()) << button;
        }

        // The progress sheet: the task against the roster, done in Avrilna's column (2) only.
        a->page("Form5", "ProgressSheet");
        // One list for each row of the string grid: the first carries the members' names as
        // headings, the second belongs to the task.
        QList<QStringList> cells;
        for (const QJsonValue& row : a->show("Form5", "ProgressGrid").value("cells").toArray())
            cells << strings(row);
        ASSERT_GE(cells.size(), 2);
        EXPECT_EQ(cells[0].value(2), QStringLiteral("Avrilna"));
        EXPECT_TRUE(cells[1].value(0).startsWith(kTaskTitle)) << cells[1].value(0).toStdString();
        // mid(1) drops the task's title, so entry 1 here is column 2 of the grid, the one headed
        // Avrilna; all other members' cells must be empty.
        EXPECT_EQ(cells[1].mid(1),
                  (QStringList{"", QStringLiteral("已完成"), "", "", "", "", "", "", "", "", ""}));
    }
    {
        SCOPED_TRACE("A, the creator, completes the project");
        both("09:11");
        a->page("Form5", "ProSheet");
        EXPECT_TRUE(a->show("Form5", "mComplete").value("enabled").toBool());
        // This box is answered with "ok", not with "yes" as in the task questions. Its text breaks
        // lines with \r, which the expected text has to repeat.
        const QList<Box> shown = boxes(a->click("Form5", "mComplete", {"ok"}));
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("项目完成"));
        EXPECT_EQ(shown[0].text, numbered(QStringLiteral("\r项目内容:") + kProjectContent +
                                          QStringLiteral("\r确认该项目提交完成？")));

        EXPECT_EQ(view->project(kProjectId).value(pFlag), QStringLiteral("Yes"));
        const QString completed = numbered(QStringLiteral(" 已成功完成！"));
        // Concerns all performers, and both A and B are among them, so the line is red on both
        // boards.
        expectLastNotice(completed, kCreator.display, performers, at("09:11"));
        EXPECT_EQ(a->topNotice(), boardLine(completed, performers, at("09:11")));
        EXPECT_EQ(a->topNoticeColour(), kRed);
        a->close("Form5");
        const QList<QStringList> projects = a->rows("Form1", "ProGrid");
        ASSERT_EQ(projects.size(), 1);
        EXPECT_EQ(projects[0].value(pFlag), QStringLiteral("Yes"));
        EXPECT_EQ(a->rowColours("Form1", "ProGrid").value(0), kAppliedColour);
        EXPECT_EQ(a->rowColours("Form1", "TaskGurid").value(0), kMainNeutral);

        // Both counts drop to zero: the project's flag is "Yes" and the task's is "2", so neither
        // is unfinished.
        EXPECT_EQ(b->remind(), reminder(0, 0));
        EXPECT_EQ(b->topNotice(), boardLine(completed, performers, at("09:11")));
        EXPECT_EQ(b->topNoticeColour(), kRed);
        // B's windows show the approved task once B looks again (clients learn of changes by
        // reloading): the completed project is found by the search, its task drawn as approved.
        b->page("Form1", "ProTab");
        b->type("Form1", "Edit1", QStringLiteral("Avrilna，"));
        b->click("Form1", "nSelect");
        b->openProjectTasks(kProjectId);
        // The approved colour appears for B, the performer; in A's grids the same task stays
        // neutral.
        EXPECT_EQ(b->rowColours("Form5", "TaskGurid").value(0), kApprovedColour);
        b->takeTask("Form5", kTaskTitle);
        EXPECT_EQ(b->text("Form5", "nApply"), QStringLiteral("已完成任务"));
        EXPECT_FALSE(b->show("Form5", "nApply").value("enabled").toBool());
        EXPECT_FALSE(b->show("Form5", "nComplete").value("enabled").toBool());
        // The project number had the open colour when A first opened the project and has the
        // completed one now.
        EXPECT_EQ(b->show("Form5", "ProId").value("colour").toString(), kAppliedColour);
    }
    // Each client is asked to end and must return exit code 0. A failed ASSERT above leaves the
    // test before this point, and TearDown then disposes of the clients.
    EXPECT_EQ(a->process().quit(), 0);
    EXPECT_EQ(b->process().quit(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Created before the tests so that the Qt classes used here have an application object. The
    // core variety is enough, since the windows live in the client processes.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code: 0 when all tests passed, 1 otherwise.
    return RUN_ALL_TESTS();
}
