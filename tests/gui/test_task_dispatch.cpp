// The dispatch window TForm6 against a real kivserver: its diagram (nodes, presets, arrows), the
// candidate check list, dispatching (twice), saving a re-edit (state and task count kept, the deadline
// only for privileged members), a failed save that must not lose the task, a project completed while
// the window was open, and closing.

#include <QtTest>

#include "Clock.h"
#include "FailureMessages.h"
#include "TaskDiagram.h"
#include "TaskPane.h"
#include "test_task_support.h"

using namespace tasktest;
using kiv::toolkit::DialogKind;

namespace {

QStringList lines(kiv::toolkit::Memo* memo) { return memo->Lines(); }

// Finds a diagram node by its object name, so node(7) is the child named Memo7. The result is null
// when Form6 has no such child, which is why doubleClickNode tests it before use.
kiv::toolkit::Memo* node(int number) {
    return Form6->findChild<kiv::toolkit::Memo*>(QStringLiteral("Memo%1").arg(number));
}

// A failed QVERIFY leaves only this helper, not the test that called it; the failure is recorded,
// but the caller goes on with its next line. The double-click is sent to the viewport because that
// child widget receives the mouse events of a scrolling text control.
void doubleClickNode(int number) {
    kiv::toolkit::Memo* memo = node(number);
    QVERIFY(memo);
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
}

// The dispatch window opened by the detail window's "派发任务" for the open project.
void openDiagram() {
    // Form5 must already show a project, so tests call openProject first. Waiting until Form6 is
    // exposed keeps the mouse events that follow from reaching a window that is not on screen yet.
    QTest::mouseClick(Form5->Button3, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(Form6));
}

// Where the black pixels of a picture lie on average, relative to its centre (x right, y down).
QPointF blackCentroidOffset(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Nearly opaque and dark in all three channels counts as black; transparent background
            // and pale edge pixels are left out so they cannot pull the average towards the
            // centre.
            if (c.alpha() > 200 && c.red() < 60 && c.green() < 60 && c.blue() < 60) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    // Without black pixels the division below would be by zero. The (0, 0) returned instead fails
    // each of the direction checks in arrows(), since they all demand a lean of more than 1 on
    // some axis.
    if (n == 0) return {};
    // Pixel indices start at 0, so a symmetric picture comes out at -0.5, not 0: for width 33 the
    // columns 0 to 32 average 16, and 16 - 16.5 = -0.5. The tolerance of 1 in arrows() leaves room
    // for that.
    return {sx / n - image.width() / 2.0, sy / n - image.height() / 2.0};
}

}  // namespace

class TaskDispatchTest : public QObject {
    Q_OBJECT
    GuiFixture* fx = nullptr;

private slots:
    // The order matters: the fixture comes first because the log-in uses it, and FormInit comes
    // last so that the main window loads after the log-in and the seeding. A test that seeds more
    // for the main window has to call FormInit again.
    void init() {
        fx = new GuiFixture(members());
        logInAs(*fx, GuiFixture::qm47());
        seedProject();
        Form1->FormInit();
    }
    // Qt Test runs this after a failed test too, so the next test does not inherit its fixture.
    void cleanup() {
        delete fx;
        fx = nullptr;
    }

    void diagramLayout();
    void arrows_data();
    void arrows();
    void nodePresets_data();
    void nodePresets();
    void regularTaskNeedsText();
    void candidateSelection();
    void dispatchTwiceStoresOneTask();
    void countThatIsNoNumberStillDispatches();
    void reeditSaveKeepsStateAndCount();
    void reeditFromTheMainWindow();
    void reeditByOrdinaryMemberKeepsDeadline();
    void failedSaveRestoresTheTask();
    void reeditAfterAnotherMembersReedit();
    void reeditBeforeTakingDoesNothing();
    void completedMeanwhileTakesNoTaskAndNoReedit();
    void closingEnablesTheDetailWindow();
    void dispatchWithTheServerDownSaysWhy();
};

// Checks Form6 as it stands before any project is opened: diagram panel showing, form panel
// hidden, fixed positions and captions.
void TaskDispatchTest::diagramLayout() {
    QCOMPARE(Form6->windowTitle(), QString("派发任务"));
    QCOMPARE(Form6->size(), QSize(589, 448));
    QVERIFY(!Form6->Panel1->isHidden());
    QVERIFY(Form6->Panel2->isHidden());
    QCOMPARE(Form6->Panel1->geometry(), QRect(8, 8, 561, 401));
    QCOMPARE(Form6->Panel2->geometry(), QRect(1, 2, 560, 401));

    // Exact position and text are sampled at nodes 1, 12 and 13; the loop below checks the
    // properties all thirteen share.
    QCOMPARE(node(1)->geometry(), QRect(0, 17, 169, 54));
    QCOMPARE(lines(node(1)),
             (QStringList{"业务需求", "了解项目信息，初填评审表", "执行人:Avrilna、Bostrel、Halvina"}));
    QCOMPARE(node(12)->geometry(), QRect(384, 334, 169, 54));
    QCOMPARE(lines(node(12)), (QStringList{"成品交库", "依项目信息及BOM单检测成品", "执行人:Kembrel"}));
    QCOMPARE(node(13)->geometry(), QRect(0, 334, 169, 54));
    // The regular-order node keeps the three-line shape of the others, with its first and last
    // lines empty.
    QCOMPARE(lines(node(13)), (QStringList{"", "常规下单", ""}));
    for (int n = 1; n <= 13; ++n) {
        // The null test comes first in the condition, so a missing node is reported by name
        // instead of crashing the run.
        QVERIFY2(node(n) && node(n)->isReadOnly(), qPrintable(QString("Memo%1").arg(n)));
        QCOMPARE(node(n)->palette().color(QPalette::Base), QColor(192, 220, 192));
    }

    const struct {
        const char* name;
        QRect geometry;
    } form[] = {{"TaskId", {152, 33, 299, 13}},
                {"TaskContent", {152, 63, 299, 56}},
                {"TaskDemander", {152, 140, 299, 21}},
                {"TaskCCList", {152, 195, 299, 21}},
                {"TaskPerformerList", {152, 217, 299, 52}},
                {"TaskCreateTime", {152, 248, 299, 21}},
                {"TaskCompleteTime", {152, 306, 299, 21}},
                {"nBok", {228, 360, 75, 25}}};
    for (const auto& control : form) {
        // The lookup by object name lets one loop cover controls of different types, and the
        // message tells which one is missing or misplaced.
        QWidget* w = Form6->Panel2->findChild<QWidget*>(control.name);
        QVERIFY2(w, control.name);
        QCOMPARE(w->geometry(), control.geometry);
    }
    // The check list has to start hidden because it shares space with the creation time: it spans
    // y 217 to 268, and the picker begins at y 248.
    QVERIFY(Form6->TaskPerformerList->isHidden());
    QCOMPARE(Form6->TaskCreateTime->Format(), QString("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(Form6->nBok->text(), QString("派发"));
}

void TaskDispatchTest::arrows_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("direction");
    const struct {
        int n;
        QRect g;
        const char* d;
    } table[] = {{1, {165, 35, 33, 24}, "right"},        {2, {357, 35, 33, 24}, "right"},
                 {3, {461, 68, 36, 33}, "down"},         {4, {360, 112, 44, 24}, "left"},
                 {5, {168, 112, 44, 24}, "left"},        {6, {69, 173, 36, 74}, "down"},
                 {7, {165, 275, 33, 24}, "right"},       {8, {357, 275, 33, 24}, "right"},
                 {9, {162, 227, 50, 52}, "up-right"},    {10, {354, 305, 50, 52}, "up-right"},
                 {11, {165, 309, 50, 52}, "down-right"}, {12, {357, 227, 50, 52}, "down-right"},
                 {13, {461, 307, 36, 33}, "down"}};
    // addRow formats its name like printf, giving Image1 to Image13, so a single arrow can be run
    // by its row name.
    for (const auto& row : table) QTest::addRow("Image%d", row.n) << row.n << row.g << QString(row.d);
}

void TaskDispatchTest::arrows() {
    QFETCH(int, number);
    QFETCH(QRect, geometry);
    QFETCH(QString, direction);
    auto* picture = Form6->Panel1->findChild<kiv::toolkit::Picture*>(QStringLiteral("Image%1").arg(number));
    QVERIFY(picture);
    QCOMPARE(picture->geometry(), geometry);
    // The pixmap is as large as the control, so the arrow is tested at the size it is drawn, with
    // no scaling in between.
    QCOMPARE(picture->pixmap().size(), geometry.size());
    // The head adds black at the arrow's tip, so the black pixels lean towards where it points.
    const QPointF lean = blackCentroidOffset(picture->pixmap());
    const double dx = lean.x(), dy = lean.y();
    // A straight arrow must lean more than one pixel along its axis and less than one across it; a
    // diagonal must lean on both. Up is negative because y grows downwards. The words must match
    // those in arrows_data exactly, since the branch is chosen by comparing strings.
    if (direction == "right")
        QVERIFY2(dx > 1 && qAbs(dy) < 1, qPrintable(QString("lean %1,%2").arg(dx).arg(dy)));
    if (direction == "left")
        QVERIFY2(dx < -1 && qAbs(dy) < 1, qPrintable(QString("lean %1,%2").arg(dx).arg(dy)));
    if (direction == "down")
        QVERIFY2(dy > 1 && qAbs(dx) < 1, qPrintable(QString("lean %1,%2").arg(dx).arg(dy)));
    if (direction == "up-right")
        QVERIFY2(dx > 1 && dy < -1, qPrintable(QString("lean %1,%2").arg(dx).arg(dy)));
    if (direction == "down-right")
        QVERIFY2(dx > 1 && dy > 1, qPrintable(QString("lean %1,%2").arg(dx).arg(dy)));
}

// The expected values are what the form receives, which differs from what the node displays:
// Memo12 shows 成品交库 but presets 成品入库, and the candidates are joined with "|" where the node
// separates them with "、".
void TaskDispatchTest::nodePresets_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("content");
    QTest::addColumn<QString>("candidates");
    QTest::newRow("Memo1 business requirement")
        << 1 << QStringList{"业务需求", "了解项目基本信息，如联系人、安装地址、规格、尺寸、现场照片等"}
        << "Avrilna|Bostrel";
    QTest::newRow("Memo2 title preset without the dash")
        << 2
        << QStringList{"技术评估结构、施工",
                       "根据业务员给予的信息如现场照片、尺寸、规格需求、安装环境等设计结构、施工方案"}
        << "Caddow|Dremi";
    QTest::newRow("Memo10 structural BOM")
        << 10 << QStringList{"生产-结构BOM", "根据项目信息及计划BOM需求，出结构BOM"} << "Caddow|Dremi";
    QTest::newRow("Memo12 preset as 成品入库")
        << 12 << QStringList{"成品入库", "依项目信息及BOM单检测成品，合格方可入库及现场安装"} << "Kembrel";
    // The regular order brings no text and no candidates. One empty string is expected, not an
    // empty list, because Lines() reports an empty text as a single empty line.
    QTest::newRow("Memo13 regular order") << 13 << QStringList{""} << "";
}

void TaskDispatchTest::nodePresets() {
    QFETCH(int, number);
    QFETCH(QStringList, content);
    QFETCH(QString, candidates);
    openProject();
    openDiagram();
    // While the diagram is open the detail window is locked. A re-edit differs here: it leaves
    // Form5 enabled, as reeditSaveKeepsStateAndCount checks.
    QVERIFY(!Form5->isEnabled());
    Form6->TaskCompleteTime->setEnabled(false);  // as a restricted re-edit leaves it
    doubleClickNode(number);

    QVERIFY(Form6->Panel1->isHidden());
    QVERIFY(!Form6->Panel2->isHidden());
    QCOMPARE(Form6->nBok->text(), QString("派发"));
    // Choosing a node must undo the disabled state set above; otherwise a new task would inherit
    // the locked deadline of an earlier re-edit.
    QVERIFY(Form6->TaskCompleteTime->isEnabled());
    QCOMPARE(Form6->TaskId->text(), kProjectId);
    QCOMPARE(Form6->TaskContent->Lines(), content);
    QCOMPARE(Form6->TaskDemander->Text(), QString("Quentin"));
    QCOMPARE(Form6->TaskCCList->Text(), candidates);
    QCOMPARE(Form6->TaskCreateTime->DateTime(), kNow);
    // The due time starts equal to the creation time, and a dispatch stores it that way unless the
    // user moves the picker.
    QCOMPARE(Form6->TaskCompleteTime->DateTime(), kNow);
}

void TaskDispatchTest::regularTaskNeedsText() {
    openProject();
    openDiagram();
    // Node 13 presets an empty text, so pressing nBok straight away is the shortest way to a
    // dispatch without content.
    doubleClickNode(13);
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    const QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("派发任务"));
    QCOMPARE(shown[0].text, QString("请先输入任务内容后再派发"));
    QCOMPARE(shown[0].icon, kiv::toolkit::MsgIcon::None);
    // The refusal has to come before anything is written: neither a task row nor a notice may
    // exist afterwards.
    QVERIFY(taskRows().isEmpty());
    QVERIFY(noticeTexts().isEmpty());
}

void TaskDispatchTest::candidateSelection() {
    openProject();
    openDiagram();
    doubleClickNode(1);
    kiv::toolkit::CheckListBox* list = Form6->TaskPerformerList;
    // Every member, in the server's order, the logged-in member ticked; the node's text untouched.
    QCOMPARE(list->Items(), (QStringList{"Quentin", "Avrilna", "Bostrel", "Gadrey"}));
    // At this point ticks and text disagree on purpose: the ticks show the logged-in member, the
    // text still holds the node's preset candidates.
    QCOMPARE(list->CheckedItems(), QStringList{"Quentin"});
    QCOMPARE(Form6->TaskCCList->Text(), QString("Avrilna|Bostrel"));

    // The box's drop-down switches the check list; the focus ends on nBok.
    Form6->TaskCCList->showPopup();
    QVERIFY(!list->isHidden());
    QCOMPARE(Form6->focusWidget(), static_cast<QWidget*>(Form6->nBok));
    Form6->TaskCCList->showPopup();
    QVERIFY(list->isHidden());
    Form6->TaskCCList->showPopup();

    // Ticks as the user makes them: the text follows the list order, not the order of the clicks.
    list->item(0)->setCheckState(Qt::Unchecked);
    // A change of any tick rebuilds the whole text from the ticks. Item 0 was the sole tick, so
    // clearing it leaves an empty text and the preset candidates are gone.
    QCOMPARE(Form6->TaskCCList->Text(), QString());
    // Item 2 is ticked before item 1, yet the text below lists item 1 first.
    list->item(2)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(Form6->TaskCCList->Text(), QString("Avrilna|Bostrel"));

    // A double-click ticks all unless all are ticked, then unticks all.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 5, 45));
    // Two of the four items are ticked, so this double-click ticks all; the next one finds all
    // four ticked and clears them.
    QCOMPARE(Form6->TaskCCList->Text(), QString("Quentin|Avrilna|Bostrel|Gadrey"));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 5, 45));
    QCOMPARE(Form6->TaskCCList->Text(), QString());
    QVERIFY(list->CheckedItems().isEmpty());
}

void TaskDispatchTest::dispatchTwiceStoresOneTask() {
    openProject();
    openDiagram();
    doubleClickNode(1);
    // Three days on from kNow, so the stored due time below reads 2024-03-17 10:00:00 and can be
    // told apart from the creation time.
    Form6->TaskCompleteTime->setDateTimeValue(kNow.addDays(3));
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    // The same project, text and dispatcher again: the server keeps one task, and the member is told
    // that the task they sent is stored already; nothing is announced or counted twice.
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    // The repeated dispatch is answered with an ordinary message, not an error box.
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));

    const QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].title, QString("派发任务"));
    QCOMPARE(shown[0].text, QString("已成功派发任务，请提醒相关人员查看！"));
    QCOMPARE(shown[1].title, QString("派发任务"));
    QCOMPARE(shown[1].text, QString("该记录已存在：之前的保存已经成功，无需再次保存。"));

    // The two lines of the preset are stored as one text joined by CR LF.
    const QString content = "业务需求\r\n了解项目基本信息，如联系人、安装地址、规格、尺寸、现场照片等";
    const QList<QStringList> rows = taskRows();
    QCOMPARE(rows.size(), 1);
    // Column order: project, text, dispatcher, performer, created, due, flag, note, read mark,
    // candidates. A new task has flag "0" and no performer, note or read mark; the chosen names go
    // into the candidates column.
    const QStringList expected{
        kProjectId, content, "Quentin", "", kNowText, "2024-03-17 10:00:00", "0", "", "", "Avrilna|Bostrel"};
    QCOMPARE(rows[0], expected);

    // The new task is the detail window's record; both windows list it; the project counts one.
    QCOMPARE(Form5->mTaskInf.TaskContent, content);
    QCOMPARE(Form5->TaskGurid->RowCount(), 1);
    QCOMPARE(Form1->TaskGurid->RowCount(), 1);
    QCOMPARE(Form5->ProTask->text(), QString("此项目共有1条派送任务。"));
    const PacketResult stored = SelectPro("Select * From Programe Where ProId='" + kProjectId + "'");
    QVERIFY(stored && stored->rows.size() == 1);
    // Column 9 of the project row holds the task count as text. It is 1 after two clicks, so the
    // repeated dispatch added nothing.
    QCOMPARE(stored->rows[0].value(9), QString("1"));

    const QList<StoredNotice> sent = notices();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].content, "项目编号:" + kProjectId + " 添加了派发任务，请以下执行人选注意查收");
    QCOMPARE(sent[0].sender, QString("Quentin"));
    // The notice is addressed to the candidates, since the task has no performer yet.
    QCOMPARE(sent[0].performer, QString("Avrilna|Bostrel"));
    QCOMPARE(sent[0].time, kNowText);
    QVERIFY(Form1->NoticeEdit->Text().contains("添加了派发任务"));
}

void TaskDispatchTest::countThatIsNoNumberStillDispatches() {
    TPrograminf odd = project();
    // The count in the project record is plain text and may hold something that does not parse as
    // a number. Dispatching must still store the task and send its notice.
    odd.ProTask = "几个";
    openProject(odd);
    openDiagram();
    doubleClickNode(7);
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(dialogsSince(before)[0].text, QString("已成功派发任务，请提醒相关人员查看！"));
    QCOMPARE(taskRows().size(), 1);
    QCOMPARE(noticeTexts().size(), 1);
    // The detail window's reload stored the actual count.
    const PacketResult stored = SelectPro("Select * From Programe Where ProId='" + kProjectId + "'");
    QCOMPARE(stored->rows[0].value(9), QString("1"));
}

void TaskDispatchTest::reeditSaveKeepsStateAndCount() {
    // Fields not named here take the defaults of seedTask, which the checks below rely on: two
    // candidates, created 2024-03-10 09:00, due 2024-03-20 18:00.
    seedTask({.content = "旧任务",
              .flag = "1",
              .performer = "Avrilna",
              .note = "已完成^测试",
              .readTime = "2024-03-11 08:00:00--Avrilna"});
    openProject();
    QCOMPARE(Form5->ProTask->text(), QString("此项目共有1条派送任务。"));
    // The double-click takes the task into the detail window's record. nReset works on that record
    // and does nothing without it, as reeditBeforeTakingDoesNothing shows.
    doubleClickTask(Form5->TaskGurid, "旧任务");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(Form6));

    // The form shows the task; the detail window stays usable; qm47 may move the deadline.
    QCOMPARE(Form6->nBok->text(), QString("更新"));
    QVERIFY(Form6->Panel1->isHidden());
    QVERIFY(!Form6->Panel2->isHidden());
    QCOMPARE(Form6->TaskId->text(), kProjectId);
    QCOMPARE(Form6->TaskContent->Text(), QString("旧任务"));
    QCOMPARE(Form6->TaskDemander->Text(), QString("Quentin"));
    QCOMPARE(Form6->TaskCCList->Text(), QString("Avrilna|Bostrel"));
    QCOMPARE(Form6->TaskCreateTime->DateTime(), QDateTime(QDate(2024, 3, 10), QTime(9, 0)));
    QCOMPARE(Form6->TaskCompleteTime->DateTime(), QDateTime(QDate(2024, 3, 20), QTime(18, 0)));
    QVERIFY(Form6->TaskCompleteTime->isEnabled());
    QVERIFY(Form5->isEnabled());
    // The dispatch window's own copy of the task as stored.
    QVERIFY(Form6->replacedTask());
    QCOMPARE(Form6->replacedTask()->TaskContent, QString("旧任务"));

    Form6->TaskContent->setText("新任务\r\n第二行");
    Form6->TaskCCList->setText("Bostrel");
    Form6->TaskCompleteTime->setDateTimeValue(QDateTime(QDate(2024, 3, 25), QTime(12, 0)));
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(dialogsSince(before)[0].title, QString("更新任务"));
    QCOMPARE(dialogsSince(before)[0].text, QString("已成功更新任务，请提醒相关人员查看！"));

    const QList<QStringList> rows = taskRows();
    QCOMPARE(rows.size(), 1);
    // Text, due time and candidates follow the form. Performer, creation time, flag, note and read
    // mark must survive, or a re-edit would reset a task somebody has already worked on.
    QCOMPARE(rows[0], (QStringList{kProjectId, "新任务\r\n第二行", "Quentin", "Avrilna",
                                   "2024-03-10 09:00:00", "2024-03-25 12:00:00", "1", "已完成^测试",
                                   "2024-03-11 08:00:00--Avrilna", "Bostrel"}));
    QCOMPARE(Form5->ProTask->text(), QString("此项目共有1条派送任务。"));
    QCOMPARE(noticeTexts(),
             QStringList{"项目编号:" + kProjectId + " 更新了派发任务，请以下执行人选注意查收"});
    // The notice goes to the new candidates, not to the performer kept in the row.
    QCOMPARE(notices()[0].performer, QString("Bostrel"));
    // The pane's record now holds the edited task.
    QCOMPARE(Form5->mTaskInf.TaskContent, QString("新任务\r\n第二行"));
}

void TaskDispatchTest::reeditFromTheMainWindow() {
    seedTask({.content = "主窗口任务",
              .cc = "Quentin|Bostrel",
              .flag = "1",
              .performer = "Bostrel",
              .note = "说明",
              .readTime = "已阅"});
    // A task of another project, to show that the save touches the edited one alone.
    seedTask({.content = "别的项目", .projectId = kOtherProjectId});
    // init() loaded the main window before these tasks existed, so it has to load again to list
    // them.
    Form1->FormInit();
    // The tab must be in front, or the grid would not be visible for the double-click.
    Form1->mPage->setCurrentWidget(Form1->TaskTab);
    doubleClickTask(Form1->TaskGurid, "主窗口任务");
    QTest::mouseClick(Form1->nUpdata, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(Form6));
    QVERIFY(Form6->replacedTask());
    QCOMPARE(Form6->replacedTask()->TaskContent, QString("主窗口任务"));
    QVERIFY(Form1->isEnabled());
    Form6->TaskContent->setText("主窗口任务(改)");
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    QCOMPARE(taskRows().size(), 1);
    const QStringList row = taskRow("主窗口任务(改)");
    // A re-edit opened from the main window has to keep the same state columns as one opened from
    // the detail window.
    QCOMPARE(row.value(cPerformer), QString("Bostrel"));
    QCOMPARE(row.value(cFlag), QString("1"));
    QCOMPARE(row.value(cNote), QString("说明"));
    QCOMPARE(row.value(cRead), QString("已阅"));
    QCOMPARE(taskRows(kOtherProjectId).size(), 1);
    QVERIFY(gridRow(Form1->TaskGurid, "主窗口任务(改)") >= 0);
}

void TaskDispatchTest::reeditByOrdinaryMemberKeepsDeadline() {
    seedTask({.content = "Avrilna的任务", .cc = "Avrilna", .performer = "Avrilna"});
    // Replaces the log-in made by init() before the project is opened, so the windows work with an
    // ordinary member's rights.
    logInAs(*fx, GuiFixture::avrilna());
    openProject();
    doubleClickTask(Form5->TaskGurid, "Avrilna的任务");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    QVERIFY(!Form6->TaskCompleteTime->isEnabled());
    Form6->TaskContent->setText("Avrilna的任务(改)");
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QVERIFY2(!anyErrorBox(), qPrintable(errorTexts()));
    // The due time is still the seeded default although the text was changed.
    QCOMPARE(taskRow("Avrilna的任务(改)").value(cDue), QString("2024-03-20 18:00:00"));
    // A successful save leaves the picker as the opener set it: a second save cannot move the deadline.
    QVERIFY(!Form6->TaskCompleteTime->isEnabled());

    // A re-edit closed without saving, then the diagram: dispatch mode with a free deadline.
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    QVERIFY(!Form6->TaskCompleteTime->isEnabled());
    Form6->Close();
    QVERIFY(Form6->isHidden());
    openDiagram();
    QVERIFY(!Form6->Panel1->isHidden());
    doubleClickNode(3);
    QCOMPARE(Form6->nBok->text(), QString("派发"));
    // The lock belongs to the re-edit that was closed; a new dispatch by the same member may set
    // its deadline freely.
    QVERIFY(Form6->TaskCompleteTime->isEnabled());
}

void TaskDispatchTest::failedSaveRestoresTheTask() {
    seedTask({.content = "保留的任务", .flag = "1", .performer = "Avrilna", .note = "说明"});
    openProject();
    doubleClickTask(Form5->TaskGurid, "保留的任务");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    // A copy taken before the save, to compare the detail window's record with afterwards.
    const TTaskInf taken = Form5->mTaskInf;
    // A task text longer than any statement the server takes: the update is refused, the stored
    // task stays as it was.
    // (The window is hidden meanwhile so that the huge text is never laid out on screen.)
    Form6->hide();
    // 4 * 1024 * 1024 + 16 is 4,194,320 characters. This one takes three bytes in UTF-8, so the
    // text alone comes to 12,582,960 bytes.
    Form6->TaskContent->setText(QString(4 * 1024 * 1024 + 16, QChar(u'长')));
    const int before = dialogCount();
    // click() is used because the window is hidden and simulated mouse events need a visible
    // widget.
    Form6->nBok->click();

    // The refused update must not bring up the success message, nor the one about another member's
    // change.
    QCOMPARE(dialogsSince(before).size(), 0);
    const QList<QStringList> rows = taskRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value(cContent), QString("保留的任务"));
    QCOMPARE(rows[0].value(cFlag), QString("1"));
    QCOMPARE(rows[0].value(cPerformer), QString("Avrilna"));
    QCOMPARE(rows[0].value(cNote), QString("说明"));
    QCOMPARE(Form5->mTaskInf.TaskContent, taken.TaskContent);
    QVERIFY(noticeTexts().isEmpty());
}

void TaskDispatchTest::reeditAfterAnotherMembersReedit() {
    seedTask({.content = "共同的任务", .performer = "Avrilna"});
    openProject();
    doubleClickTask(Form5->TaskGurid, "共同的任务");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    // Another member re-edits the candidates first.
    TTaskInf theirs = taskOf({.content = "共同的任务", .performer = "Avrilna"});
    // Copied before the candidates are changed, since UpdataTask takes the new task first and the
    // task as currently stored second.
    const TTaskInf stored = theirs;
    theirs.TaskCCList = "Gadrey";
    // Form6 took its own copy when nReset was clicked, so after this write that copy no longer
    // matches the stored row.
    QVERIFY(UpdataTask(theirs, stored));

    Form6->TaskCCList->setText("Bostrel");
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QCOMPARE(dialogsSince(before).size(), 1);
    QCOMPARE(dialogsSince(before)[0].text, QString("该任务已被其他成员修改，已重新载入。"));
    // The save was turned down as a whole: the other member's candidates stay in the row and
    // nobody is notified.
    QCOMPARE(taskRow("共同的任务").value(cCC), QString("Gadrey"));
    QVERIFY(noticeTexts().isEmpty());
    // The form shows the task as stored now; saving again writes over that, knowingly.
    QCOMPARE(Form6->TaskCCList->Text(), QString("Gadrey"));
    Form6->TaskCCList->setText("Bostrel");
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    // The first attempt replaced the form's copy with the reloaded task, so this time it matches
    // the stored row and the save goes through.
    QCOMPARE(taskRow("共同的任务").value(cCC), QString("Bostrel"));
    // One notice in total, sent by the save that succeeded.
    QCOMPARE(noticeTexts().size(), 1);
}

void TaskDispatchTest::reeditBeforeTakingDoesNothing() {
    seedTask({.content = "未选的任务"});
    openProject();
    // No row was double-clicked, so the detail window holds no task to edit. The dispatch window
    // stays hidden and keeps its dispatch caption.
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    QVERIFY(Form6->isHidden());
    QCOMPARE(Form6->nBok->text(), QString("派发"));
    QVERIFY(!anyErrorBox());
}

// The creator completes the project while the dispatch window is open (the task it holds approved):
// neither a new task nor the re-edit is stored, and the member is told why.
void TaskDispatchTest::completedMeanwhileTakesNoTaskAndNoReedit() {
    seedTask({.content = "已批准的任务", .flag = "2", .performer = "Avrilna", .note = "完成"});
    const auto completeBehindTheWindow = [] {
        GuiFixture::current().server().writeDirectly(
            "update Programe Set ProCompleteFlag='Yes' where ProId='" + kProjectId + "'");
    };
    const auto reopen = [] {
        GuiFixture::current().server().writeDirectly(
            "update Programe Set ProCompleteFlag='No' where ProId='" + kProjectId + "'");
    };

    openProject();
    openDiagram();
    doubleClickNode(1);
    completeBehindTheWindow();
    int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("派发任务"));
    QCOMPARE(shown[0].text, QString("该项目已完成，不能再派发新任务。"));
    QCOMPARE(taskRows().size(), 1);
    QVERIFY(noticeTexts().isEmpty());
    Form6->Close();

    reopen();
    openProject();
    doubleClickTask(Form5->TaskGurid, "已批准的任务");
    QTest::mouseClick(Form5->nReset, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(Form6));
    completeBehindTheWindow();
    Form6->TaskContent->setText("改过的任务");
    before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("更新任务"));
    QCOMPARE(shown[0].text, QString("该项目已完成，其任务不能再修改。"));
    const QList<QStringList> rows = taskRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value(cContent), QString("已批准的任务"));
    QVERIFY(noticeTexts().isEmpty());
}

void TaskDispatchTest::closingEnablesTheDetailWindow() {
    openProject();
    openDiagram();
    QVERIFY(!Form5->isEnabled());
    Form6->Close();
    QVERIFY(Form6->isHidden());
    // Opening the diagram disabled Form5, so closing has to enable it again, or the member could
    // no longer use the detail window.
    QVERIFY(Form5->isEnabled());
}

// The server stopped after the window opened: the dispatch fails and the member is told why, the
// form kept as filled for a second try.
void TaskDispatchTest::dispatchWithTheServerDownSaysWhy() {
    openProject();
    openDiagram();
    doubleClickNode(1);
    const QString typed = Form6->TaskContent->Text();
    fx->stopServer();
    const int before = dialogCount();
    QTest::mouseClick(Form6->nBok, Qt::LeftButton);
    const QList<DialogRecord> shown = dialogsSince(before);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QString("派发任务"));
    QCOMPARE(shown[0].text, QString("派发任务出错，任务没有被保存。\r") + kiv::app::kServerUnreachableText);
    QCOMPARE(shown[0].icon, kiv::toolkit::MsgIcon::Error);
    QVERIFY(Form6->isVisible());
    QCOMPARE(Form6->TaskContent->Text(), typed);
}

// Supplies main() with an application object and runs the private slots as tests. The moc include
// has to follow the class, because a Q_OBJECT class defined in a .cpp file needs its generated
// code compiled in the same unit.
QTEST_MAIN(TaskDispatchTest)
#include "test_task_dispatch.moc"
