// The task panes of the main window and the detail window against a real kivserver: column titles and
// widths, row colours, taking a task (button modes, the read-time stamp, the completion note line by
// line) and the workflow actions with their boxes, notices, reloads and failure paths.

#include <QtTest>

#include "Clock.h"
#include "RichEdit.h"
#include "Startup.h"
#include "TaskPane.h"
#include "test_task_support.h"

using namespace tasktest;
using kiv::toolkit::MsgIcon;

namespace {

// Expected text of the refusal box in applyForCompletion, compared in full there, so a change of
// wording in the pane has to be made here as well.
const QString kNoteMissing = QStringLiteral("请先输入任务完成情况说明后点击申请完成任务！");

// Needed before a test clicks or samples colours in the main window's task grid, because a page
// that is not the current one is hidden. Running the pending events lets the page switch take
// effect before the caller goes on.
void showTaskPage() {
    MainWindow()->mPage->setCurrentWidget(MainWindow()->TaskTab);
    QCoreApplication::processEvents();
}

// The pane's texts after taking a task.
struct PaneView {
    // The field order matters: detailPane fills this struct by position, so moving or inserting a
    // QString here silently shifts texts into the wrong field without a compile error.
    QString id, read, demander, performer, create, due, apply, complete;
    bool applyEnabled, completeEnabled;
};
// Copies the labels and button states at one moment, so later clicks do not change the result. The
// due field comes from the TaskCompleteTime label, while apply and complete hold the captions of
// the two buttons, not times.
PaneView detailPane() {
    return {DetailWindow()->TaskID->text(),         DetailWindow()->TaskReadTime->text(),
            DetailWindow()->TaskDemander->text(),   DetailWindow()->TaskPerformer->text(),
            DetailWindow()->TaskCreateTime->text(), DetailWindow()->TaskCompleteTime->text(),
            DetailWindow()->nApply->text(),         DetailWindow()->nComplete->text(),
            DetailWindow()->nApply->isEnabled(),    DetailWindow()->nComplete->isEnabled()};
}

}  // namespace

class TaskPanesTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    // QtTest calls this before each test function, and before each data row of the data-driven
    // ones, so tasks, notices and the dialog count do not carry over. The fixture has to exist
    // before the login, which takes it as an argument. Tests that need another member call logInAs
    // again on the same fixture.
    void init() {
        fx = new GuiFixture(members());
        logInAs(*fx, GuiFixture::qm47());
        seedProject();
        // A second project, so that firstReadingByACandidate can show that a task of another
        // project stays out of the detail grid.
        seedProject(project(kOtherProjectId));
    }
    // Runs after a failed test as well, since a failing QCOMPARE only returns from the test
    // function. The pointer is reset so that no stale fixture is left between two tests.
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void columnTitlesAndWidths();
    void rowColours();
    void buttonsWaitForATask();
    // QtTest pairs a slot with the one of the same name plus _data: the _data slot fills the
    // table, then the test runs once per row. Renaming one without the other breaks the pairing.
    void takingSetsTheButtonMode_data();
    void takingSetsTheButtonMode();
    void takingFromAnEmptyGrid();
    void firstReadingByACandidate();
    void readingInTheMainWindowMakesThePerformer();
    void noteShownLineByLine_data();
    void noteShownLineByLine();
    void claim();
    void applyForCompletion();
    void sendBackOnlyByTheDispatcher();
    void approvalKeepsTheTakenNote();
    void approvalWhileTheServerIsAwayIsTold();
    void changedMeanwhileShowsTheMessageAndWritesNoNotice_data();
    void changedMeanwhileShowsTheMessageAndWritesNoNotice();
};

// Both windows must present the same ten columns, so one loop checks the main grid filled by
// FormInit and the detail grid filled by openProject.
void TaskPanesTest::columnTitlesAndWidths() {
    seedTask({.content = "任务A", .cc = "Quentin"});
    MainWindow()->FormInit();
    openProject();
    const QStringList titles{"立项编号", "任务内容", "创建人员", "执行人员", "创建时间",
                             "需求时间", "完成状态", "完成情况", "阅看时间", "关联人员"};
    // One width per title, in the same order; column 1, the task content, is 90 wide, which is the
    // value the check at the end expects to come back.
    const QList<int> widths{95, 90, 60, 60, 105, 105, 75, 92, 105, 75};
    for (kiv::toolkit::DataGrid* grid : {MainWindow()->TaskGurid, DetailWindow()->TaskGurid}) {
        QCOMPARE(grid->ColumnCount(), 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(grid->columnTitle(i), titles[i]);
            QCOMPARE(grid->columnWidth(i), widths[i]);
            // The mask keeps only the horizontal centre bit, so a title that also carries a
            // vertical alignment flag still passes.
            QCOMPARE(grid->model()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).value<int>() &
                         Qt::AlignHCenter,
                     int(Qt::AlignHCenter));
        }
    }
    // A widened column returns to its width with the next packet.
    DetailWindow()->TaskGurid->setColumnWidth(1, 300);
    // Loading the pane again sets the widths anew: column 1 goes from 300 back to 90, so a width
    // dragged by the user lasts only until the next load.
    DetailWindow()->Forminit();
    QCOMPARE(DetailWindow()->TaskGurid->columnWidth(1), 90);
}

// Pins the colour for each state of a task as seen by Quentin. The completion flag wins over the
// due date: the task with flag 1 is due in 2020 and would be red if the date were looked at first.
// Among the open tasks, the one due on 2024-03-14 at 18:00 is orange, while those due the day
// before or at 00:00 of that day are red.
void TaskPanesTest::rowColours() {
    seedTask({.content = "今天到期", .cc = "Quentin|Avrilna", .due = "2024-03-14 18:00:00"});
    seedTask({.content = "昨天到期", .cc = "Quentin", .due = "2024-03-13 18:00:00"});
    seedTask({.content = "零点到期", .cc = "Quentin", .due = "2024-03-14 00:00:00"});
    seedTask({.content = "已申请", .cc = "Quentin", .flag = "1", .due = "2020-01-01 00:00:00"});
    seedTask({.content = "已完成", .cc = "Quentin", .flag = "2"});
    seedTask({.content = "别人的", .cc = "Avrilna"});
    MainWindow()->FormInit();
    showTaskPage();

    struct Expect {
        const char* content;
        QColor colour;
    };
    // Written for the main window, where another member's task is 250, 250, 250. The detail window
    // uses pure white for it, so this table cannot be reused for that grid.
    const Expect main[] = {{"今天到期", {200, 100, 50}}, {"昨天到期", {255, 50, 50}},
                           {"零点到期", {255, 50, 50}},  {"已申请", {100, 200, 50}},
                           {"已完成", {50, 100, 200}},   {"别人的", {250, 250, 250}}};
    kiv::toolkit::DataGrid* grid = MainWindow()->TaskGurid;
    QCOMPARE(grid->RowCount(), 6);
    for (const Expect& e : main) {
        // Rows are looked up by their content, so the test does not depend on the order in which
        // the grid lists the tasks.
        const int row = gridRow(grid, e.content);
        // Two separate checks: the colour the pane works out for the row, and the colour that
        // really appears in the painted grid. The second one catches a delegate or style that
        // paints over the right answer.
        QCOMPARE(MainWindow()->taskPane()->rowColour(row), e.colour);
        QCOMPARE(paintedRowColour(grid, row), e.colour);
    }
    // The current (selected) row is painted in its own colour too.
    const int current = gridRow(grid, "已申请");
    // Making the row current would normally bring the selection highlight; the green 100, 200, 50
    // of an applied task has to survive it.
    grid->setCurrentRow(current);
    QCOMPARE(paintedRowColour(grid, current), QColor(100, 200, 50));

    // From 00:00 the next day the task due at 18:00 is overdue, with no reload.
    GuiFixture::fixClock(QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    // Only the clock has moved since the last check, from orange to red, so the colour has to be
    // worked out from the current time at painting and not kept from the load.
    QCOMPARE(paintedRowColour(grid, gridRow(grid, "今天到期")), QColor(255, 50, 50));
    // The clock goes back before the detail window is opened; otherwise the last check of this
    // test would find the task due at 18:00 red instead of orange.
    GuiFixture::fixClock(kNow);

    // In the detail window another member's task is white.
    openProject();
    QCOMPARE(paintedRowColour(DetailWindow()->TaskGurid, gridRow(DetailWindow()->TaskGurid, "别人的")),
             QColor(255, 255, 255));
    QCOMPARE(paintedRowColour(DetailWindow()->TaskGurid, gridRow(DetailWindow()->TaskGurid, "今天到期")),
             QColor(200, 100, 50));
}

// Before a task is taken the captions are the initial ones and the buttons are off. This differs
// from takingFromAnEmptyGrid, where a double click without a row switches both captions to the
// completed ones.
void TaskPanesTest::buttonsWaitForATask() {
    seedTask({.content = "任务A"});
    openProject();
    QCOMPARE(DetailWindow()->nApply->text(), QString("申请完成"));
    QCOMPARE(DetailWindow()->nComplete->text(), QString("同意完成"));
    QVERIFY(!DetailWindow()->nApply->isEnabled());
    QVERIFY(!DetailWindow()->nComplete->isEnabled());
    QVERIFY(!MainWindow()->nApply->isEnabled());
    QVERIFY(!MainWindow()->nUpdata->isEnabled());
    // The direct calls go round the disabled state of the buttons, so the handlers themselves have
    // to notice that no task is taken. No question and no notice may result.
    DetailWindow()->nApplyClick();  // even called directly it acts on nothing
    DetailWindow()->nCompleteClick();
    QCOMPARE(dialogCount(), 0);
    QVERIFY(noticeTexts().isEmpty());
}

// Maps the stored completion flag to the two captions. Only 0 and 1 leave the buttons usable, and
// each gives a different pair of actions: claim or apply for 0, send back or approve for 1.
void TaskPanesTest::takingSetsTheButtonMode_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("apply");
    QTest::addColumn<QString>("complete");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("open") << "0"
                          << "申请完成"
                          << "领取任务" << true;
    QTest::newRow("applied") << "1"
                             << "重新完成"
                             << "同意完成" << true;
    QTest::newRow("approved") << "2"
                              << "已完成任务"
                              << "已完成任务" << false;
    // An empty or unknown flag falls into the completed mode, so a record with an unexpected state
    // offers no action instead of being treated as open.
    QTest::newRow("empty flag") << ""
                                << "已完成任务"
                                << "已完成任务" << false;
    QTest::newRow("unknown flag") << "9"
                                  << "已完成任务"
                                  << "已完成任务" << false;
}

void TaskPanesTest::takingSetsTheButtonMode() {
    QFETCH(QString, flag);
    // Quentin is not a candidate: taking the task stores nothing.
    seedTask({.content = "模式", .flag = flag, .performer = "Avrilna", .readTime = ""});
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "模式");
    // The snapshot is taken straight after the double click, so the checks below all look at the
    // same state of the pane.
    const PaneView pane = detailPane();
    // QTEST compares with the named column of the current data row, which is why the expected
    // values need no QFETCH of their own.
    QTEST(pane.apply, "apply");
    QTEST(pane.complete, "complete");
    QTEST(pane.applyEnabled, "enabled");
    QTEST(pane.completeEnabled, "enabled");
    // The TaskID label shows the project number; several tasks of one project therefore share it
    // and are told apart by content and dispatcher.
    QCOMPARE(pane.id, kProjectId);
    QCOMPARE(pane.demander, QString("Quentin"));
    QCOMPARE(pane.performer, QString("Avrilna"));
    QCOMPARE(pane.create, QString("2024-03-10 09:00:00"));
    QCOMPARE(pane.due, QString("2024-03-20 18:00:00"));
    QCOMPARE(pane.read, QString());
    QCOMPARE(DetailWindow()->TaskContent->Lines(), QStringList{"模式"});
    // Taking a task with an empty read time is what could trigger the stamp. Quentin is not a
    // candidate here, so the label, the stored row and the notices all have to stay empty.
    QCOMPARE(taskRow("模式").value(cRead), QString());
    QVERIFY(noticeTexts().isEmpty());
}

// A double click in a grid without rows must leave an empty record and disabled buttons in the
// detail window and must not raise an error box in either window.
void TaskPanesTest::takingFromAnEmptyGrid() {
    openProject();  // no tasks
    QCOMPARE(DetailWindow()->TaskGurid->RowCount(), 0);
    doubleClickTask(DetailWindow()->TaskGurid, QString());
    QCOMPARE(DetailWindow()->mTaskInf.TaskId, QString());
    QCOMPARE(DetailWindow()->TaskID->text(), QString());
    QCOMPARE(DetailWindow()->nApply->text(), QString("已完成任务"));
    QVERIFY(!DetailWindow()->nApply->isEnabled());
    QVERIFY(!DetailWindow()->nComplete->isEnabled());

    MainWindow()->FormInit();
    showTaskPage();
    doubleClickTask(MainWindow()->TaskGurid, QString());
    QVERIFY(!MainWindow()->nUpdata->isEnabled());
    QVERIFY(!anyErrorBox());
}

// Three members open the same task in turn: the dispatcher, who leaves no trace; Avrilna, the
// first candidate, whose reading is stamped and announced; and Bostrel, also a candidate, who
// comes too late to change the stamp.
void TaskPanesTest::firstReadingByACandidate() {
    seedTask({.content = "待阅", .cc = "Avrilna|Bostrel"});
    // Avrilna is a candidate for this task too, so the row count of 1 checked below shows that the
    // reload after the stamp still filters by project and not by member.
    seedTask({.content = "另一项目", .cc = "Avrilna", .projectId = kOtherProjectId});

    // The dispatcher is no candidate: nothing is stored.
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "待阅");
    QCOMPARE(DetailWindow()->TaskReadTime->text(), QString());
    QCOMPARE(taskRow("待阅").value(cRead), QString());

    logInAs(*fx, GuiFixture::avrilna());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "待阅");
    // The stamp is the fixed time, two hyphens and the reader's name. The same string must then be
    // found in the label, in the record held by the window, in the stored row and in the reloaded
    // grid.
    const QString read = kNowText + "--Avrilna";
    QCOMPARE(DetailWindow()->TaskReadTime->text(), read);
    QCOMPARE(DetailWindow()->mTaskInf.TaskReadTime, read);
    QCOMPARE(taskRow("待阅").value(cRead), read);
    // The detail window keeps the row's performer; the grid is reloaded with the project's tasks only.
    QCOMPARE(DetailWindow()->TaskPerformer->text(), QString());
    QCOMPARE(DetailWindow()->TaskGurid->RowCount(), 1);
    QCOMPARE(DetailWindow()->TaskGurid->cellText(gridRow(DetailWindow()->TaskGurid, "待阅"), cRead), read);
    const QList<StoredNotice> sent = notices();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].content, "项目编号:" + kProjectId + " 下派发任务已被Avrilna查阅");
    QCOMPARE(sent[0].sender, QString("Avrilna"));
    // The notice carries the performer of the row as it stands. Nobody has claimed the task, so
    // the field is empty, unlike in the main window, where the reader is put in as performer.
    QCOMPARE(sent[0].performer, QString());
    QVERIFY(MainWindow()->NoticeEdit->Text().contains("下派发任务已被Avrilna查阅"));

    // A later reading stores nothing.
    logInAs(*fx, GuiFixture::bostrel());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "待阅");
    QCOMPARE(DetailWindow()->TaskReadTime->text(), read);
    // Still the one notice from Avrilna's reading: a read time that is already filled stops both
    // the second stamp and the second announcement.
    QCOMPARE(notices().size(), 1);
}

// Follows a task through the main window, where a first reading also puts the reader in as
// performer. That holds for the label, the record in memory and the notice, but reaches the stored
// row only with the application at the end.
void TaskPanesTest::readingInTheMainWindowMakesThePerformer() {
    // Quentin dispatched the task and listed himself among the candidates.
    seedTask({.content = "自派", .cc = "Quentin|Avrilna", .note = "旧说明"});
    MainWindow()->FormInit();
    showTaskPage();
    doubleClickTask(MainWindow()->TaskGurid, "自派");
    QCOMPARE(MainWindow()->TaskReadTime->text(), kNowText + "--Quentin");
    QCOMPARE(MainWindow()->TaskPerformer->text(), QString("Quentin"));
    QCOMPARE(MainWindow()->mTaskInf.TaskPerformer, QString("Quentin"));
    QVERIFY(MainWindow()->nUpdata->isEnabled());
    // With value(0) a missing notice gives an empty one, so the test fails on the comparison
    // instead of running off the end of the list.
    QCOMPARE(notices().value(0).performer, QString("Quentin"));
    // The stamp stores only the read time.
    QCOMPARE(taskRow("自派").value(cPerformer), QString());

    // Claiming finds the record's performer: the label shows it and nothing else happens.
    const int before = dialogCount();
    QTest::mouseClick(MainWindow()->nComplete, Qt::LeftButton);
    QCOMPARE(MainWindow()->TaskPerformer->text(), QString("Quentin"));
    QCOMPARE(dialogsSince(before).size(), 0);
    QCOMPARE(notices().size(), 1);

    // Applying stores the reader as the performer.
    MainWindow()->TaskList->setText("完成了");
    // The write takes the performer from the record in memory, so the column that was empty a few
    // lines above now holds Quentin, and the typed text replaces the old note.
    QTest::mouseClick(MainWindow()->nApply, Qt::LeftButton);
    const QStringList row = taskRow("自派");
    QCOMPARE(row.value(cFlag), QString("1"));
    QCOMPARE(row.value(cPerformer), QString("Quentin"));
    QCOMPARE(row.value(cNote), QString("完成了"));
    // Every action reloads the main window, which takes the re-edit away until a task is taken again.
    QVERIFY(!MainWindow()->nUpdata->isEnabled());
}

// Each row gives a stored note and the lines the box must show. Line breaks and bars both separate
// lines, and empty pieces are dropped.
void TaskPanesTest::noteShownLineByLine_data() {
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("two lines with an empty one between")
        << "第一行\r\n\r\n第二行" << QStringList{"第一行", "第二行"};
    QTest::newRow("two words joined by a bar") << "安装|调试" << QStringList{"安装", "调试"};
    QTest::newRow("a stored caret shows as a space") << "LCD^OK" << QStringList{"LCD OK"};
    // Guards against a splitter that also treats blanks as separators, which would turn this one
    // line into three.
    QTest::newRow("spaces stay inside a line") << "屏 已 装" << QStringList{"屏 已 装"};
    // Quotes protect a bar inside them and are removed themselves, so the seven stored characters
    // become the two lines a|b and c.
    QTest::newRow("quoted bar stays") << "\"a|b\"|c" << QStringList{"a|b", "c"};
}

void TaskPanesTest::noteShownLineByLine() {
    QFETCH(QString, note);
    QFETCH(QStringList, lines);
    // The read time is already filled, so taking the task neither stamps it nor sends a notice,
    // although Quentin is a candidate. The test sees only how the note is shown.
    seedTask({.content = "说明", .cc = "Quentin", .flag = "1", .note = note, .readTime = "已阅"});
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "说明");
    QCOMPARE(DetailWindow()->TaskList->Lines(), lines);
    DetailWindow()->Close();

    MainWindow()->FormInit();
    showTaskPage();
    doubleClickTask(MainWindow()->TaskGurid, "说明");
    QCOMPARE(MainWindow()->TaskList->Lines(), lines);
}

// The claim is declined first and then confirmed on the same taken task, which shows that a No
// leaves the pane ready for another try.
void TaskPanesTest::claim() {
    seedTask({.content = "待领", .cc = "Bostrel", .note = "旧说明", .readTime = "已阅"});
    // Gadrey is not a candidate; in the detail window he may still claim.
    logInAs(*fx, gadrey());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "待领");
    QCOMPARE(DetailWindow()->nComplete->text(), QString("领取任务"));

    GuiFixture::answerNextDialog(MsgButton::No);
    // The count is remembered before each click, so that dialogsSince returns just the boxes which
    // that click opened.
    int before = dialogCount();
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(taskRow("待领").value(cPerformer), QString());

    GuiFixture::answerNextDialog(MsgButton::Yes);
    before = dialogCount();
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    const QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("领取任务！"));
    QCOMPARE(shown[0].text, QString("是否领取该任务,若非预定执行人，请告知执行人。"));
    QCOMPARE(shown[0].icon, MsgIcon::Information);
    QCOMPARE(shown[0].buttons, MsgButton::Yes | MsgButton::No);

    const QStringList row = taskRow("待领");
    QCOMPARE(row.value(cPerformer), QString("Gadrey"));
    // Claiming empties the stored note, yet the record held by the window keeps the old text. The
    // two differ on purpose of this check until the task is taken again.
    QCOMPARE(row.value(cNote), QString());
    QCOMPARE(row.value(cFlag), QString("0"));
    QCOMPARE(DetailWindow()->mTaskInf.TaskList, QString("旧说明"));
    const QList<StoredNotice> sent = notices();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].content, "项目编号:" + kProjectId + " 下的派发任务已被人领取！");
    // The performer field of this notice holds Quentin, the dispatcher, not Gadrey, who has just
    // claimed the task.
    QCOMPARE(sent[0].performer, QString("Quentin"));
    // Both windows were reloaded: the claimer's main list now holds the task.
    QCOMPARE(gridRow(MainWindow()->TaskGurid, "待领") >= 0, true);
    QCOMPARE(DetailWindow()->TaskGurid->cellText(gridRow(DetailWindow()->TaskGurid, "待领"), cPerformer),
             QString("Gadrey"));
    // The captions keep the mode of the task as taken.
    QCOMPARE(DetailWindow()->nComplete->text(), QString("领取任务"));
}

void TaskPanesTest::applyForCompletion() {
    seedTask({.content = "做完", .cc = "Avrilna", .performer = "Avrilna", .readTime = "已阅"});
    logInAs(*fx, GuiFixture::avrilna());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "做完");

    // An empty note box is refused.
    DetailWindow()->TaskList->setText("  \r\n ");
    // The box holds only blanks and a line break at this point. That counts as empty, so the click
    // must end in the refusal and leave the flag at 0.
    int before = dialogCount();
    QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(dialogsSince(before)[0].title, QString("申请完成任务！"));
    QCOMPARE(dialogsSince(before)[0].text, kNoteMissing);
    QCOMPARE(taskRow("做完").value(cFlag), QString("0"));

    DetailWindow()->TaskList->setText("屏幕已安装\r\n已调试");
    before = dialogCount();
    QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
    // A failure prints the texts of the error boxes, which says more than the mismatch in the
    // number of boxes that would follow.
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(dialogsSince(before)[0].title, QString("申请完成任务！"));
    QCOMPARE(dialogsSince(before)[0].text, QString("已将任务完成申请提交至Quentin,请等待审核结果."));
    QCOMPARE(dialogsSince(before)[0].buttons, MsgButton::Ok);

    const QStringList row = taskRow("做完");
    QCOMPARE(row.value(cFlag), QString("1"));
    // The note is stored with the line break as typed; splitting into lines happens only when the
    // note is shown, as noteShownLineByLine checks.
    QCOMPARE(row.value(cNote), QString("屏幕已安装\r\n已调试"));
    QCOMPARE(row.value(cPerformer), QString("Avrilna"));
    QCOMPARE(noticeTexts(),
             QStringList{"项目编号:" + kProjectId + " 下的派发任务已申请完成任务，请相关派发人查看！"});
    QCOMPARE(notices()[0].performer, QString("Avrilna"));
    QCOMPARE(DetailWindow()->TaskGurid->cellText(gridRow(DetailWindow()->TaskGurid, "做完"), cFlag),
             QString("1"));
    QCOMPARE(MainWindow()->TaskGurid->cellText(gridRow(MainWindow()->TaskGurid, "做完"), cFlag),
             QString("1"));
    // The buttons follow the task as stored now: applied for.
    QCOMPARE(DetailWindow()->nApply->text(), QString("重新完成"));
    QCOMPARE(DetailWindow()->nComplete->text(), QString("同意完成"));
}

// The same button is pressed by two members while the flag is 1. For the performer it does nothing
// at all, not even a box; for the dispatcher it asks and then sets the flag back to 0.
void TaskPanesTest::sendBackOnlyByTheDispatcher() {
    seedTask({.content = "驳回",
              .cc = "Avrilna",
              .flag = "1",
              .performer = "Avrilna",
              .note = "做好了",
              .readTime = "已阅"});
    logInAs(*fx, GuiFixture::avrilna());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "驳回");
    QCOMPARE(DetailWindow()->nApply->text(), QString("重新完成"));
    QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
    QCOMPARE(dialogCount(), 0);
    QCOMPARE(taskRow("驳回").value(cFlag), QString("1"));

    logInAs(*fx, GuiFixture::qm47());
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "驳回");
    DetailWindow()->TaskList->setText("尺寸不对，请重做");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    QTest::mouseClick(DetailWindow()->nApply, Qt::LeftButton);
    // Counting from 0 covers the whole test: the performer's click opened no box, so the single
    // one found here belongs to the dispatcher.
    const QList<DialogRecord> shown = dialogsSince(0);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("驳回重新完成任务！"));
    QCOMPARE(shown[0].text, QString("是否要求任务执行人重新完成该任务，请确保已将原因告知执行人。"));
    QCOMPARE(shown[0].buttons, MsgButton::Yes | MsgButton::No);
    const QStringList row = taskRow("驳回");
    QCOMPARE(row.value(cFlag), QString("0"));
    // The text in the box replaces the performer's note, so the reason for the send-back travels
    // with the task. Approval behaves differently and ignores the box.
    QCOMPARE(row.value(cNote), QString("尺寸不对，请重做"));
    QCOMPARE(noticeTexts(), QStringList{"项目编号:" + kProjectId +
                                        " 下的派发任务已由派发人驳回重新完成，请相关执行人重新完成！"});
    QCOMPARE(notices()[0].performer, QString("Avrilna"));
}

void TaskPanesTest::approvalKeepsTheTakenNote() {
    seedTask({.content = "审批",
              .cc = "Avrilna",
              .flag = "1",
              .performer = "Avrilna",
              .note = "全部完成",
              .readTime = "已阅"});
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "审批");
    QCOMPARE(DetailWindow()->nComplete->text(), QString("同意完成"));
    // Text typed here must not reach the database: approval writes the note of the record as it
    // was taken, so the performer's own account survives.
    DetailWindow()->TaskList->setText("审批人随手写的");
    GuiFixture::answerNextDialog(MsgButton::Yes);
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    const QList<DialogRecord> shown = dialogsSince(0);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("同意完成任务"));
    QCOMPARE(shown[0].text, QString("是否同意执行人完成该任务？"));
    const QStringList row = taskRow("审批");
    QCOMPARE(row.value(cFlag), QString("2"));
    QCOMPARE(row.value(cNote), QString("全部完成"));
    QCOMPARE(row.value(cPerformer), QString("Avrilna"));
    QCOMPARE(noticeTexts(), QStringList{"项目编号:" + kProjectId + " 下的派发任务已完成！"});
    QCOMPARE(notices()[0].performer, QString("Quentin"));

    // The approver's own window shows the task completed, as every other window of it does.
    const PaneView pane = detailPane();
    QCOMPARE(pane.apply, QString("已完成任务"));
    QCOMPARE(pane.complete, QString("已完成任务"));
    QVERIFY(!pane.applyEnabled && !pane.completeEnabled);
    QCOMPARE(DetailWindow()->mTaskInf.TaskCompleteFlag, QString("2"));
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    // The count stays at the one question from the approval, because the button is disabled by now
    // and the click has no effect.
    QCOMPARE(dialogCount(), 1);
}

// The server goes away while the approval's question is open: the member is told in Chinese that
// nothing was stored, the buttons stay, and once the server is back the same approval goes through.
void TaskPanesTest::approvalWhileTheServerIsAwayIsTold() {
    seedTask({.content = "审批",
              .cc = "Avrilna",
              .flag = "1",
              .performer = "Avrilna",
              .note = "全部完成",
              .readTime = "已阅"});
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "审批");
    // The server is stopped from inside the answer to the question, so the task has been taken
    // normally and only the write that follows the Yes fails. Other boxes get None, which lets the
    // error box through without stopping the server again.
    DialogSeam::setResponder([this](const DialogRecord& box) {
        if (box.text != QStringLiteral("是否同意执行人完成该任务？")) return MsgButton::None;
        fx->stopServer();
        return MsgButton::Yes;
    });
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    // Removed before the second approval, which asks the same question; left in place, the
    // responder would stop the server once more.
    DialogSeam::setResponder(nullptr);

    const QList<DialogRecord> shown = dialogsSince(0);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[1].title, QString("同意完成任务"));
    QCOMPARE(shown[1].kind, DialogKind::Titled);
    QCOMPARE(shown[1].icon, MsgIcon::Error);
    // The member reads the Chinese text, with a carriage return between the outcome and the cause,
    // while the English error is kept apart in the details.
    QCOMPARE(shown[1].text, QString("操作没有保存，任务状态没有改变。\r无法连接服务器，请检查网络后重试。"));
    QVERIFY2(shown[1].details.contains("Cannot connect to the server"), qPrintable(shown[1].details));
    QCOMPARE(DetailWindow()->nApply->text(), QString("重新完成"));
    QCOMPARE(DetailWindow()->nComplete->text(), QString("同意完成"));
    QVERIFY(DetailWindow()->nComplete->isEnabled());
    QCOMPARE(DetailWindow()->mTaskInf.TaskCompleteFlag, QString("1"));

    fx->startServer();
    // Read only after the restart: the flag is still 1 and there is no notice, so the failed
    // attempt left neither half of the approval behind.
    QCOMPARE(taskRow("审批").value(cFlag), QString("1"));
    QVERIFY(noticeTexts().isEmpty());
    GuiFixture::answerNextDialog(MsgButton::Yes);
    // The task is not taken again first. The record in the window was left as it was by the
    // failure, so the same click is enough to finish the approval.
    QTest::mouseClick(DetailWindow()->nComplete, Qt::LeftButton);
    QCOMPARE(dialogsSince(2).size(), 1);
    QCOMPARE(taskRow("审批").value(cFlag), QString("2"));
    QCOMPARE(noticeTexts(), QStringList{"项目编号:" + kProjectId + " 下的派发任务已完成！"});
    QCOMPARE(DetailWindow()->nComplete->text(), QString("已完成任务"));
}

void TaskPanesTest::changedMeanwhileShowsTheMessageAndWritesNoNotice_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("performer");
    // The object name of the button to press, which the test hands to findChild; it has to match
    // the name in the form exactly.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("meanwhile");  // "delete": the task is removed; "claim": Bostrel takes it
    QTest::newRow("claim of a removed task") << "0"
                                             << ""
                                             << "nComplete"
                                             << "delete";
    QTest::newRow("claim after another claim") << "0"
                                               << ""
                                               << "nComplete"
                                               << "claim";
    QTest::newRow("application of a removed task") << "0"
                                                   << "Avrilna"
                                                   << "nApply"
                                                   << "delete";
    QTest::newRow("send-back of a removed task") << "1"
                                                 << "Avrilna"
                                                 << "nApply"
                                                 << "delete";
    // Here the flag stays 1 and only the performer changes, from Avrilna to Bostrel. The approval
    // must still be refused, so comparing the flag alone would not be enough to detect the change.
    QTest::newRow("approval after another member's write") << "1"
                                                           << "Avrilna"
                                                           << "nComplete"
                                                           << "claim";
}

// Each action is started from a record that no longer matches the database. It must write nothing,
// send no notice, show the message and load the current state.
void TaskPanesTest::changedMeanwhileShowsTheMessageAndWritesNoNotice() {
    QFETCH(QString, flag);
    QFETCH(QString, performer);
    QFETCH(QString, button);
    QFETCH(QString, meanwhile);
    const TaskSeed seed{.content = "已变",
                        .cc = "Avrilna",
                        .flag = flag,
                        .performer = performer,
                        .note = "完成",
                        .readTime = "已阅"};
    seedTask(seed);
    openProject();
    doubleClickTask(DetailWindow()->TaskGurid, "已变");
    DetailWindow()->TaskList->setText("完成");
    // Another member's write behind the pane's back.
    if (meanwhile == "delete") {
        // Project number, content and dispatcher together pick out the task, the same three values
        // that the direct update below uses in its condition.
        QVERIFY(DeleteTask(kProjectId, "已变", "Quentin"));
    } else {
        // Bostrel, in a client of his own.
        fx->server().writeDirectly("update Task Set TaskPerformer='Bostrel' where TaskId='" + kProjectId +
                                   "' and TaskContent='已变' and TaskDemander='Quentin'");
    }
    // Taken after the other member's write, so an equal list at the end means that the button
    // added, changed or removed nothing on top of it.
    const QList<QStringList> rowsBefore = taskRows();
    // Claim, send-back and approval ask first and need this Yes; an application shows no question
    // in applyForCompletion. That is why the checks below look at the last box and not at the
    // number of boxes.
    GuiFixture::answerNextDialog(MsgButton::Yes);
    const int before = dialogCount();
    QTest::mouseClick(DetailWindow()->findChild<QPushButton*>(button), Qt::LeftButton);

    const QList<DialogRecord> shown = dialogsSince(before);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().title, QString("任务已变更"));
    QCOMPARE(shown.last().text, QString("该任务已被其他成员修改，已重新载入。"));
    QCOMPARE(taskRows(), rowsBefore);
    QVERIFY(noticeTexts().isEmpty());
    // Reloaded: a removed task is gone from the grid and the buttons are off; otherwise the task is
    // taken again as stored now.
    if (meanwhile == "delete") {
        QCOMPARE(gridRow(DetailWindow()->TaskGurid, "已变"), -1);
        QVERIFY(!DetailWindow()->nApply->isEnabled());
        QVERIFY(!DetailWindow()->nComplete->isEnabled());
    } else {
        // Both the record and the label must follow the new performer; if only the label did, the
        // next action would again start from the outdated record.
        QCOMPARE(DetailWindow()->mTaskInf.TaskPerformer, QString("Bostrel"));
        QCOMPARE(DetailWindow()->TaskPerformer->text(), QString("Bostrel"));
    }
}

// Supplies main with the application object that the windows need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TaskPanesTest)
#include "test_task_panes.moc"
