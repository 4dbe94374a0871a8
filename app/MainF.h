#pragma once
// TForm1, the main window: the hub of the program. It owns the one connection to the application
// server (mSQLCon, mDSCon), the one remote method client mClient, the reminder timer and the logged-in
// member mLogininf. It shows two pages: the project page (search field, project grid, notice board)
// and the task page (the member's tasks with one task in detail under the grid).
//
// FormInit() is the one routine that connects (if not yet connected) and reloads the member's projects
// and tasks; the login runs it twice, other windows after every change. Its connect step catches
// nothing: a server that cannot be reached raises RemoteError to the caller, whose guard shows it.
// FormNotice() refreshes the notice board and switches the reminder timer on; TimerShow() is the
// timer's tick: the member's open projects and unfinished tasks in the caption, then the board.
// Closing the main window ends the program.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <memory>

#include "CSupports.h"
#include "ClientClassess.h"
#include "Form.h"
#include "LineBoard.h"
#include "NoticeBoardFeed.h"
#include "TaskPane.h"

class QAction;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace kiv::toolkit {
class ClientDataSet;
class DataGrid;
class Edit;
class Label;
class Memo;
class RichEdit;
}  // namespace kiv::toolkit

namespace kiv::timer {
class TTolmTimer;
}

namespace kiv::app {
class ServerStatus;
}

class TForm1 : public kiv::toolkit::Form {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The pause of the reminder timer.
    static constexpr int kReminderIntervalMs = 100000;
    // The longest a reminder tick waits for the server, all its queries together.
    static constexpr int kReminderTickBoundMs = 2000;
    // A call of any window that has waited this long runs the pending events (not user input), and
    // again as often, so that no window freezes on a slow or dead link.
    static constexpr int kCallEventIntervalMs = 250;

    // The connection and its provider connection; mDSCon runs over mSQLCon.
    kiv::client::TSQLConnection mSQLCon;
    kiv::client::TDSProviderConnection mDSCon{&mSQLCon};
    // The remote method client, absent until the first FormInit; registered with the data layer.
    std::unique_ptr<kiv::client::TKivServerDataBaseClient> mClient;
    // While a load waits for the server or takes in a result part by part, the window's pending events
    // (not user input) run every so many milliseconds (TDBXConnection::Responsive); 100 by default,
    // 0 (at every wait and every part) for tests.
    static int loadEventIntervalMs();
    static void setLoadEventIntervalMs(int ms);
    // True while events run in the middle of a load. A tick then does nothing (the next one comes), and
    // a FormInit or FormNotice asked for meanwhile runs once the load is done.
    bool loadingLists() const;
    // The reminder timer, absent until the first FormInit; owned by the window.
    QPointer<kiv::timer::TTolmTimer> Timer;

    // The wait cursor, the "server unreachable" sign and the login brought back (ServerStatus.h).
    kiv::app::ServerStatus* serverStatus() const { return mServerStatus; }

    TLogininf mLogininf;  // written only by the login
    TTaskInf mTaskInf;    // the task shown on the task page
    TNoticeinf mNotice;   // the notice being composed by a task action

    // Datasets, filled only from OpenSQL data packets. ProGrid shows ProDataSet, TaskGurid TaskDataSet.
    kiv::toolkit::ClientDataSet* ProDataSet;
    kiv::toolkit::ClientDataSet* TaskDataSet;
    kiv::toolkit::ClientDataSet* NoticeDataSet;

    // Menu bar.
    QMenuBar* MainMenu1;
    QAction* N1;  // "添加项目(A)"
    QAction* N2;  // "成员管理(U)"

    QTabWidget* mPage;

    // Project page.
    QWidget* ProTab;
    kiv::toolkit::Label* mLabel;
    kiv::toolkit::Edit* Edit1;
    QPushButton* nSelect;
    kiv::toolkit::DataGrid* ProGrid;
    // The notice board: one line a notice, read from the notices' packet as the board shows it.
    kiv::toolkit::LineBoard* NoticeEdit;
    // What the board holds, brought up to date by reading only what is new (NoticeBoardFeed.h).
    kiv::app::NoticeBoardFeed mNoticeFeed;

    // Task page; its behaviour belongs to the task pane.
    QWidget* TaskTab;
    kiv::toolkit::DataGrid* TaskGurid;
    kiv::toolkit::Label* Label1;
    kiv::toolkit::Label* TaskId;
    kiv::toolkit::Label* Label14;
    kiv::toolkit::Label* TaskReadTime;
    kiv::toolkit::Label* Label2;
    kiv::toolkit::Label* TaskDemander;
    kiv::toolkit::Label* Label3;
    kiv::toolkit::Label* TaskPerformer;
    kiv::toolkit::Label* Label5;
    kiv::toolkit::Memo* TaskContent;
    kiv::toolkit::Label* Label4;
    kiv::toolkit::Label* TaskCreateTime;
    kiv::toolkit::Label* Label6;
    kiv::toolkit::Label* TaskCompleteTime;
    kiv::toolkit::Label* Label7;
    kiv::toolkit::RichEdit* TaskList;
    QPushButton* nApply;
    QPushButton* nComplete;
    QPushButton* nUpdata;

    // Connects if needed, sets up the timer (not switched on) and reloads the member's projects and
    // tasks. A failed query leaves its dataset closed and raises to the caller.
    void FormInit();
    // The connection steps of FormInit alone: the login connects before any member's list can be read.
    void ConnectToServer() { connectIfNeeded(); }
    // Reloads the notice board with the notices of the last three days (a refresh that finds none
    // keeps the board's lines) and switches the reminder timer on. Raises when the query fails.
    void FormNotice();
    // The reminder tick. Never raises: a tick whose queries fail (the server unreachable for a
    // moment) leaves the caption and the board as they were, shows nothing, and the next tick tries
    // again.
    void TimerShow(QObject* S);

    // The project search with the text of Edit1.
    void nSelectClick();
    // The background of a project row as it is drawn now (the grid's painter calls it).
    QColor ProGridDrawColumnCell(int DataRow) const noexcept;
    // Opens the project of the current row in the project detail window.
    void ProGridDblClick();
    void N1Click();
    void N2Click();

    // Task page handlers: thin calls into the task pane (TaskPane.h), which does the work.
    void TaskGuridDrawColumnCell();
    void TaskGuridDblClick();
    void nApplyClick();
    void nCompleteClick();
    void nUpdataClick();
    TaskPane* taskPane() const { return mTaskPane.get(); }

protected:
    void FormClose() override;

private:
    std::unique_ptr<TaskPane> mTaskPane;
    kiv::app::ServerStatus* mServerStatus = nullptr;

    void FormCreate();
    void createMenu();
    void createProjectPage();
    void createTaskPage();
    // The connection steps of FormInit: open the connection, then the provider connection, then
    // create the remote method client once.
    void connectIfNeeded();
    // The timer steps of FormInit: created once, its pause and tick handler set every time.
    void setUpTimer();
    // Titles and widths of the project grid, applied each time a packet is loaded into it.
    void ProGridPacketLoaded();
    // The state colours of the project rows, for the minute in which they were worked out: a row's
    // colour depends only on its values and the current minute, and painting asks for it once per
    // cell. Emptied when a packet is loaded or the minute changes; an invalid entry is not worked out.
    mutable QList<QColor> mProRowColours;
    mutable QDateTime mProColoursMinute;
    // The scope of a load: the window stays alive while it waits, and a closing program stops it.
    kiv::client::TDBXConnection::Responsive respondWhileLoading();
    // True when called during another load: `load` is then put off until it is done.
    bool putOffWhileLoading(void (TForm1::*load)());
    // The client, or a clear failure when FormInit has not created it yet.
    kiv::client::TKivServerDataBaseClient& remoteClient();
};

extern TForm1* Form1;
