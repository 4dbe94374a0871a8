#pragma once
// What a window asks of the program's other windows without knowing them: open one, disable or enable
// the one it came from, and have them reload after a change. The program implements it once, at
// start-up (AppShell.h); a window test gives a window one of its own.
//
// The windows still work on each other's records where the program's design says so: a dispatch
// composes its new task in the detail window's task in hand and stores the project's task count in
// its open project (detailRecords).

#include <QDateTime>
#include <QString>

#include "CSupports.h"
#include "ProjectEditValues.h"

class QWidget;
class TaskPane;

namespace kiv::toolkit {
class ClientDataSet;
}

namespace kiv::app {

// The detail window's records that a dispatch or a task re-edit works on.
struct DetailRecords {
    TPrograminf& mProInf;                            // the open project
    TTaskInf& mTaskInf;                              // the task in hand; a dispatch composes its task here
    const kiv::toolkit::ClientDataSet& TaskDataSet;  // the open project's tasks
};

// A task pane's re-edit: the task as the pane shows it (its two times read already), the task as the
// pane last stored it (what the dispatch window's save replaces), and whether the member may change
// the required completion time.
struct TaskReedit {
    const TTaskInf& shown;
    QDateTime created;
    QDateTime due;
    const TTaskInf& replaced;
    bool mayChangeCompletion = false;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // ---- Opening windows. Each opener disables what the window it opens says (see there).
    // The creation window for a new project ("添加项目(A)").
    virtual void openProjectCreation() = 0;
    // The members window; `opener` is enabled again when it closes.
    virtual void openMembers(QWidget* opener) = 0;
    // The detail window for `project` (a double-click on a project row).
    virtual void openProjectDetail(const TPrograminf& project) = 0;
    // The creation window re-editing the detail window's project, with its own copy of the stored row.
    virtual void openProjectReedit(const TProjectEditValues& values, bool mayChangeCompletion,
                                   const TPrograminf& stored) = 0;
    // The dispatch window for the project numbered `proId`, showing the workflow diagram.
    virtual void openDispatch(const QString& proId) = 0;
    // The dispatch window re-editing a task of `opener`, which it tells of a save.
    virtual void openTaskReedit(const TaskReedit& reedit, TaskPane* opener) = 0;
    // The login window again, modal, after the session was lost; true when the member logged in.
    virtual bool logInAgain() = 0;

    // ---- The windows an edit window comes from.
    virtual QWidget* mainWindow() = 0;
    virtual void setMainWindowEnabled(bool enabled) = 0;
    virtual void setDetailWindowEnabled(bool enabled) = 0;

    // ---- Reloads after a change.
    // The main window's lists (its FormInit).
    virtual void reloadMainWindow() = 0;
    // The notice board (the main window's FormNotice).
    virtual void reloadNoticeBoard() = 0;
    // The detail window from its project and the server (its Forminit).
    virtual void reloadDetailWindow() = 0;
    // The creation window re-edited `old` into `now`: the detail window follows when it holds it.
    virtual void projectReplaced(const TPrograminf& old, const TPrograminf& now) = 0;

    // ---- The detail window's records.
    virtual DetailRecords detailRecords() = 0;
    // A dispatch has stored the project's task count: the detail window holds it as stored.
    virtual void detailTaskCountStored(const QString& count) = 0;
    // The main window's tasks, for a dispatch window that looks for a task as stored now.
    virtual const kiv::toolkit::ClientDataSet& mainTasks() = 0;
};

}  // namespace kiv::app
