#pragma once
// The task pane shared by the main window's task page and the detail window's task sheet: a task grid
// with a detail pane and three buttons under it. The pane
//   - gives the grid its column titles and widths when a packet is loaded, and draws every row in the
//     colour of the task's state for the logged-in member (at paint time, so that a task turns overdue
//     at midnight without a reload);
//   - takes the row under the cursor as the window's task in hand (its mTaskInf), fills the detail
//     controls, sets the mode of the two action buttons, and stamps the first reading by a candidate;
//   - runs the workflow actions of the two buttons (claim, apply, send back, approve) and the re-edit
//     in the dispatch window.
// The two windows differ only where TaskPaneKind says: the neutral row colour, the list reloaded after
// a stamp, whether a reading makes the reader the performer, and the enabling of the re-edit button.
//
// The action buttons stay disabled until a task has been taken: before that they would act on an empty
// record. The re-edit does nothing until a task with a project number is in hand.
//
// After a stored application, send-back or approval the pane takes the task again from the reloaded
// grid: its buttons follow the state the move gave it (an approved task shows "已完成任务", disabled). A move
// the server refused or did not get is told in an error box with the reason, and the record is left as before
// the move, so that the same move can be made again.
//
// Every write names what the pane saw of the row (mSeen: the row as taken, then as this pane last
// stored it), so a change made meanwhile by another member makes it change nothing. The pane then
// says so, reloads both windows, takes the task again from the reloaded grid (without a reading
// stamp) and writes no notice.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "CSupports.h"
#include "ClientDataSet.h"
#include "DataGrid.h"
#include "WriteLanding.h"

namespace kiv::app {
class Session;
class WindowHost;
}  // namespace kiv::app

enum class TaskPaneKind { Main, Detail };

// The window's controls the pane works on (all owned by the window).
struct TaskPaneControls {
    kiv::toolkit::DataGrid* TaskGurid = nullptr;
    kiv::toolkit::ClientDataSet* TaskDataSet = nullptr;
    QLabel* TaskId = nullptr;  // TaskID in the detail window
    QLabel* TaskReadTime = nullptr;
    QLabel* TaskDemander = nullptr;
    QLabel* TaskPerformer = nullptr;
    QLabel* TaskCreateTime = nullptr;
    QLabel* TaskCompleteTime = nullptr;
    QTextEdit* TaskContent = nullptr;  // a Memo or a RichEdit
    QTextEdit* TaskList = nullptr;     // the completion note: RichEdit (main) or Memo (detail)
    QPushButton* nApply = nullptr;
    QPushButton* nComplete = nullptr;
    QPushButton* reedit = nullptr;  // nUpdata (main) or nReset (detail)
};

class TaskPane {
public:
    // `task` and `notice` are the window's mTaskInf and mNotice. The session gives the member; the host
    // the reloads after a move, the detail window's project and the dispatch window for a re-edit.
    TaskPane(TaskPaneKind kind, const TaskPaneControls& controls, TTaskInf& task, TNoticeinf& notice,
             const kiv::app::Session& session, kiv::app::WindowHost& host);

    // TaskGuridDrawColumnCell: titles and widths of the ten task columns, after every load.
    void applyColumnLayout();
    // The background row `row` is drawn with now.
    QColor rowColour(int row) const;

    // TaskGuridDblClick.
    void takeTask();
    // nApplyClick, nCompleteClick, and nUpdataClick / nResetClick.
    void applyClick();
    void completeClick();
    void reeditClick();

    bool taskTaken() const { return mTaken; }

    // After the grid was reloaded for another member's change: the held task is taken again from it
    // (its buttons follow its state; no reading stamp), and a completion note the member has typed
    // since the task was shown stays as typed.
    void followReload();

    // The dispatch window replaced `old` by `now` (a re-edit opened from this pane): when this pane
    // still holds that task, its record and what it saw follow the stored row.
    void taskReplaced(const TTaskInf& old, const TTaskInf& now);

private:
    TaskPaneKind mKind;
    TaskPaneControls c;
    TTaskInf& mTaskInf;
    TNoticeinf& mNotice;
    const kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    bool mTaken = false;
    // The row as the server holds it to this pane's knowledge: what every write expects to find.
    TTaskInf mSeen;
    // Reads back the writes whose answer said nothing certain (a lost reply, a row found as written).
    kiv::data::SaveSettler mSaves;

    QString memberName() const;
    QString detailProjectId() const;
    // Fills the record, the pane and the button mode from `row`; with `stamp` a first reading by a
    // candidate stores the read time.
    void showTask(const TTaskInf& row, bool stamp);
    // False when another member stored a read time first (nothing was written).
    bool stampReadTime();
    // After a write that found the row changed: the message, the reloads, the task taken again.
    void changedElsewhere(bool reloadBothWindows);
    // Takes the held task again from the reloaded grid without a stamp; with no such row left the
    // action buttons are disabled.
    void retakeFromGrid();
    void reloadList();
    // Writes flag, note and the record's performer, expecting the row as seen, and settles a write
    // whose answer said nothing certain (the member is told, titled `title`). The verdict; on
    // ChangedElsewhere the member has been told and the windows reloaded; a write that failed is
    // told too. When the move is not stored (or not known to be), the record is `held` again, the
    // task as held before the move changed it.
    kiv::data::WriteVerdict writeTransition(const QString& flag, const QString& note, const QString& title,
                                            const TTaskInf& held);
    // After a stored move that changed the task's state, and its notice: both windows reloaded and
    // the task taken again from the reloaded grid, so the buttons follow its new state.
    void finishMove();
    // Writes the notice "项目编号:" + TaskId + `what`, concerning `concerns`.
    void announce(const QString& what, const QString& concerns);
    // The calls that follow a notice of mNotice: the notice, the board and the windows' reloads.
    QList<kiv::protocol::BatchCall> afterNotice() const;
    // The notice of a workflow move, unless an earlier save of the same move announced it already.
    void announceIfNew(const QString& what, const QString& concerns);
    void reloadWindows();
};
