#include "TaskPane.h"

#include <algorithm>
#include <iterator>

#include "ActionCalls.h"
#include "ChangedElsewhere.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Label.h"
#include "Memo.h"
#include "RichEdit.h"
#include "RowColourDelegate.h"
#include "SaveOutcome.h"
#include "Session.h"
#include "StoredRows.h"
#include "TaskRules.h"
#include "TimeText.h"
#include "WindowHost.h"

using namespace kiv::toolkit;
using namespace kiv::tasks;
using kiv::data::WriteVerdict;

namespace {

struct TaskColumn {
    const char16_t* title;
    int width;
};

// The ten columns of Task, in table order.
constexpr TaskColumn kTaskColumns[] = {
    {u"立项编号", 95},  {u"任务内容", 90}, {u"创建人员", 60}, {u"执行人员", 60},  {u"创建时间", 105},
    {u"需求时间", 105}, {u"完成状态", 75}, {u"完成情况", 92}, {u"阅看时间", 105}, {u"关联人员", 75},
};
constexpr int kTaskColumnCount = int(std::size(kTaskColumns));

// Value labels are toolkit Labels in one window and plain QLabels in the other. A value label grows to
// show its whole text and never shrinks below its design width.
void setLabel(QLabel* label, const QString& text) {
    if (auto* captioned = qobject_cast<Label*>(label))
        captioned->setCaption(text);
    else
        label->setText(text);
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

// The two note controls are a Memo in one window and a RichEdit in the other.
QString textOf(QTextEdit* edit) {
    if (auto* memo = qobject_cast<Memo*>(edit)) return memo->Text();
    if (auto* rich = qobject_cast<RichEdit*>(edit)) return rich->Text();
    return edit->toPlainText();
}

void clearText(QTextEdit* edit) {
    if (auto* memo = qobject_cast<Memo*>(edit)) return memo->Clear();
    if (auto* rich = qobject_cast<RichEdit*>(edit)) return rich->Clear();
    edit->clear();
}

void addLine(QTextEdit* edit, const QString& line) {
    if (auto* memo = qobject_cast<Memo*>(edit)) return memo->AddLine(line);
    if (auto* rich = qobject_cast<RichEdit*>(edit)) return rich->AddLine(line);
    edit->append(line);
}

QString nowText() { return TrimText(writeTimeText(Clock::now())); }

// A workflow move that the server refused or did not get.
const QString kMoveNotSavedText = QStringLiteral("操作没有保存，任务状态没有改变。");

bool confirmed(const QString& title, const QString& text) {
    return MessageDlg(title, text, MsgIcon::Information, MsgButton::Yes | MsgButton::No) == MsgButton::Yes;
}

}  // namespace

TaskPane::TaskPane(TaskPaneKind kind, const TaskPaneControls& controls, TTaskInf& task, TNoticeinf& notice,
                   const kiv::app::Session& session, kiv::app::WindowHost& host)
    : mKind(kind), c(controls), mTaskInf(task), mNotice(notice), mSession(session), mHost(host) {
    c.TaskGurid->setItemDelegate(
        new RowColourDelegate([this](int row) { return rowColour(row); }, c.TaskGurid));
    // Nothing to act on until a task is taken; the captions keep their design texts until then.
    c.nApply->setEnabled(false);
    c.nComplete->setEnabled(false);
}

QString TaskPane::memberName() const { return mSession.memberName(); }

QString TaskPane::detailProjectId() const { return mHost.detailRecords().mProInf.ProId; }

// ---- The grid -----------------------------------------------------------------------------------------

void TaskPane::applyColumnLayout() {
    DataGrid* grid = c.TaskGurid;
    const int columns = grid->ColumnCount();
    for (int i = 0; i < columns && i < kTaskColumnCount; ++i) {
        grid->setColumnWidth(i, kTaskColumns[i].width);
        grid->setColumnTitle(i, QString::fromUtf16(kTaskColumns[i].title), Qt::AlignCenter);
    }
}

QColor TaskPane::rowColour(int row) const {
    const ClientDataSet* ds = c.TaskDataSet;
    const Rgb neutral = mKind == TaskPaneKind::Main ? kMainNeutral : kDetailNeutral;
    Rgb colour = neutral;
    if (ds->Active() && row >= 0 && row < ds->RecordCount() && ds->FieldCount() >= kTaskColumnCount) {
        colour = kiv::tasks::rowColour(
            classifyTaskRow(memberName(), ds->cell(row, 9), ds->cell(row, 6), ds->cell(row, 5), Clock::now()),
            neutral);
    }
    return QColor(colour.red, colour.green, colour.blue);
}

// ---- Taking a task ------------------------------------------------------------------------------------

void TaskPane::takeTask() {
    ClientDataSet* ds = c.TaskDataSet;
    const bool onRow = ds->Active() && ds->RecNo() >= 0;
    auto field = [&](int i) { return onRow && i < ds->FieldCount() ? TrimText(ds->Fields(i)) : QString(); };
    showTask(TTaskInf{field(0), field(1), field(2), field(3), field(4), field(5), field(6), field(7),
                      field(8), field(9)},
             true);
}

void TaskPane::showTask(const TTaskInf& row, bool stamp) {
    mTaskInf = row;
    mSeen = row;
    mTaken = true;

    const ButtonMode mode = buttonModeForFlag(mTaskInf.TaskCompleteFlag);
    c.nApply->setText(mode.applyCaption);
    c.nComplete->setText(mode.completeCaption);
    c.nApply->setEnabled(mode.enabled);
    c.nComplete->setEnabled(mode.enabled);

    setLabel(c.TaskId, mTaskInf.TaskId);
    clearText(c.TaskContent);
    addLine(c.TaskContent, mTaskInf.TaskContent);
    setLabel(c.TaskDemander, mTaskInf.TaskDemander);
    setLabel(c.TaskPerformer, mTaskInf.TaskPerformer);
    setLabel(c.TaskCreateTime, mTaskInf.TaskCreateTime);
    setLabel(c.TaskCompleteTime, mTaskInf.TaskCompleteTime);

    // The note of the row as taken: a stamp below reloads the grid and moves its current row.
    const QString note = mTaskInf.TaskList;
    bool stamped = true;
    if (stamp)
        stamped = stampReadTime();
    else
        setLabel(c.TaskReadTime, TrimText(mTaskInf.TaskReadTime));
    if (mKind == TaskPaneKind::Main) setLabel(c.TaskPerformer, TrimText(mTaskInf.TaskPerformer));

    clearText(c.TaskList);
    for (const QString& line : splitCompletionNote(note)) addLine(c.TaskList, line);

    if (mKind == TaskPaneKind::Main && !TrimText(mTaskInf.TaskId).isEmpty()) c.reedit->setEnabled(true);
    // From here on, a change to the note is the member's typing (followReload keeps it).
    c.TaskList->document()->setModified(false);
    // Another reader was first: their read time stands; this reading is shown as stored.
    if (!stamped) changedElsewhere(false);
}

bool TaskPane::stampReadTime() {
    const QString me = memberName();
    if (!readingStampsReadTime(mTaskInf.TaskReadTime, me, mTaskInf.TaskCCList)) {
        setLabel(c.TaskReadTime, TrimText(mTaskInf.TaskReadTime));
        return true;
    }
    const QString readText = composeReadTime(Clock::now(), me);
    // In the main window the reader becomes the record's performer; the next workflow write stores it.
    if (mKind == TaskPaneKind::Main) mTaskInf.TaskPerformer = me;
    // Shown whether or not the write succeeds.
    setLabel(c.TaskReadTime, readText);
    // A stamp whose reply was lost is read back quietly: a stamp that did not land is made again at
    // the next reading.
    const WriteVerdict verdict =
        mSaves.settle(UpdataTask(readText, mTaskInf), kiv::data::TaskReadTimeCheck(readText, mTaskInf));
    if (kiv::data::SavedAsSent(verdict)) {
        mTaskInf.TaskReadTime = readText;
        mSeen.TaskReadTime = readText;
        mNotice.ProContent = QStringLiteral("项目编号:") + mTaskInf.TaskId +
                             QStringLiteral(" 下派发任务已被") + me + QStringLiteral("查阅");
        mNotice.ProDemander = me;
        mNotice.ProPerformer = mTaskInf.TaskPerformer;
        mNotice.ProCreateTime = nowText();
        std::optional<TPreloadedCalls> calls;
        if (mSaves.announce()) calls.emplace(afterNotice());
        if (mSaves.announce() && kiv::app::WriteNotice(mNotice)) mHost.reloadNoticeBoard();
        reloadList();
        return true;
    }
    return verdict != WriteVerdict::ChangedElsewhere;
}

void TaskPane::changedElsewhere(bool reloadBothWindows) {
    kiv::app::ShowChangedByAnotherMember(kiv::app::ChangedRecord::Task);
    if (reloadBothWindows)
        reloadWindows();
    else
        reloadList();
    retakeFromGrid();
}

void TaskPane::retakeFromGrid() {
    const ClientDataSet* ds = c.TaskDataSet;
    if (ds->Active()) {
        if (const std::optional<TTaskInf> row = kiv::data::TaskRowOf(ds->packet(), mTaskInf)) {
            showTask(*row, false);
            return;
        }
    }
    // The task is gone from this grid (removed, re-edited, or no longer the member's).
    mTaken = false;
    c.nApply->setEnabled(false);
    c.nComplete->setEnabled(false);
}

void TaskPane::followReload() {
    if (!mTaken) return;
    const bool typed = c.TaskList->document()->isModified();
    const QString note = c.TaskList->toPlainText();
    retakeFromGrid();
    if (!typed || !mTaken) return;
    if (auto* memo = qobject_cast<Memo*>(c.TaskList))
        memo->setText(note);
    else if (auto* rich = qobject_cast<RichEdit*>(c.TaskList))
        rich->setText(note);
    else
        c.TaskList->setPlainText(note);
    c.TaskList->document()->setModified(true);
}

void TaskPane::taskReplaced(const TTaskInf& old, const TTaskInf& now) {
    if (!mTaken || !kiv::data::SameTaskKey(mSeen, old)) return;
    for (TTaskInf* record : {&mTaskInf, &mSeen}) {
        record->TaskContent = now.TaskContent;
        record->TaskCreateTime = now.TaskCreateTime;
        record->TaskCompleteTime = now.TaskCompleteTime;
        record->TaskCCList = now.TaskCCList;
    }
}

void TaskPane::reloadList() {
    const QString me = memberName();
    if (mKind == TaskPaneKind::Main)
        c.TaskDataSet->setData(SelectTask(me, me));
    else
        c.TaskDataSet->setData(SelectTask(detailProjectId(), true));
    c.TaskDataSet->Open();
}

// ---- Workflow actions ---------------------------------------------------------------------------------

void TaskPane::announce(const QString& what, const QString& concerns) {
    mNotice.ProContent = QStringLiteral("项目编号:") + mTaskInf.TaskId + what;
    mNotice.ProDemander = memberName();
    mNotice.ProPerformer = concerns;
    mNotice.ProCreateTime = nowText();
    // The reload that follows the notice comes in its request too (kept while the action runs).
    const TPreloadedCalls calls(afterNotice());
    if (kiv::app::WriteNotice(mNotice)) mHost.reloadNoticeBoard();
}

QList<kiv::protocol::BatchCall> TaskPane::afterNotice() const {
    return kiv::app::NoticeAndBoard(mNotice, Clock::now()) +
           kiv::app::ReloadWindowsReads(memberName(), detailProjectId());
}

void TaskPane::reloadWindows() {
    mHost.reloadMainWindow();
    mHost.reloadDetailWindow();
}

WriteVerdict TaskPane::writeTransition(const QString& flag, const QString& note, const QString& title,
                                       const TTaskInf& held) {
    const WriteVerdict verdict = mSaves.settle(UpdataTask(flag, note, mTaskInf, mSeen),
                                               kiv::data::TaskTransitionCheck(flag, note, mTaskInf, mSeen));
    if (kiv::app::TellSaveVerdict(verdict, title)) {
        mSeen.TaskCompleteFlag = flag;
        mSeen.TaskList = TrimText(note);
        mSeen.TaskPerformer = TrimText(mTaskInf.TaskPerformer);
        return verdict;
    }
    if (verdict == WriteVerdict::ChangedElsewhere) {
        changedElsewhere(true);
        return verdict;
    }
    // Not stored (or not known to be): the record is the task as held before, so that the member can
    // make the same move again.
    mTaskInf = held;
    if (verdict == WriteVerdict::Failed) kiv::app::TellSaveFailed(title, kMoveNotSavedText);
    return verdict;
}

void TaskPane::finishMove() {
    reloadWindows();
    // The buttons follow the task's new state, as they do in every other window showing it. The main
    // window's re-edit stays as its reload left it: taken away until the member takes a task again.
    const bool reeditOn = c.reedit->isEnabled();
    retakeFromGrid();
    c.reedit->setEnabled(reeditOn);
}

void TaskPane::announceIfNew(const QString& what, const QString& concerns) {
    if (mSaves.announce()) announce(what, concerns);
}

void TaskPane::applyClick() {
    if (!mTaken) return;
    const QString caption = c.nApply->text();
    const QString note = TrimText(textOf(c.TaskList));
    const QString applyTitle = QStringLiteral("申请完成任务！");

    if (caption == kApplyCaption) {
        if (note.isEmpty()) {
            MessageDlg(applyTitle, QStringLiteral("请先输入任务完成情况说明后点击申请完成任务！"),
                       MsgIcon::Information, MsgButton::Ok);
            return;
        }
        const TTaskInf held = mTaskInf;
        mTaskInf.TaskCompleteFlag = QStringLiteral("1");
        mTaskInf.TaskList = note;
        const WriteVerdict verdict = writeTransition(QStringLiteral("1"), note, applyTitle, held);
        if (!kiv::data::SavedAsSent(verdict)) return;
        announceIfNew(QStringLiteral(" 下的派发任务已申请完成任务，请相关派发人查看！"),
                      mTaskInf.TaskPerformer);
        finishMove();
        if (verdict == WriteVerdict::Stored)
            MessageDlg(applyTitle,
                       QStringLiteral("已将任务完成申请提交至") + mTaskInf.TaskDemander +
                           QStringLiteral(",请等待审核结果."),
                       MsgIcon::Information, MsgButton::Ok);
    } else if (caption == kReapplyCaption) {
        // Only the dispatcher sends a task back.
        if (mTaskInf.TaskDemander != memberName()) return;
        const QString title = QStringLiteral("驳回重新完成任务！");
        if (!confirmed(title, QStringLiteral("是否要求任务执行人重新完成该任务，请确保已将原因告知执行人。")))
            return;
        const TTaskInf held = mTaskInf;
        mTaskInf.TaskCompleteFlag = QStringLiteral("0");
        mTaskInf.TaskList = note;
        if (!kiv::data::SavedAsSent(writeTransition(QStringLiteral("0"), note, title, held))) return;
        announceIfNew(QStringLiteral(" 下的派发任务已由派发人驳回重新完成，请相关执行人重新完成！"),
                      mTaskInf.TaskPerformer);
        finishMove();
    }
}

void TaskPane::completeClick() {
    if (!mTaken) return;
    const QString caption = c.nComplete->text();

    if (caption == kClaimCaption) {
        const QString performer = TrimText(mTaskInf.TaskPerformer);
        setLabel(c.TaskPerformer, performer);
        // A task with a performer in the record is not claimed again (in the main window a first
        // reading already made the reader its performer).
        if (!performer.isEmpty()) return;
        const QString title = QStringLiteral("领取任务！");
        if (!confirmed(title, QStringLiteral("是否领取该任务,若非预定执行人，请告知执行人。"))) return;
        const TTaskInf held = mTaskInf;
        mTaskInf.TaskPerformer = memberName();
        // A claim empties the stored note; the record keeps its own. Not claimed (or not yet known
        // to be): the task may be claimed again.
        if (!kiv::data::SavedAsSent(writeTransition(QStringLiteral("0"), QString(), title, held))) return;
        announceIfNew(QStringLiteral(" 下的派发任务已被人领取！"), mTaskInf.TaskDemander);
        // The task stays open, and so do its buttons; the record keeps its note.
        reloadWindows();
    } else if (caption == kApproveCaption) {
        if (TrimText(mTaskInf.TaskCompleteFlag) != QLatin1String("1")) return;
        const QString title = QStringLiteral("同意完成任务");
        if (!confirmed(title, QStringLiteral("是否同意执行人完成该任务？"))) return;
        const TTaskInf held = mTaskInf;
        mTaskInf.TaskCompleteFlag = QStringLiteral("2");
        // The note stays as it was taken with the task, whatever the note control shows now.
        if (!kiv::data::SavedAsSent(writeTransition(QStringLiteral("2"), mTaskInf.TaskList, title, held)))
            return;
        announceIfNew(QStringLiteral(" 下的派发任务已完成！"), mTaskInf.TaskDemander);
        finishMove();
    }
}

// ---- Re-edit in the dispatch window ---------------------------------------------------------------------

void TaskPane::reeditClick() {
    if (!mTaken || TrimText(mTaskInf.TaskId).isEmpty()) return;
    // Read both times first, so that a bad one leaves the dispatch window untouched.
    const QDateTime created = kiv::data::ReadTimeText(
        mTaskInf.TaskCreateTime, QStringLiteral("creation time of a task of ") + mTaskInf.TaskId);
    const QDateTime due =
        kiv::data::ReadTimeText(mTaskInf.TaskCompleteTime,
                                QStringLiteral("required completion time of a task of ") + mTaskInf.TaskId);

    // Only a privileged member may change a task's required completion time. The dispatch window keeps
    // its own copy of the task as stored: taking another task here while it is open does not change
    // what its save replaces.
    mHost.openTaskReedit({mTaskInf, created, due, mSeen, mSession.privileged()}, this);
}
