#pragma once
// TForm5, the project detail window: the project, its process nodes, its tasks and its progress.
// Created once at start-up and afterwards only shown and hidden, never destroyed before the end.
//
// Pages of mPage:
//   ProSheet       "项目详情"          the project's data, its process nodes, the project actions
//   TaskSheet      "任务详情"          the task grid TaskGurid and the task in hand (handlers: TaskPane)
//   ProgressSheet  "项目流程进度情况"  the progress grid: tasks against the staff roster (ProgressSheet.h)
//
// Everything shown comes from mProInf and the server at the last Forminit(); the project actions do
// not reload the window.

#include <QColor>
#include <memory>
#include <optional>

#include "CSupports.h"
#include "ChangeFollower.h"
#include "ClientDataSet.h"
#include "DataGrid.h"
#include "Edit.h"
#include "Form.h"
#include "Memo.h"
#include "StringGrid.h"
#include "TaskPane.h"
#include "WriteLanding.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kiv::app {
class Session;
class WindowHost;
}  // namespace kiv::app

class TForm5 : public kiv::toolkit::Form, public kiv::app::ChangeFollower {
    Q_OBJECT
public:
    TForm5(const kiv::app::Session& session, kiv::app::WindowHost& host, QWidget* parent = nullptr);

    // The open project (filled by the opener; rewritten in place by a project re-edit), the task in
    // hand and the notice being composed.
    TPrograminf mProInf;
    TTaskInf mTaskInf;
    TNoticeinf mNotice;

    // The project's tasks: latest required completion time first (the task grid), and in creation
    // order (the progress sheet).
    kiv::toolkit::ClientDataSet TaskDataSet{QStringLiteral("TaskDataSet")};
    kiv::toolkit::ClientDataSet ProgressDataSet{QStringLiteral("ProgressDataSet")};

    // State colours of the ProId label.
    static inline const QColor kOpenColour{200, 100, 50};
    static inline const QColor kDueColour{255, 50, 50};
    static inline const QColor kCompletedColour{100, 200, 50};

    QTabWidget* mPage;
    QWidget* ProSheet;
    QWidget* TaskSheet;
    QWidget* ProgressSheet;

    // ProSheet: caption labels Label1..Label10 and the values.
    QLabel* ProId;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QLabel* ProFrom;
    QLabel* ProAim;
    QLabel* ProContent;
    QLabel* Performer;
    QLabel* CreateTime;
    QLabel* CompleteTime;
    QLabel* ProTask;
    kiv::toolkit::Memo* Memo1;
    kiv::toolkit::Edit* Edit1;
    QPushButton* Button1;    // "添加节点"
    QPushButton* Button3;    // "派发任务"
    QPushButton* nUpdata;    // "重新编辑" (the project)
    QPushButton* mComplete;  // "完成" or "删除项目"

    // TaskSheet: the grid over TaskDataSet and the task in hand. Its handlers belong to the task pane.
    kiv::toolkit::DataGrid* TaskGurid;
    QLabel* Label11;
    QLabel* TaskID;
    QLabel* Label24;
    QLabel* TaskReadTime;
    QLabel* Label13;
    kiv::toolkit::Memo* TaskContent;
    QLabel* Label14;
    QLabel* TaskDemander;
    QLabel* Label15;
    QLabel* TaskPerformer;
    QLabel* Label16;
    QLabel* TaskCreateTime;
    QLabel* Label17;
    QLabel* TaskCompleteTime;
    QLabel* Label18;
    kiv::toolkit::Memo* TaskList;
    QPushButton* nApply;
    QPushButton* nComplete;
    QPushButton* nReset;

    // ProgressSheet: 12 columns by 20 rows, the first row and column fixed.
    kiv::toolkit::StringGrid* ProgressGrid;

    // The project opener, the whole of the main window's ProGridDblClick after it has read the row:
    // mProInf = project, Forminit(), the main window disabled, this window shown. When Forminit fails
    // (it throws) nothing else happens: the main window stays enabled and this window hidden.
    void OpenProject(const TPrograminf& project);

    // Reloads the window from mProInf and the server: the labels, the task grid, the progress sheet,
    // the nodes, the state colour and the action button; stores the counted tasks as the project's
    // ProTask. Throws when the tasks cannot be read or a stored time is no time; the steps after the
    // failing one do not run. Called by the opener and after every task change.
    void Forminit();

    // The project row as the server holds it to this window's knowledge (read when the project was
    // opened or reloaded, then as this window last stored it): what every write of this window
    // expects to find.
    const TPrograminf& storedProject() const { return mStored; }
    // A dispatch has stored the project's task count: the window holds it as stored, so that its
    // reload does not write it again.
    void taskCountStored(const QString& count) {
        mProInf.ProTask = count;
        mStored.ProTask = count;
    }
    // The creation window re-edited `old` into `now`: when this window still holds that project, its
    // record and what it knows of the stored row follow. The labels are not refreshed.
    void projectReplaced(const TPrograminf& old, const TPrograminf& now);
    // Reads the project again from the server and reloads the window from it; false (and nothing
    // changed) when it is no longer stored or cannot be read.
    bool reloadProject();

    // Event handlers of the project sheet, each run behind the standard error report.
    void Button1Click();
    void Button3Click();
    void mCompleteClick();
    void nUpdataClick();

    // Task sheet handlers: thin calls into the task pane (TaskPane.h), which does the work.
    void TaskGuridDrawColumnCell();
    void TaskGuridDblClick();
    void nApplyClick();
    void nCompleteClick();
    void nResetClick();
    TaskPane* taskPane() const { return mTaskPane.get(); }

    // Another member changed something: the project's tasks are read again, then the project (a project
    // that is gone stays shown as it was), keeping the task grid's row and scroll, the task in hand
    // with its typed note, the node being typed and the page shown.
    kiv::app::Calls changeReads() const override;
    void followChanges() override;

protected:
    // Hides the window (Form does) and enables the main window again.
    void FormClose() override;

private:
    const kiv::app::Session& mSession;
    kiv::app::WindowHost& mHost;
    std::unique_ptr<TaskPane> mTaskPane;
    TPrograminf mStored;
    // Reads back the project writes whose answer said nothing certain (a lost reply, a row found as
    // written).
    kiv::data::SaveSettler mSaves;

    void FormCreate();
    void createProjectSheet();
    void createTaskSheet();
    void createProgressSheet();
    void connectHandlers();

    void prepareProgressHeader();
    void fillProgressRows();
    void showProjectState();
    void showNodes(const QString& list);
    void completeProject();
    void deleteProject();
    // A deletion the server refused: why, in the member's words; when the project has tasks now,
    // the window is reloaded to show them.
    void tellDeletionRefused();
    void announce(const QString& content);
    void composeNotice(const QString& content);
    // The main window reloaded and then, when `announcing`, the notice `content` written.
    void reloadMainAndAnnounce(bool announcing, const QString& content);
    // The project row stored now, nullopt when it is gone; nullopt with `*readFailed` when the read
    // failed.
    std::optional<TPrograminf> readStoredProject(bool* readFailed) const;
    // A write found the project changed: the message, the window and the main window reloaded.
    void changedElsewhere();
};
