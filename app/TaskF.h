#pragma once
// TForm6, the task dispatch window. Created once at start-up and afterwards only shown and hidden.
//
// Two panels in one place, one visible at a time: Panel1, the department's workflow diagram (thirteen
// nodes Memo1..Memo13 joined by the arrows Image1..Image13), and Panel2, the task form. The mode is the
// caption of nBok:
//   "派发"  dispatch: opened by the detail window for its open project (mTaskInf.TaskId); choosing a
//          node presets the form; nBok adds the task, raises the project's task count and announces it.
//   "更新"  update: opened by a task pane's re-edit button with the form filled and a copy of the
//          pane's task handed over (setReplacedTask); nBok rewrites that task in place, provided it is
//          still stored as copied.

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>
#include <optional>

#include "CSupports.h"
#include "CheckListBox.h"
#include "ClientDataSet.h"
#include "ComboBox.h"
#include "DateTimePicker.h"
#include "Form.h"
#include "Memo.h"
#include "Picture.h"
#include "RichEdit.h"
#include "WriteLanding.h"

class TaskPane;

namespace kiv::app {
class Session;
class WindowHost;
struct TaskReedit;
}  // namespace kiv::app

class TForm6 : public kiv::toolkit::Form {
    Q_OBJECT
public:
    TForm6(const kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent = nullptr);

    // Workflow diagram.
    QWidget* Panel1;
    QList<kiv::toolkit::Memo*> mNodes;      // Memo1..Memo13 (index 0 is Memo1)
    QList<kiv::toolkit::Picture*> mArrows;  // Image1..Image13

    // Task form.
    QWidget* Panel2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* TaskId;
    kiv::toolkit::RichEdit* TaskContent;
    kiv::toolkit::ComboBox* TaskDemander;
    kiv::toolkit::ComboBox* TaskCCList;
    kiv::toolkit::CheckListBox* TaskPerformerList;
    kiv::toolkit::DateTimePicker* TaskCreateTime;
    kiv::toolkit::DateTimePicker* TaskCompleteTime;
    QPushButton* nBok;

    kiv::toolkit::ClientDataSet* LoginDataSet;

    TTaskInf mTaskInf;   // only TaskId is used: the project a dispatch is for
    TNoticeinf mNotice;  // the notice being composed

    // Refills the candidate check list with every member, the logged-in member ticked. Every opener
    // calls it before showing the window.
    void FormInit();

    // Dispatch mode for the project numbered `proId`: the workflow diagram shown, the candidates
    // refilled (a failure is shown, and the window opens all the same, so that closing it enables the
    // detail window again), the window shown.
    void OpenForDispatch(const QString& proId);
    // Update mode, opened by a task pane's re-edit button: the form filled with the task as the pane
    // shows it, the completion time enabled as the member may change it, the pane's copy of the task
    // as stored handed over (setReplacedTask), the task form shown.
    void OpenForUpdate(const kiv::app::TaskReedit& reedit, TaskPane* opener);

    // Update mode: the task a save rewrites, as stored when the re-edit was opened (this window's own
    // copy), and the pane that opened it, which is told of a successful save.
    void setReplacedTask(const TTaskInf& task, TaskPane* opener) {
        mReplacedTask = task;
        mOpener = opener;
    }
    const std::optional<TTaskInf>& replacedTask() const { return mReplacedTask; }

    // Choosing a node of the diagram.
    void Memo1DblClick(QObject* Sender);
    void Memo2DblClick(QObject* Sender);
    void Memo3DblClick(QObject* Sender);
    void Memo4DblClick(QObject* Sender);
    void Memo5DblClick(QObject* Sender);
    void Memo6DblClick(QObject* Sender);
    void Memo7DblClick(QObject* Sender);
    void Memo8DblClick(QObject* Sender);
    void Memo9DblClick(QObject* Sender);
    void Memo10DblClick(QObject* Sender);
    void Memo11DblClick(QObject* Sender);
    void Memo12DblClick(QObject* Sender);
    void Memo13DblClick(QObject* Sender);

    // The candidate selection.
    void TaskCCListDropDown(QObject* Sender);
    void TaskPerformerListClickCheck(QObject* Sender);
    void TaskPerformerListDblClick(QObject* Sender);

    // Dispatch or save, by the caption of nBok.
    void nBokClick(QObject* Sender);

protected:
    void FormClose() override;

private:
    const kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    std::optional<TTaskInf> mReplacedTask;
    TaskPane* mOpener = nullptr;
    // Saves whose answer said nothing certain are read back (a lost reply, a task found stored).
    kiv::data::SaveSettler mDispatchSaves;
    kiv::data::SaveSettler mUpdateSaves;
    // The task of a dispatch whose reply was lost and that has not shown up since.
    std::optional<TTaskInf> mLostTask;

    void FormCreate();
    void buildDiagram();
    void buildTaskForm();
    void chooseNode(int number);
    void rebuildCandidateText();
    // The form's values written into `task` (TaskId to TaskCompleteTime and TaskCCList).
    void writeFormInto(TTaskInf& task) const;
    void dispatchTask();
    // After a dispatch that stored the task: the count raised, the notice (unless written before),
    // both windows reloaded.
    void finishDispatch();
    void saveTask();
    // How the project numbered `proId` is stored now: open, completed, gone (its creator deleted it),
    // or not known (the read failed).
    enum class ProjectNow { Open, Completed, Gone, Unknown };
    ProjectNow projectNow(const QString& proId) const;
    // When the project is gone or completed, tells the member so (`completedText` in a box titled
    // `title`), reloads and returns true: the save cannot go on. False otherwise (a project that
    // cannot be read is left to the save itself, which then succeeds or fails on its own).
    bool stoppedByProject(ProjectNow state, const QString& title, const QString& completedText);
    // After a save that found the task changed: the task as stored now (from the reloaded grids)
    // becomes what the next save replaces, and the form shows it; none when it is gone.
    void showStoredTask(const TTaskInf& old);
    // The notice of a dispatch or a save: the project number shown, `what`, for the candidates.
    // The notice of a dispatch or re-edit, into mNotice.
    void composeNotice(const QString& what);
    // The calls that follow that notice: the notice, the board and the windows' reloads.
    QList<kiv::protocol::BatchCall> afterNotice() const;
    void reloadWindows();
};
