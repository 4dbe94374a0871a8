/*
 * Shows one project on three tabs (its fields and process nodes, its dispatched tasks, a progress
 * table) and lets the member add nodes, dispatch, re-edit, complete or delete. Two copies of the
 * row are kept: mProInf is shown and changed, mStored is what the server is taken to hold, and
 * node and completion writes send both so that a row changed by others is noticed. Forminit()
 * fills the controls from mProInf; opening and reloading set both copies and then call it. Node,
 * completion and deletion writes go through mSaves, whose verdict decides what is told, reloaded
 * and announced. The task tab is handled by mTaskPane on this window's controls.
 */
#include "ProgramF.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "ActionCalls.h"
#include "ChangedElsewhere.h"
#include "Clock.h"
#include "DetailReport.h"
#include "Dialogs.h"
#include "GridView.h"
#include "Guard.h"
#include "Message.h"
#include "ProcessNodes.h"
#include "ProgressSheet.h"
#include "ProjectNumber.h"
#include "SaveOutcome.h"
#include "Session.h"
#include "StoredRows.h"
#include "TaskRules.h"
#include "TimeText.h"
#include "WindowHost.h"

using namespace kiv::toolkit;
using kiv::data::WriteVerdict;

namespace {

constexpr int kCaptionLeft = 40;
constexpr int kValueLeft = 136;
constexpr int kRightCaptionLeft = 320;
constexpr int kRightValueLeft = 432;
constexpr int kValueWidth = 465;
constexpr int kLineHeight = 17;

// The default width of 96 is exactly the way from the caption column at 40 to the value column at
// 136. Longer captions pass their own width.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width = 96) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(left, top, width, kLineHeight);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int left, int top,
                        int width = 75, int height = 25) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, width, height);
    return button;
}

Memo* makeMemo(QWidget* parent, const char* name, int left, int top, int width, int height, bool readOnly) {
    auto* memo = new Memo(parent);
    memo->setObjectName(QLatin1String(name));
    memo->setGeometry(left, top, width, height);
    memo->setReadOnly(readOnly);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

QString nowAsTimeText() { return kiv::tasks::writeTimeText(Clock::now()); }

// No separator is added: the callers' texts begin with a space of their own.
QString numberedNotice(const QString& proId, const QString& what) { return "项目编号:" + proId + what; }

// How often a node is merged with the nodes other members stored meanwhile before the window gives up
// and reloads.
constexpr int kNodeAttempts = 5;

const QString kNodeTitle = QStringLiteral("添加节点");
// Shown in two places: when the window itself finds tasks before deleting, and when the server
// refuses the deletion because of them.
const QString kHasTasksText = QStringLiteral("该项目已存在派发任务，无法删除");

}  // namespace

// The sheets come first, as the handlers, the reports and FormCreate() all use their controls. The
// task sheet connects its own buttons, the other handlers follow in connectHandlers().
TForm5::TForm5(const kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent)
    : Form(parent), mSession(session), mHost(host) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("项目/任务详情及项目流程完结清单"));
    mPage = new QTabWidget(client());
    mPage->setObjectName(QStringLiteral("mPage"));
    mPage->setGeometry(4, 4, 667, 585);
    createProjectSheet();
    createTaskSheet();
    createProgressSheet();
    connectHandlers();
    kiv::app::AttachDetailReports({this,
                                   ProSheet,
                                   ProId,
                                   {RadioButton1, RadioButton2, RadioButton3},
                                   ProFrom,
                                   ProAim,
                                   ProContent,
                                   Performer,
                                   CreateTime,
                                   CompleteTime,
                                   ProTask,
                                   Memo1,
                                   TaskGurid,
                                   ProgressGrid,
                                   &ProgressDataSet});
    runGuarded([this] { FormCreate(); });
}

void TForm5::createProjectSheet() {
    // Created without a parent; addTab() puts the page under the tab widget, which then owns it
    // together with its controls. The other two pages are made in the same way.
    ProSheet = new QWidget;
    ProSheet->setObjectName(QStringLiteral("ProSheet"));
    mPage->addTab(ProSheet, QStringLiteral("项目详情"));
    QWidget* p = ProSheet;

    makeLabel(p, "Label1", QStringLiteral("立项编号："), kCaptionLeft, 24);
    ProId = makeLabel(p, "ProId", QString(), kValueLeft, 22, 300);
    QFont numberFont = ProId->font();
    numberFont.setBold(true);
    numberFont.setPixelSize(16);
    ProId->setFont(numberFont);
    // makeLabel() gives every label 17 pixels of height, too little for this bold 16-pixel font.
    ProId->setFixedHeight(21);

    makeLabel(p, "Label2", QStringLiteral("任务种类："), kCaptionLeft, 56);
    QRadioButton** kindButtons[] = {&RadioButton1, &RadioButton2, &RadioButton3};
    for (int i = 0; i < 3; ++i) {
        // Button i carries the caption of kind i, the order by which Forminit() picks the button
        // to tick. The buttons start at 136, 236 and 336.
        auto* button = new QRadioButton(kiv::data::ProjectKinds()[i].caption, p);
        button->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        button->setGeometry(kValueLeft + i * 100, 54, 96, 21);
        *kindButtons[i] = button;
    }

    makeLabel(p, "Label3", QStringLiteral("项目来源："), kCaptionLeft, 88);
    ProFrom = makeLabel(p, "ProFrom", QString(), kValueLeft, 88, kValueWidth);
    makeLabel(p, "Label4", QStringLiteral("项目目的："), kCaptionLeft, 116);
    ProAim = makeLabel(p, "ProAim", QString(), kValueLeft, 116, kValueWidth);
    makeLabel(p, "Label5", QStringLiteral("项目内容："), kCaptionLeft, 144);
    ProContent = makeLabel(p, "ProContent", QString(), kValueLeft, 144, kValueWidth);
    makeLabel(p, "Label6", QStringLiteral("项目执行人："), kCaptionLeft, 172);
    Performer = makeLabel(p, "Performer", QString(), kValueLeft, 172, kValueWidth);
    makeLabel(p, "Label7", QStringLiteral("创建时间："), kCaptionLeft, 200);
    CreateTime = makeLabel(p, "CreateTime", QString(), kValueLeft, 200, 170);
    makeLabel(p, "Label8", QStringLiteral("完成时间："), kRightCaptionLeft, 200);
    CompleteTime = makeLabel(p, "CompleteTime", QString(), kRightValueLeft, 200, 170);
    makeLabel(p, "Label9", QStringLiteral("任务派发情况："), kCaptionLeft, 228);
    ProTask = makeLabel(p, "ProTask", QString(), kValueLeft, 228, kValueWidth);

    makeLabel(p, "Label10", QStringLiteral("项目节点流程信息："), kCaptionLeft, 256, 120);
    Memo1 = makeMemo(p, "Memo1", kValueLeft, 278, kValueWidth, 170, true);
    Edit1 = new Edit(p);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(kValueLeft, 456, kValueWidth, 21);
    Edit1->setText(QStringLiteral("“请在此处发布该项目/任务流程节点”"));

    Button1 = makeButton(p, "Button1", QStringLiteral("添加节点"), kValueLeft, 490);
    Button3 = makeButton(p, "Button3", QStringLiteral("派发任务"), kValueLeft + 120, 490);
    nUpdata = makeButton(p, "nUpdata", QStringLiteral("重新编辑"), kValueLeft + 240, 490);
    mComplete = makeButton(p, "mComplete", QStringLiteral("完成"), 520, 24, 99, 58);
}

void TForm5::createTaskSheet() {
    TaskSheet = new QWidget;
    TaskSheet->setObjectName(QStringLiteral("TaskSheet"));
    mPage->addTab(TaskSheet, QStringLiteral("任务详情"));
    QWidget* p = TaskSheet;

    TaskGurid = new DataGrid(p);
    TaskGurid->setObjectName(QStringLiteral("TaskGurid"));
    TaskGurid->setGeometry(16, 16, 601, 158);
    // The grid shows whatever TaskDataSet holds, so the fresh task reads in completeProject() and
    // deleteProject() change the list on this tab as well.
    TaskGurid->setDataSet(&TaskDataSet);

    Label11 = makeLabel(p, "Label11", QStringLiteral("立项编号："), 40, 188);
    TaskID = makeLabel(p, "TaskID", QStringLiteral("ID"), 136, 188, 170);
    Label24 = makeLabel(p, "Label24", QStringLiteral("执行人阅读时间："), 320, 188, 110);
    TaskReadTime = makeLabel(p, "TaskReadTime", QStringLiteral("RTime"), 432, 188, 185);
    Label13 = makeLabel(p, "Label13", QStringLiteral("任务内容："), 40, 239);
    TaskContent = makeMemo(p, "TaskContent", 136, 220, 465, 56, true);
    Label14 = makeLabel(p, "Label14", QStringLiteral("派  发  人："), 40, 290);
    TaskDemander = makeLabel(p, "TaskDemander", QStringLiteral("Person"), 136, 290, 170);
    Label15 = makeLabel(p, "Label15", QStringLiteral("执  行  人："), 320, 290);
    TaskPerformer = makeLabel(p, "TaskPerformer", QStringLiteral("Person"), 432, 290, 185);
    Label16 = makeLabel(p, "Label16", QStringLiteral("创建时间："), 40, 341);
    TaskCreateTime = makeLabel(p, "TaskCreateTime", QStringLiteral("CTime"), 136, 341, 170);
    Label17 = makeLabel(p, "Label17", QStringLiteral("完成时间："), 320, 341);
    TaskCompleteTime = makeLabel(p, "TaskCompleteTime", QStringLiteral("PTime"), 432, 341, 185);
    Label18 = makeLabel(p, "Label18", QString(), 39, 400);
    // The caption set in FormCreate() has two lines.
    Label18->setFixedHeight(2 * kLineHeight);
    TaskList = makeMemo(p, "TaskList", 136, 367, 465, 103, false);

    nApply = makeButton(p, "nApply", QStringLiteral("申请完成"), 168, 476, 89, 25);
    nComplete = makeButton(p, "nComplete", QStringLiteral("同意完成"), 400, 476, 89, 25);
    nReset = makeButton(p, "nReset", QStringLiteral("重新编辑"), 526, 312, 75, 25);

    // Built after the controls, whose pointers it receives, and before the connections below,
    // whose handlers call it without a check. It is given mNotice too, the record composeNotice()
    // fills.
    mTaskPane = std::make_unique<TaskPane>(
        TaskPaneKind::Detail,
        TaskPaneControls{TaskGurid, &TaskDataSet, TaskID, TaskReadTime, TaskDemander, TaskPerformer,
                         TaskCreateTime, TaskCompleteTime, TaskContent, TaskList, nApply, nComplete, nReset},
        mTaskInf, mNotice, mSession, mHost);
    // Runs after each load of the grid, so the column layout is applied again whenever new rows
    // have arrived.
    connect(TaskGurid, &DataGrid::packetLoaded, this, guarded([this] { TaskGuridDrawColumnCell(); }));
    connect(TaskGurid, &DataGrid::DblClick, this, guarded([this] { TaskGuridDblClick(); }));
    connect(nApply, &QPushButton::clicked, this, guarded([this] { nApplyClick(); }));
    connect(nComplete, &QPushButton::clicked, this, guarded([this] { nCompleteClick(); }));
    connect(nReset, &QPushButton::clicked, this, guarded([this] { nResetClick(); }));
}

// ---- Task sheet: the task pane does the work ---------------------------------------------------

void TForm5::TaskGuridDrawColumnCell() { mTaskPane->applyColumnLayout(); }
void TForm5::TaskGuridDblClick() { mTaskPane->takeTask(); }
void TForm5::nApplyClick() { mTaskPane->applyClick(); }
void TForm5::nCompleteClick() { mTaskPane->completeClick(); }
void TForm5::nResetClick() { mTaskPane->reeditClick(); }

void TForm5::createProgressSheet() {
    ProgressSheet = new QWidget;
    ProgressSheet->setObjectName(QStringLiteral("ProgressSheet"));
    mPage->addTab(ProgressSheet, QStringLiteral("项目流程进度情况"));

    ProgressGrid = new StringGrid(ProgressSheet);
    ProgressGrid->setObjectName(QStringLiteral("ProgressGrid"));
    // Room for all 20 rows of 24 pixels and the column widths set at creation, without scroll bars.
    ProgressGrid->setGeometry(8, 8, 616, 485);
    ProgressGrid->setGridSize(kiv::data::kProgressColumnCount, kiv::data::kProgressRowCount);
    // Twenty rows of 24 make 480 of the 485 pixels of height.
    ProgressGrid->setDefaultRowHeight(24);
}

void TForm5::connectHandlers() {
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button3, &QPushButton::clicked, this, guarded([this] { Button3Click(); }));
    connect(mComplete, &QPushButton::clicked, this, guarded([this] { mCompleteClick(); }));
    connect(nUpdata, &QPushButton::clicked, this, guarded([this] { nUpdataClick(); }));
}

void TForm5::FormCreate() {
    setFixedOuterSize(675, 593);
    Memo1->Clear();
    centerOnScreen();
    mPage->setCurrentWidget(ProSheet);
    // The label shows its two lines; the stored caption breaks them with a carriage return.
    Label18->setText(QStringLiteral("任务完成\r情况说明:").replace(u'\r', u'\n'));
    ProgressGrid->setColWidth(0, 105);
    for (int col = 1; col < kiv::data::kProgressColumnCount; ++col) ProgressGrid->setColWidth(col, 46);
    ClearImeNames();
}

// ---- Opening and reloading ---------------------------------------------------------------------

void TForm5::OpenProject(const TPrograminf& project) {
    mProInf = project;
    mStored = project;
    // Filled before the main window is disabled: if filling ends in an exception, this window is
    // not shown, and a main window already disabled would have nothing to enable it again.
    Forminit();
    mHost.setMainWindowEnabled(false);
    show();
    raise();
    activateWindow();
}

// Fills all three tabs from mProInf and a fresh read of the tasks. It is run for the first display
// and for every reload, so whatever it sets must not depend on what the controls showed before.
void TForm5::Forminit() {
    // Clears the whole table before the new rows are written; otherwise rows of a longer task list
    // would stay below a shorter one.
    prepareProgressHeader();

    ProId->setText(TrimText(mProInf.ProId));
    ProFrom->setText(TrimText(mProInf.ProFrom));
    ProAim->setText(TrimText(mProInf.ProAim));
    ProContent->setText(TrimText(mProInf.ProContent));

    TaskDataSet.setData(SelectTask(mProInf.ProId, true));
    fillProgressRows();

    const int taskCount = TaskDataSet.RecordCount();
    // A project with tasks can be completed, one without can just be deleted. mCompleteClick()
    // reads this caption to know which of the two is meant.
    mComplete->setText(taskCount > 0 ? QStringLiteral("完成") : QStringLiteral("删除项目"));
    // Only the creator may complete or delete. This has to come before showProjectState(), which
    // switches the button off again for a completed project.
    mComplete->setEnabled(TrimText(mProInf.ProDemander) == TrimText(mSession.memberName()));

    Performer->setText(TrimText(mProInf.ProPerformer));
    CreateTime->setText(TrimText(mProInf.ProCreateTime));
    CompleteTime->setText(TrimText(mProInf.ProCompleteTime));

    const int kind = kiv::data::KindIndexFromNumber(ProId->text());
    (kind == 0 ? RadioButton1 : kind == 1 ? RadioButton2 : RadioButton3)->setChecked(true);

    showProjectState();
    showNodes(mProInf.ProList);

    // With "2" stored and three tasks read, "3" is written and noted in mStored; the reload that
    // follows finds both equal and writes nothing.
    const QString count = QString::number(taskCount);
    ProTask->setText("此项目共有" + count + "条派送任务。");
    // Only a count that differs from the stored one is written: a reload that changes nothing writes
    // nothing (and so tells no watching client of a change, whose reload would write again).
    if (count != TrimText(mStored.ProTask) && UpdataPro(count, mProInf)) mStored.ProTask = count;
}

// An empty result has two meanings, told apart by `readFailed`: true when the server gave no
// answer, false when it answered and the row is gone. Button1Click() treats the two differently,
// reloadProject() does not need to.
std::optional<TPrograminf> TForm5::readStoredProject(bool* readFailed) const {
    const PacketResult rows = SelectPro(kiv::data::ProjectRowQuery(mProInf.ProId));
    *readFailed = !rows;
    if (!rows) return std::nullopt;
    return kiv::data::ProjectRowOf(*rows, mStored);
}

// Both copies are replaced together, and only once the row is at hand. On false the window and
// both records are as before.
bool TForm5::reloadProject() {
    bool readFailed = false;
    const std::optional<TPrograminf> row = readStoredProject(&readFailed);
    if (!row) return false;
    mProInf = *row;
    mStored = *row;
    Forminit();
    return true;
}

// The message comes first, so the member learns why the contents are about to change.
void TForm5::changedElsewhere() {
    kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Project);
    // A deleted project stays shown as it was; the main window's list no longer has it.
    reloadProject();
    mHost.reloadMainWindow();
}

void TForm5::projectReplaced(const TPrograminf& old, const TPrograminf& now) {
    // A re-edit of another project leaves this window alone. Number and creator together identify
    // the row; a re-edit changes neither.
    if (TrimText(mStored.ProId) != TrimText(old.ProId) ||
        TrimText(mStored.ProDemander) != TrimText(old.ProDemander))
        return;
    // Both copies take the new values: if mStored kept the old ones, the next node or completion
    // would be refused as changed by someone else. Nodes and task count are left out, since a
    // re-edit keeps them. The controls follow at the next Forminit().
    for (TPrograminf* record : {&mProInf, &mStored}) {
        record->ProFrom = now.ProFrom;
        record->ProAim = now.ProAim;
        record->ProContent = now.ProContent;
        record->ProPerformer = now.ProPerformer;
        record->ProCreateTime = now.ProCreateTime;
        record->ProCompleteTime = now.ProCompleteTime;
        record->ProCompleteFlag = now.ProCompleteFlag;
    }
}

void TForm5::prepareProgressHeader() {
    ProgressGrid->ClearCells();
    const QStringList header = kiv::data::ProgressHeaderRow();
    // Row 0 is the header, which is why the tasks are written from row 1 on.
    for (int col = 0; col < header.size(); ++col) ProgressGrid->setCells(col, 0, header[col]);
}

void TForm5::fillProgressRows() {
    // The tasks the grid has just read, in the order they were dispatched (a failed read leaves both
    // empty).
    if (TaskDataSet.Active())
        ProgressDataSet.setData(kiv::data::TasksInCreationOrder(TaskDataSet.packet()));
    else
        ProgressDataSet.setData(PacketResult());
    // Works on the reordered copy in ProgressDataSet, so the grid on the task tab keeps its own
    // order.
    const QList<QStringList> rows = kiv::data::ProgressTaskRows(ProgressDataSet.packet(), Clock::now());
    for (int row = 0; row < rows.size(); ++row)
        for (int col = 0; col < rows[row].size(); ++col) ProgressGrid->setCells(col, row + 1, rows[row][col]);
}

// An open project is shown in kOpenColour until its required time and in kDueColour afterwards; a
// flag other than "No", in whatever case, means completed. The time is read for open projects
// only, so an unreadable one does not matter once the project is done.
void TForm5::showProjectState() {
    QColor colour = kCompletedColour;
    if (TrimText(mProInf.ProCompleteFlag).compare(QStringLiteral("No"), Qt::CaseInsensitive) == 0) {
        const QDateTime required = kiv::data::ReadTimeText(
            mProInf.ProCompleteTime, "required completion time of project " + TrimText(mProInf.ProId));
        // The required minute itself already counts as due: for 12:00 the colour is still
        // kOpenColour at 11:59 and changes at 12:00, because the required time must be later than
        // now.
        colour = required > kiv::data::CutToMinute(Clock::now()) ? kOpenColour : kDueColour;
    } else {
        // Overrides the permission given in Forminit(): even the creator cannot complete or delete
        // a finished project.
        mComplete->setEnabled(false);
    }
    QPalette palette = ProId->palette();
    palette.setColor(QPalette::WindowText, colour);
    ProId->setPalette(palette);
}

void TForm5::showNodes(const QString& list) { Memo1->setLines(kiv::data::ProcessNodeLines(list)); }

// ---- Process nodes -----------------------------------------------------------------------------

void TForm5::Button1Click() {
    // Kept to take the new node out again if the reply to the write is lost.
    const QString before = mProInf.ProList;
    mProInf.ProList = kiv::data::AppendProcessNode(mProInf.ProList, Edit1->text(), mSession.memberName());
    bool keepTyped = false;
    // The node goes on top of the list as stored; when another member stored one meanwhile (the
    // write matches no row), the list is read again, the two merged and the write tried again.
    for (int attempt = 0;; ++attempt) {
        // Performers, flag and task count are written as stored: a node changes nothing else.
        const QString list = mProInf.ProList;
        // The same values go into the write and into the check by which a lost reply is cleared
        // up. mStored is the row expected on the server; when that no longer matches, the verdict
        // is ChangedElsewhere.
        const WriteVerdict verdict = mSaves.settle(
            UpdataPro(mStored.ProPerformer, mStored.ProCompleteFlag, mStored.ProTask, list, mProInf, mStored),
            kiv::data::ProjectStateCheck(mStored.ProPerformer, mStored.ProCompleteFlag, mStored.ProTask, list,
                                         mProInf, mStored));
        if (kiv::app::TellSaveVerdict(verdict, kNodeTitle)) {
            // The first node of a project is not announced.
            const bool firstNode = TrimText(mStored.ProList).isEmpty();
            // From here on the server is expected to hold the new list; without this the member's
            // next node would be taken for a conflict. Whether it was the first node had to be
            // decided before, on the old list.
            mStored.ProList = TrimText(mProInf.ProList);
            showNodes(mProInf.ProList);
            if (!firstNode && mSaves.announce())
                announce(numberedNotice(mProInf.ProId, QStringLiteral(" 添加了新的节点信息！")));
            break;
        }
        if (verdict == WriteVerdict::NotLandedAfterLostReply ||
            verdict == WriteVerdict::UnknownAfterLostReply) {
            // The typed node stays, for the member to add again: the list is as it was.
            mProInf.ProList = before;
            // Keeps the text in Edit1, which is otherwise emptied after the loop.
            keepTyped = true;
            break;
        }
        if (verdict != WriteVerdict::ChangedElsewhere) break;
        bool readFailed = false;
        const std::optional<TPrograminf> row = readStoredProject(&readFailed);
        if (readFailed) break;
        // Ends the merging when the project has been deleted or the fifth write has been refused
        // too. The window then reloads, and the node is not part of the list.
        if (!row || attempt + 1 == kNodeAttempts) {
            changedElsewhere();
            break;
        }
        // Merges three lists: the one stored now, the one both sides started from, and this
        // window's. If A was stored, another member added B and this one C, the result holds A, B
        // and C. mStored must still be the old row here, as it is the common starting point.
        mProInf.ProList = kiv::data::MergeProcessNodes(row->ProList, mStored.ProList, mProInf.ProList);
        // The next attempt writes these three as stored, so they have to come from the row just
        // read; older values would undo the other member's change.
        mProInf.ProPerformer = row->ProPerformer;
        mProInf.ProCompleteFlag = row->ProCompleteFlag;
        mProInf.ProTask = row->ProTask;
        mStored = *row;
    }
    if (!keepTyped) Edit1->clear();
    mHost.reloadMainWindow();
}

// ---- Dispatch and re-edit ----------------------------------------------------------------------

void TForm5::Button3Click() {
    setEnabled(false);
    // The dispatch window opens even when its preparation fails (the failure has been shown), so
    // that closing it enables this window again.
    mHost.openDispatch(mProInf.ProId);
}

void TForm5::nUpdataClick() {
    // The times are read first: a time that cannot be read stops the re-edit before the creation
    // window has changed at all.
    TProjectEditValues values;
    values.ProId = ProId->text();
    values.ProCreateTime =
        kiv::data::ReadTimeText(TrimText(CreateTime->text()), "creation time of project " + values.ProId);
    values.ProCompleteTime = kiv::data::ReadTimeText(TrimText(CompleteTime->text()),
                                                     "required completion time of project " + values.ProId);
    // The values come from the labels, which Forminit() has filled with trimmed text, so the
    // re-edit starts from exactly what the member sees.
    values.ProFrom = ProFrom->text();
    values.ProAim = ProAim->text();
    values.ProContent = ProContent->text();
    values.ProPerformer = Performer->text();
    // The creation window gets its own copy of the row it re-edits.
    mHost.openProjectReedit(values, mSession.privileged(), mStored);
}

// ---- Completion and deletion -------------------------------------------------------------------

void TForm5::mCompleteClick() {
    // The caption given in Forminit() decides, so the two texts here and there must stay the same.
    if (mComplete->text() == QStringLiteral("完成"))
        completeProject();
    else if (mComplete->text() == QStringLiteral("删除项目"))
        deleteProject();
}

void TForm5::completeProject() {
    // The tasks as the server holds them now: one dispatched since the window was loaded counts too.
    TaskDataSet.setData(SelectTask(mProInf.ProId, true));
    // Every task must carry the flag "2"; with flags 2, 2 and 1 the third stops the completion,
    // and nothing has been written by then.
    for (TaskDataSet.First(); !TaskDataSet.Eof(); TaskDataSet.Next()) {
        if (TrimText(TaskDataSet.FieldByName(QStringLiteral("TaskCompleteFlag"))) != QStringLiteral("2")) {
            MessageDlg(QStringLiteral("完成项目/任务"),
                       QStringLiteral("存在未完成的派发任务，请双击派发任务显示状态条以查看详细信息！"),
                       MsgIcon::Information, MsgButton::Ok);
            return;
        }
    }
    const QString question =
        "项目编号:" + mProInf.ProId + "\r项目内容:" + mProInf.ProContent + "\r确认该项目提交完成？";
    if (MessageDlg(QStringLiteral("项目完成"), question, MsgIcon::Information,
                   MsgButton::Ok | MsgButton::Cancel) != MsgButton::Ok)
        return;
    // Changed in mProInf alone. mStored keeps the old flag until the write has succeeded, because
    // the server's row is compared with it.
    mProInf.ProCompleteFlag = QStringLiteral("Yes");
    // Performers, task count and nodes are written as stored: a completion changes only the flag.
    const WriteVerdict verdict =
        mSaves.settle(UpdataPro(mStored.ProPerformer, mProInf.ProCompleteFlag, mStored.ProTask,
                                mStored.ProList, mProInf, mStored),
                      kiv::data::ProjectStateCheck(mStored.ProPerformer, mProInf.ProCompleteFlag,
                                                   mStored.ProTask, mStored.ProList, mProInf, mStored));
    if (!kiv::app::TellSaveVerdict(verdict, QStringLiteral("项目完成"))) {
        if (verdict == WriteVerdict::ChangedElsewhere) changedElsewhere();
        return;
    }
    // Brings the expected row up to date, so that a later write from this window is not taken for
    // a conflict with its own completion.
    mStored.ProCompleteFlag = mProInf.ProCompleteFlag;
    reloadMainAndAnnounce(mSaves.announce(), numberedNotice(mProInf.ProId, QStringLiteral(" 已成功完成！")));
}

void TForm5::deleteProject() {
    const QString title = QStringLiteral("删除项目");
    // The tasks as the server holds them now: a project whose tasks were dispatched since the window
    // was loaded is not deleted from under them.
    TaskDataSet.setData(SelectTask(mProInf.ProId, true));
    if (TaskDataSet.RecordCount() > 0) {
        MessageDlg(title, kHasTasksText, MsgIcon::Error, MsgButton::Ok);
        return;
    }
    // The row to delete is named by number, source and creator, and the same three go into the
    // check that tells after a lost reply whether it is gone.
    const WriteVerdict verdict =
        mSaves.settle(DeletePro(mProInf.ProId, mProInf.ProFrom, mProInf.ProDemander),
                      kiv::data::ProjectDeleteCheck(mProInf.ProId, mProInf.ProFrom, mProInf.ProDemander));
    // Gone already, but not by a deletion of this window whose reply was lost: as any failed deletion.
    const bool deleted = verdict == WriteVerdict::Stored || verdict == WriteVerdict::LandedAfterLostReply ||
                         (verdict == WriteVerdict::StoredEarlier && mSaves.announce());
    // A deletion confirmed at once and one found done after a lost reply get different texts,
    // though both count as deleted further down.
    if (verdict == WriteVerdict::Stored)
        MessageDlg(title, QStringLiteral("已成功删除该项目"), MsgIcon::Information, MsgButton::Ok);
    else if (deleted)
        MessageDlg(title, kiv::app::kDeletedAfterLostReplyText, MsgIcon::Information, MsgButton::Ok);
    else if (verdict == WriteVerdict::NotLandedAfterLostReply)
        MessageDlg(title, kiv::app::kNotDeletedAfterLostReplyText, MsgIcon::Warning, MsgButton::Ok);
    else if (verdict == WriteVerdict::UnknownAfterLostReply)
        MessageDlg(title, kiv::app::kDeleteUnknownAfterLostReplyText, MsgIcon::Warning, MsgButton::Ok);
    else if (verdict == WriteVerdict::ChangedElsewhere)
        kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Project);
    else if (verdict == WriteVerdict::Failed)
        tellDeletionRefused();
    // The main window is reloaded after a refusal too, as its list may be out of date. The notice
    // can still be composed after the deletion, because mProInf keeps the values of the row.
    reloadMainAndAnnounce(deleted && mSaves.announce(),
                          numberedNotice(mProInf.ProId, QStringLiteral(" 已由项目/任务创建人删除")));
}

void TForm5::tellDeletionRefused() {
    const QString title = QStringLiteral("删除项目");
    // Fetched ahead of the task read below, so that the reason told is the one belonging to the
    // deletion.
    const QString reason = kiv::app::LastFailureReason();
    // A task dispatched between the look above and the deletion: the server keeps a project that
    // has tasks. The window then shows them (and "完成" in place of "删除项目").
    const PacketResult tasks = LastWrite().ErrorCode == int(kiv::protocol::ErrorCode::RuleRefused)
                                   ? SelectTask(mProInf.ProId, true)
                                   : PacketResult();
    // The tasks are read again only after a refusal by rule, and the message about them appears
    // only if there are some. Any other failure falls through to the general text with its reason.
    if (tasks && !tasks->rows.isEmpty()) {
        MessageDlg(title, kHasTasksText, MsgIcon::Error, MsgButton::Ok);
        // Reads the tasks into the window and changes the button's caption, so the next press
        // starts a completion instead of another deletion.
        Forminit();
        return;
    }
    kiv::app::TellSaveFailed(title, QStringLiteral("删除项目出错，该项目没有被删除。"), reason);
}

// Fills the shared mNotice, overwriting what an earlier notice left there. The sender is the
// member now logged in; the performers are those of the project.
void TForm5::composeNotice(const QString& content) {
    mNotice.ProContent = content;
    mNotice.ProDemander = mSession.memberName();
    mNotice.ProPerformer = mProInf.ProPerformer;
    mNotice.ProCreateTime = nowAsTimeText();
}

// The notice stands before the lists here, the reverse of reloadMainAndAnnounce(): after a node
// the main window is reloaded last, at the end of Button1Click().
void TForm5::announce(const QString& content) {
    composeNotice(content);
    // The main window's reload that follows a node comes in the notice's request.
    const TPreloadedCalls calls(kiv::app::NoticeAndBoard(mNotice, Clock::now()) +
                                kiv::app::MainListsReads(mSession.memberName()));
    if (kiv::app::WriteNotice(mNotice)) mHost.reloadNoticeBoard();
}

void TForm5::reloadMainAndAnnounce(bool announcing, const QString& content) {
    if (!announcing) {
        mHost.reloadMainWindow();
        return;
    }
    // Must precede the request, which takes the finished notice.
    composeNotice(content);
    // The main window's lists, then the notice and the board, in one request.
    const TPreloadedCalls calls(kiv::app::MainListsReads(mSession.memberName()) +
                                kiv::app::NoticeAndBoard(mNotice, Clock::now()));
    mHost.reloadMainWindow();
    // Without a stored notice the board has nothing new to show and is not read.
    if (kiv::app::WriteNotice(mNotice)) mHost.reloadNoticeBoard();
}

// ---- Closing -----------------------------------------------------------------------------------

void TForm5::FormClose() { mHost.setMainWindowEnabled(true); }

// ---- Following other members' changes ----------------------------------------------------------

kiv::app::Calls TForm5::changeReads() const { return {PreloadRead(SelectTaskText(mProInf.ProId, true))}; }

// Refreshes the window in place when others have changed something, without disturbing the member:
// grid position, typed node and open tab are noted first and put back afterwards.
void TForm5::followChanges() {
    // Has to be created before the reload, while the grid still holds the rows whose view is to be
    // restored.
    const kiv::app::GridView taskView(TaskGurid, kiv::app::GridView::kTaskKey);
    const QString node = Edit1->text();
    const int page = mPage->currentIndex();
    // A project that is gone stays shown as it was.
    if (!reloadProject()) return;
    // Follows the reload, since the pane must work on the new task rows.
    mTaskPane->followReload();
    Edit1->setText(node);
    mPage->setCurrentIndex(page);
    // Comes last, when the new rows are in the grid and the pane has finished with them.
    taskView.restore();
}
