#include "TaskF.h"

#include <QFontMetrics>
#include <utility>

#include "ActionCalls.h"
#include "ChangedElsewhere.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Fonts.h"
#include "Guard.h"
#include "Label.h"
#include "MainF.h"
#include "ProgramF.h"
#include "SaveOutcome.h"
#include "StoredRows.h"
#include "TaskDiagram.h"
#include "TaskRules.h"

TForm6* Form6 = nullptr;

using namespace kiv::toolkit;
using namespace kiv::tasks;
using kiv::app::WorkflowNode;
using kiv::data::WriteVerdict;

namespace {

const QString kDispatchCaption = QStringLiteral("派发");
const QString kUpdateCaption = QStringLiteral("更新");
const QString kDispatchTitle = QStringLiteral("派发任务");
const QColor kMoneyGreen(192, 220, 192);
// A dispatch that failed for another reason (the server cannot be reached); the reason follows on a
// second line.
const QString kDispatchNotSavedText = QStringLiteral("派发任务出错，任务没有被保存。");
// A dispatch or re-edit refused because the project holds a task of this member with the same text.
const QString kTaskExistsText =
    QStringLiteral("该项目下已有一条由您派发、内容相同的任务，未被保存；请修改任务内容后再保存。");

// The nodes' font: 9 points, or smaller where a node's longest line would not fit its width (some
// nodes name three staff members).
QFont nodeFont(const QStringList& lines, int room) {
    QFont font = tahomaFont(9);
    for (int size = 9; size >= 7; --size) {
        font = tahomaFont(size);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString& line : lines) widest = qMax(widest, metrics.horizontalAdvance(line));
        if (widest <= room) break;
    }
    return font;
}

const WorkflowNode& nodeNumbered(int number) {
    for (const WorkflowNode& node : kiv::app::workflowNodes())
        if (node.number == number) return node;
    throw std::out_of_range("the workflow diagram has no node " + std::to_string(number));
}

}  // namespace

TForm6::TForm6(QWidget* parent) : Form(parent) {
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(kDispatchTitle);
    setClientSize(573, 410);
    LoginDataSet = new ClientDataSet(QStringLiteral("LoginDataSet"), this);
    buildDiagram();
    buildTaskForm();
    runGuarded([this] { FormCreate(); });
}

void TForm6::buildDiagram() {
    Panel1 = new QWidget(client());
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 561, 401);

    using Handler = void (TForm6::*)(QObject*);
    static constexpr Handler handlers[] = {
        &TForm6::Memo1DblClick, &TForm6::Memo2DblClick,  &TForm6::Memo3DblClick,  &TForm6::Memo4DblClick,
        &TForm6::Memo5DblClick, &TForm6::Memo6DblClick,  &TForm6::Memo7DblClick,  &TForm6::Memo8DblClick,
        &TForm6::Memo9DblClick, &TForm6::Memo10DblClick, &TForm6::Memo11DblClick, &TForm6::Memo12DblClick,
        &TForm6::Memo13DblClick};

    for (const WorkflowNode& node : kiv::app::workflowNodes()) {
        auto* memo = new Memo(Panel1);
        memo->setObjectName(QStringLiteral("Memo%1").arg(node.number));
        memo->setGeometry(QRect(node.at, kiv::app::kNodeSize));
        memo->setReadOnly(true);
        memo->setFrameShape(QFrame::NoFrame);
        memo->setLineWrapMode(QTextEdit::NoWrap);  // each shown line stays one line
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setFont(
            nodeFont(node.shown, kiv::app::kNodeSize.width() - 2 * int(memo->document()->documentMargin())));
        QPalette pal = memo->palette();
        pal.setColor(QPalette::Base, kMoneyGreen);
        memo->setPalette(pal);
        memo->setCentered(true);
        memo->setLines(node.shown);
        const Handler handler = handlers[node.number - 1];
        connect(memo, &Memo::DblClick, this, guarded([this, memo, handler] { (this->*handler)(memo); }));
        mNodes << memo;
    }

    for (const kiv::app::WorkflowArrow& arrow : kiv::app::workflowArrows()) {
        auto* picture = new Picture(Panel1);
        picture->setObjectName(QStringLiteral("Image%1").arg(arrow.number));
        picture->setGeometry(QRect(arrow.at, arrow.size));
        picture->setPixmap(kiv::app::drawArrow(arrow.size, arrow.direction));
        mArrows << picture;
    }
}

void TForm6::buildTaskForm() {
    Panel2 = new QWidget(client());
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(1, 2, 560, 401);

    Label1 = placeLabel(Panel2, "Label1", QStringLiteral("立项编号："), 56, 33);
    Label5 = placeLabel(Panel2, "Label5", QStringLiteral("任务内容："), 56, 88);
    Label2 = placeLabel(Panel2, "Label2", QStringLiteral("派  发 人："), 56, 143);
    Label3 = placeLabel(Panel2, "Label3", QStringLiteral("执行人选："), 56, 198);
    Label4 = placeLabel(Panel2, "Label4", QStringLiteral("创建时间："), 56, 253);
    Label6 = placeLabel(Panel2, "Label6", QStringLiteral("完成时间："), 56, 309);

    TaskId = new QLabel(Panel2);
    TaskId->setObjectName(QStringLiteral("TaskId"));
    TaskId->setGeometry(152, 33, 299, 13);

    TaskContent = new RichEdit(Panel2);
    TaskContent->setObjectName(QStringLiteral("TaskContent"));
    TaskContent->setGeometry(152, 63, 299, 56);
    TaskContent->setFont(tahomaFont(8));

    TaskDemander = new ComboBox(Panel2);
    TaskDemander->setObjectName(QStringLiteral("TaskDemander"));
    TaskDemander->setGeometry(152, 140, 299, 21);

    TaskCCList = new ComboBox(Panel2);
    TaskCCList->setObjectName(QStringLiteral("TaskCCList"));
    TaskCCList->setGeometry(152, 195, 299, 21);
    // Its own list never opens: the drop-down request switches the member check list instead.
    TaskCCList->setOwnListBlocked(true);
    connect(TaskCCList, &ComboBox::DropDown, this, guarded([this] { TaskCCListDropDown(TaskCCList); }));

    TaskCreateTime = new DateTimePicker(Panel2);
    TaskCreateTime->setObjectName(QStringLiteral("TaskCreateTime"));
    TaskCreateTime->setGeometry(152, 248, 299, 21);
    TaskCreateTime->setFormat(kTimeTextFormat);

    TaskCompleteTime = new DateTimePicker(Panel2);
    TaskCompleteTime->setObjectName(QStringLiteral("TaskCompleteTime"));
    TaskCompleteTime->setGeometry(152, 306, 299, 21);
    TaskCompleteTime->setFormat(kTimeTextFormat);

    // Made after the rows it covers, so that it lies over them like an opened drop-down list.
    TaskPerformerList = new CheckListBox(Panel2);
    TaskPerformerList->setObjectName(QStringLiteral("TaskPerformerList"));
    TaskPerformerList->setGeometry(152, 217, 299, 52);
    TaskPerformerList->setItemHeight(13);
    TaskPerformerList->hide();
    connect(TaskPerformerList, &CheckListBox::ClickCheck, this,
            guarded([this] { TaskPerformerListClickCheck(TaskPerformerList); }));
    connect(TaskPerformerList, &CheckListBox::DblClick, this,
            guarded([this] { TaskPerformerListDblClick(TaskPerformerList); }));

    nBok = new QPushButton(kDispatchCaption, Panel2);
    nBok->setObjectName(QStringLiteral("nBok"));
    nBok->setGeometry(228, 360, 75, 25);
    connect(nBok, &QPushButton::clicked, this, guarded([this] { nBokClick(nBok); }));
}

void TForm6::FormCreate() {
    setFixedOuterSize(589, 448);
    Panel2->hide();
    centerOnScreen();
    ClearImeNames();
}

void TForm6::FormInit() {
    TaskPerformerList->Clear();
    LoginDataSet->setData(SelectRemark());
    for (LoginDataSet->First(); !LoginDataSet->Eof(); LoginDataSet->Next())
        TaskPerformerList->AddItem(TrimText(LoginDataSet->FieldByName(QStringLiteral("Remark"))));
    const QString me = Form1->mLogininf.Remark;
    for (int i = 0; i < TaskPerformerList->Count(); ++i)
        if (TaskPerformerList->Item(i) == me) TaskPerformerList->setChecked(i, true);
}

// ---- Choosing a node --------------------------------------------------------------------------------

void TForm6::Memo1DblClick(QObject*) { chooseNode(1); }
void TForm6::Memo2DblClick(QObject*) { chooseNode(2); }
void TForm6::Memo3DblClick(QObject*) { chooseNode(3); }
void TForm6::Memo4DblClick(QObject*) { chooseNode(4); }
void TForm6::Memo5DblClick(QObject*) { chooseNode(5); }
void TForm6::Memo6DblClick(QObject*) { chooseNode(6); }
void TForm6::Memo7DblClick(QObject*) { chooseNode(7); }
void TForm6::Memo8DblClick(QObject*) { chooseNode(8); }
void TForm6::Memo9DblClick(QObject*) { chooseNode(9); }
void TForm6::Memo10DblClick(QObject*) { chooseNode(10); }
void TForm6::Memo11DblClick(QObject*) { chooseNode(11); }
void TForm6::Memo12DblClick(QObject*) { chooseNode(12); }
void TForm6::Memo13DblClick(QObject*) { chooseNode(13); }

void TForm6::chooseNode(int number) {
    const WorkflowNode& node = nodeNumbered(number);
    Panel1->hide();
    Panel2->show();
    // Dispatch mode; the completion time is free again after an update that restricted it.
    nBok->setText(kDispatchCaption);
    TaskCompleteTime->setEnabled(true);
    TaskId->setText(mTaskInf.TaskId);
    TaskContent->Clear();
    for (const QString& line : node.preset) TaskContent->AddLine(line);
    TaskDemander->setText(Form1->mLogininf.Remark);
    TaskCCList->setText(node.candidates);
    const QDateTime now = Clock::now();
    TaskCreateTime->setDateTimeValue(now);
    TaskCompleteTime->setDateTimeValue(now);
}

// ---- Candidates -------------------------------------------------------------------------------------

void TForm6::TaskCCListDropDown(QObject*) {
    if (!TaskPerformerList->isHidden()) {
        TaskPerformerList->hide();
    } else {
        TaskPerformerList->show();
        TaskPerformerList->raise();
        TaskPerformerList->setFocus();
    }
    nBok->setFocus();
}

void TForm6::TaskPerformerListClickCheck(QObject*) { rebuildCandidateText(); }

void TForm6::TaskPerformerListDblClick(QObject*) {
    // An empty list counts as all ticked.
    const bool allTicked = TaskPerformerList->CheckedItems().size() == TaskPerformerList->Count();
    for (int i = 0; i < TaskPerformerList->Count(); ++i) TaskPerformerList->setChecked(i, !allTicked);
    rebuildCandidateText();
}

void TForm6::rebuildCandidateText() {
    TaskCCList->setText(joinCandidates(TaskPerformerList->CheckedItems()));
}

// ---- Dispatch or save -------------------------------------------------------------------------------

void TForm6::nBokClick(QObject*) {
    const QString mode = nBok->text();
    if (mode == kDispatchCaption)
        dispatchTask();
    else if (mode == kUpdateCaption)
        saveTask();
}

void TForm6::writeFormInto(TTaskInf& task) const {
    task.TaskId = TaskId->text();
    task.TaskContent = TaskContent->Text();
    task.TaskDemander = TaskDemander->Text();
    task.TaskCreateTime = writeTimeText(TaskCreateTime->DateTime());
    task.TaskCompleteTime = writeTimeText(TaskCompleteTime->DateTime());
    task.TaskCCList = TaskCCList->Text();
}

void TForm6::dispatchTask() {
    if (TrimText(TaskContent->Text()).isEmpty()) {
        MessageDlg(kDispatchTitle, QStringLiteral("请先输入任务内容后再派发"), MsgIcon::None, MsgButton::Ok);
        return;
    }
    // The new task is composed in the detail window's record, which holds it afterwards.
    TTaskInf& task = Form5->mTaskInf;
    // A dispatch again after one whose reply was lost: that task is looked for first, never stored twice.
    if (mLostTask) {
        if (const std::optional<WriteVerdict> earlier = mDispatchSaves.settleEarlier()) {
            if (kiv::app::TellSaveVerdict(*earlier, kDispatchTitle)) {
                task = *std::exchange(mLostTask, {});
                finishDispatch();
            }
            return;
        }
    }
    // A project its creator deleted or completed meanwhile takes no task.
    if (stoppedByProject(projectNow(TaskId->text()), kDispatchTitle,
                         kiv::app::kCompletedProjectTakesNoTaskText))
        return;
    writeFormInto(task);
    task.TaskPerformer.clear();
    task.TaskCompleteFlag = QStringLiteral("0");
    task.TaskList.clear();
    task.TaskReadTime.clear();
    const WriteVerdict verdict = mDispatchSaves.settle(AddNewTask(task), kiv::data::TaskInsertCheck(task));
    if (verdict == WriteVerdict::NotLandedAfterLostReply || verdict == WriteVerdict::UnknownAfterLostReply) {
        // The form stays as filled: the next dispatch looks for this task first.
        mLostTask = task;
        kiv::app::TellSaveVerdict(verdict, kDispatchTitle);
        return;
    }
    if (!kiv::app::TellSaveVerdict(verdict, kDispatchTitle, kTaskExistsText)) {
        // Deleted or completed between the look above and the insertion: the server refused the task.
        // Otherwise (the server could not be reached, or refused it for another reason) the member is
        // told why.
        if (verdict == WriteVerdict::Failed) {
            const QString reason = kiv::app::LastFailureReason();
            if (!stoppedByProject(projectNow(task.TaskId), kDispatchTitle,
                                  kiv::app::kCompletedProjectTakesNoTaskText))
                kiv::app::TellSaveFailed(kDispatchTitle, kDispatchNotSavedText, reason);
        }
        return;
    }
    mLostTask.reset();
    finishDispatch();
    if (verdict == WriteVerdict::Stored)
        MessageDlg(kDispatchTitle, QStringLiteral("已成功派发任务，请提醒相关人员查看！"), MsgIcon::None,
                   MsgButton::Ok);
}

void TForm6::finishDispatch() {
    std::optional<TPreloadedCalls> calls;
    if (mDispatchSaves.announce()) {
        // The task is stored: a count that is not a whole number cannot be raised, and is left for the
        // detail window's reload, which stores the actual number of the project's tasks. Once stored,
        // the detail window holds the count as stored and its reload writes it no more.
        const std::optional<QString> count = raisedTaskCount(Form5->mProInf.ProTask);
        composeNotice(QStringLiteral(" 添加了派发任务，请以下执行人选注意查收"));
        // The count, the notice, the board and the windows' reloads go in one request.
        QList<kiv::protocol::BatchCall> batch;
        if (count) batch << PreloadWrite(UpdataProText(*count, Form5->mProInf));
        calls.emplace(batch + afterNotice());
        if (count && UpdataPro(*count, Form5->mProInf)) Form5->taskCountStored(*count);
        if (kiv::app::WriteNotice(mNotice)) Form1->FormNotice();
    }
    reloadWindows();
}

TForm6::ProjectNow TForm6::projectNow(const QString& proId) const {
    TPrograminf project = Form5->mProInf;
    project.ProId = proId;
    const PacketResult stored = SelectPro(kiv::data::ProjectRowQuery(project.ProId));
    if (!stored) return ProjectNow::Unknown;
    const std::optional<TPrograminf> row = kiv::data::ProjectRowOf(*stored, project);
    if (!row) return ProjectNow::Gone;
    // Open while its flag is "No" in any letter case, as the server and the project grid read it.
    return TrimText(row->ProCompleteFlag).compare(QLatin1String("No"), Qt::CaseInsensitive) == 0
               ? ProjectNow::Open
               : ProjectNow::Completed;
}

bool TForm6::stoppedByProject(ProjectNow state, const QString& title, const QString& completedText) {
    switch (state) {
        case ProjectNow::Gone:
            kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Project);
            Form1->FormInit();
            return true;
        case ProjectNow::Completed:
            MessageDlg(title, completedText, MsgIcon::Warning, MsgButton::Ok);
            reloadWindows();
            return true;
        case ProjectNow::Open:
        case ProjectNow::Unknown:
            break;
    }
    return false;
}

void TForm6::saveTask() {
    if (!mReplacedTask) return;
    const TTaskInf old = *mReplacedTask;
    // Performer, flag, completion note and read time are not written, so they stay as stored; the
    // project number and the dispatcher of a stored task do not change.
    TTaskInf task = old;
    writeFormInto(task);
    task.TaskId = old.TaskId;
    task.TaskDemander = old.TaskDemander;
    const QString title = QStringLiteral("更新任务");
    const WriteVerdict verdict =
        mUpdateSaves.settle(UpdataTask(task, old), kiv::data::TaskEditCheck(task, old));
    if (!kiv::app::TellSaveVerdict(verdict, title, kTaskExistsText)) {
        if (verdict == WriteVerdict::ChangedElsewhere) {
            kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Task);
            reloadWindows();
            showStoredTask(old);
        }
        // The project was completed after the re-edit was opened: the server refused the save.
        if (verdict == WriteVerdict::Failed)
            stoppedByProject(projectNow(old.TaskId), title, kiv::app::kCompletedProjectTaskNotEditedText);
        return;
    }
    mReplacedTask = task;
    if (mOpener) mOpener->taskReplaced(old, task);
    std::optional<TPreloadedCalls> calls;
    if (mUpdateSaves.announce()) {
        composeNotice(QStringLiteral(" 更新了派发任务，请以下执行人选注意查收"));
        calls.emplace(afterNotice());
        if (kiv::app::WriteNotice(mNotice)) Form1->FormNotice();
    }
    reloadWindows();
    // The completion-time picker keeps the state the re-edit opener gave it: only a privileged member
    // may change a task's required completion time, also on a second save.
    if (verdict == WriteVerdict::Stored)
        MessageDlg(title, QStringLiteral("已成功更新任务，请提醒相关人员查看！"), MsgIcon::None,
                   MsgButton::Ok);
}

void TForm6::showStoredTask(const TTaskInf& old) {
    std::optional<TTaskInf> stored;
    for (const kiv::toolkit::ClientDataSet* tasks : {&Form5->TaskDataSet, Form1->TaskDataSet})
        if (!stored && tasks->Active()) stored = kiv::data::TaskRowOf(tasks->packet(), old);
    mReplacedTask = stored;
    // Removed, or its text changed: nothing is left for this window to save.
    if (!stored) return;
    TaskContent->Clear();
    TaskContent->setText(stored->TaskContent);
    TaskCCList->setText(stored->TaskCCList);
    TaskCreateTime->setDateTimeValue(readTimeText(stored->TaskCreateTime));
    TaskCompleteTime->setDateTimeValue(readTimeText(stored->TaskCompleteTime));
}

void TForm6::composeNotice(const QString& what) {
    mNotice.ProContent = QStringLiteral("项目编号:") + TaskId->text() + what;
    mNotice.ProDemander = Form1->mLogininf.Remark;
    mNotice.ProPerformer = TaskCCList->Text();  // every candidate sees the notice as concerning them
    mNotice.ProCreateTime = TrimText(writeTimeText(Clock::now()));
}

QList<kiv::protocol::BatchCall> TForm6::afterNotice() const {
    return kiv::app::NoticeAndBoard(mNotice, Clock::now()) +
           kiv::app::ReloadWindowsReads(Form1->mLogininf.Remark, Form5->mProInf.ProId);
}

void TForm6::reloadWindows() {
    Form1->FormInit();
    Form5->Forminit();
}

void TForm6::FormClose() {
    // The dispatch opener disabled the detail window; after a re-edit this changes nothing.
    if (Form5) Form5->setEnabled(true);
}
