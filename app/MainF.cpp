#include "MainF.h"

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <iterator>
#include <stdexcept>

#include "ActionCalls.h"
#include "Application.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "Edit.h"
#include "Fonts.h"
#include "Guard.h"
#include "Label.h"
#include "LineBoard.h"
#include "Memo.h"
#include "NoticeBoardLines.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "ProjectGrid.h"
#include "ProjectSearch.h"
#include "Reminders.h"
#include "RichEdit.h"
#include "RowColourDelegate.h"
#include "ServerStatus.h"
#include "SessionLogin.h"
#include "TimeText.h"
#include "UserF.h"
#include "utTimer.h"

TForm1* Form1 = nullptr;

using namespace kiv::toolkit;
using kiv::client::RemoteError;

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : Form(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kiv::app::kInitialCaption);

    ProDataSet = new ClientDataSet(QStringLiteral("ProDataSet"), this);
    TaskDataSet = new ClientDataSet(QStringLiteral("TaskDataSet"), this);
    NoticeDataSet = new ClientDataSet(QStringLiteral("NoticeDataSet"), this);

    createMenu();
    mServerStatus = new kiv::app::ServerStatus(MainMenu1, &mSQLCon, &kiv::app::LogInAgain);
    mSQLCon.Observer = mServerStatus;
    setClientSize(936, 474);

    mPage = new QTabWidget(client());
    mPage->setObjectName(QStringLiteral("mPage"));
    mPage->setGeometry(8, 8, 920, 458);
    createProjectPage();
    createTaskPage();

    kiv::app::SetNoticeBoardFeed(&mNoticeFeed);
    runGuarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
    kiv::app::SetNoticeBoardFeed(nullptr);
    // The timer goes first: no tick may run against a client that is being destroyed.
    delete Timer.data();
    // The data layer must not keep a pointer to the client that goes away with this window.
    if (mClient && RemoteClient() == mClient.get()) SetRemoteClient(nullptr);
}

void TForm1::createMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Captions without "&": the menu has no automatic access keys.
    N1 = MainMenu1->addAction(QStringLiteral("添加项目(A)"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = MainMenu1->addAction(QStringLiteral("成员管理(U)"));
    N2->setObjectName(QStringLiteral("N2"));
    // The captions name their access keys, "(A)" and "(U)": Alt with the letter opens them.
    N1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    N2->setShortcut(QKeySequence(Qt::ALT | Qt::Key_U));
    connect(N1, &QAction::triggered, this, guarded([this] { N1Click(); }));
    connect(N2, &QAction::triggered, this, guarded([this] { N2Click(); }));
}

void TForm1::createProjectPage() {
    ProTab = new QWidget;
    ProTab->setObjectName(QStringLiteral("ProTab"));
    mPage->addTab(ProTab, QStringLiteral("项目查询"));

    mLabel = placeLabel(ProTab, "mLabel", QStringLiteral("查询条件："), 16, 14);
    mLabel->resize(60, 13);
    Edit1 = new Edit(ProTab);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(82, 12, 592, 21);
    nSelect = makeButton(ProTab, "nSelect", QStringLiteral("查询"), QRect(728, 10, 129, 25));
    connect(nSelect, &QPushButton::clicked, this, guarded([this] { nSelectClick(); }));
    // Enter in the search field searches.
    connect(Edit1, &QLineEdit::returnPressed, this, guarded([this] { nSelectClick(); }));

    ProGrid = new DataGrid(ProTab);
    ProGrid->setObjectName(QStringLiteral("ProGrid"));
    ProGrid->setGeometry(3, 41, 906, 248);
    ProGrid->setDataSet(ProDataSet);
    ProGrid->setExportTitle(QStringLiteral("项目查询"));
    ProGrid->setItemDelegate(
        new RowColourDelegate([this](int row) { return ProGridDrawColumnCell(row); }, ProGrid));
    connect(ProGrid, &DataGrid::packetLoaded, this, guarded([this] { ProGridPacketLoaded(); }));
    connect(ProGrid, &DataGrid::DblClick, this, guarded([this] { ProGridDblClick(); }));

    NoticeEdit = new LineBoard(ProTab);
    NoticeEdit->setObjectName(QStringLiteral("NoticeEdit"));
    NoticeEdit->setGeometry(3, 293, 906, 134);
    NoticeEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    NoticeEdit->setFont(tahomaFont(8));
}

void TForm1::createTaskPage() {
    TaskTab = new QWidget;
    TaskTab->setObjectName(QStringLiteral("TaskTab"));
    mPage->addTab(TaskTab, QStringLiteral("任务查询"));

    TaskGurid = new DataGrid(TaskTab);
    TaskGurid->setObjectName(QStringLiteral("TaskGurid"));
    TaskGurid->setGeometry(3, 3, 906, 158);
    TaskGurid->setDataSet(TaskDataSet);
    TaskGurid->setExportTitle(QStringLiteral("任务查询"));

    // Caption labels and the value labels with their texts until a task is taken.
    Label1 = placeLabel(TaskTab, "Label1", QStringLiteral("立项编号："), 40, 179);
    TaskId = placeLabel(TaskTab, "TaskId", QStringLiteral("ID"), 116, 179);
    Label14 = placeLabel(TaskTab, "Label14", QStringLiteral("执行人阅读时间："), 232, 179);
    TaskReadTime = placeLabel(TaskTab, "TaskReadTime", QStringLiteral("RTime"), 334, 179);
    Label2 = placeLabel(TaskTab, "Label2", QStringLiteral("派  发  人："), 512, 179);
    TaskDemander = placeLabel(TaskTab, "TaskDemander", QStringLiteral("Person"), 592, 179);
    Label3 = placeLabel(TaskTab, "Label3", QStringLiteral("执  行  人："), 712, 179);
    TaskPerformer = placeLabel(TaskTab, "TaskPerformer", QStringLiteral("Person"), 792, 179);

    Label5 = placeLabel(TaskTab, "Label5", QStringLiteral("任务内容："), 40, 235);
    TaskContent = new Memo(TaskTab);
    TaskContent->setObjectName(QStringLiteral("TaskContent"));
    TaskContent->setGeometry(120, 212, 789, 56);
    TaskContent->setReadOnly(true);
    TaskContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Label4 = placeLabel(TaskTab, "Label4", QStringLiteral("创建时间："), 40, 292);
    TaskCreateTime = placeLabel(TaskTab, "TaskCreateTime", QStringLiteral("CTime"), 116, 292);
    Label6 = placeLabel(TaskTab, "Label6", QStringLiteral("完成时间："), 232, 292);
    TaskCompleteTime = placeLabel(TaskTab, "TaskCompleteTime", QStringLiteral("PTime"), 312, 292);

    // The two-line caption is set by FormCreate.
    Label7 = placeLabel(TaskTab, "Label7", QString(), 40, 343);
    TaskList = new RichEdit(TaskTab);
    TaskList->setObjectName(QStringLiteral("TaskList"));
    TaskList->setGeometry(120, 327, 789, 66);
    TaskList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TaskList->setFont(tahomaFont(8));

    nApply = makeButton(TaskTab, "nApply", QStringLiteral("申请完成"), QRect(251, 399, 89, 25));
    nComplete = makeButton(TaskTab, "nComplete", QStringLiteral("同意完成"), QRect(512, 399, 81, 25));
    nUpdata = makeButton(TaskTab, "nUpdata", QStringLiteral("重新编辑"), QRect(712, 296, 89, 25));

    mTaskPane = std::make_unique<TaskPane>(
        TaskPaneKind::Main,
        TaskPaneControls{TaskGurid, TaskDataSet, TaskId, TaskReadTime, TaskDemander, TaskPerformer,
                         TaskCreateTime, TaskCompleteTime, TaskContent, TaskList, nApply, nComplete, nUpdata},
        mTaskInf, mNotice);
    connect(TaskGurid, &DataGrid::packetLoaded, this, guarded([this] { TaskGuridDrawColumnCell(); }));
    connect(TaskGurid, &DataGrid::DblClick, this, guarded([this] { TaskGuridDblClick(); }));
    connect(nApply, &QPushButton::clicked, this, guarded([this] { nApplyClick(); }));
    connect(nComplete, &QPushButton::clicked, this, guarded([this] { nCompleteClick(); }));
    connect(nUpdata, &QPushButton::clicked, this, guarded([this] { nUpdataClick(); }));
}

// ---- Task page: the task pane does the work ----------------------------------------------------

void TForm1::TaskGuridDrawColumnCell() { mTaskPane->applyColumnLayout(); }
void TForm1::TaskGuridDblClick() { mTaskPane->takeTask(); }
void TForm1::nApplyClick() { mTaskPane->applyClick(); }
void TForm1::nCompleteClick() { mTaskPane->completeClick(); }
void TForm1::nUpdataClick() { mTaskPane->reeditClick(); }

void TForm1::FormCreate() {
    setFixedOuterSize(952, 532);
    centerOnScreen();
    Label7->setCaption(QStringLiteral("任务完成") + QLatin1Char('\r') + QStringLiteral("情况说明:"));
    Label7->adjustSize();
    mPage->setCurrentWidget(ProTab);
    ClearImeNames();
}

// ---- Loading ---------------------------------------------------------------------------------------

void TForm1::FormInit() {
    if (putOffWhileLoading(&TForm1::FormInit)) return;
    connectIfNeeded();
    setUpTimer();
    const kiv::client::TDBXConnection::Responsive responsive = respondWhileLoading();
    const TPreloadedCalls lists(kiv::app::MainListsReads(mLogininf.Remark));
    // Any search result in the project grid is replaced by the member's own list.
    ProDataSet->setData(SelectPro(mLogininf.Remark, mLogininf.Remark));
    ProDataSet->Open();
    TaskDataSet->setData(SelectTask(mLogininf.Remark, mLogininf.Remark));
    TaskDataSet->Open();
    nUpdata->setEnabled(false);
}

void TForm1::connectIfNeeded() {
    const bool opening = !mSQLCon.Connected();
    mSQLCon.Open();
    mDSCon.Open();
    // Whatever window waits for the server, the program's windows repaint and can be moved meanwhile;
    // closing the window whose handler waits gives its call up.
    if (opening)
        mSQLCon.DBXConnection()->respondWhileWaiting(kiv::toolkit::WaitAbandoned, kCallEventIntervalMs);
    if (!mClient) {
        mClient = std::make_unique<kiv::client::TKivServerDataBaseClient>(mSQLCon.DBXConnection());
        SetRemoteClient(mClient.get());
    }
}

void TForm1::setUpTimer() {
    if (!Timer) Timer = new kiv::timer::TTolmTimer(this);
    Timer->SetTimeInterval(kReminderIntervalMs);
    // Switching the timer on is left to FormNotice.
    Timer->SetOnTimerDo([this](QObject* S) { TimerShow(S); });
}

namespace {
int gLoadEventIntervalMs = 100;
}

int TForm1::loadEventIntervalMs() { return gLoadEventIntervalMs; }
void TForm1::setLoadEventIntervalMs(int ms) { gLoadEventIntervalMs = qMax(0, ms); }

kiv::client::TDBXConnection::Responsive TForm1::respondWhileLoading() {
    // A member's lists may hold a million rows: while they come, the windows repaint and can be moved or
    // closed. Closing the main window ends the program, and the load with it.
    return kiv::client::TDBXConnection::Responsive(mSQLCon.DBXConnection(), kiv::toolkit::WaitAbandoned,
                                                   gLoadEventIntervalMs);
}

bool TForm1::putOffWhileLoading(void (TForm1::*load)()) {
    if (!loadingLists()) return false;
    // Asked for by an event that came in the middle of another load (a login at this desk, a change
    // elsewhere): the connection is busy with that one, so this load follows it.
    QTimer::singleShot(qMax(1, gLoadEventIntervalMs), this, guarded([this, load] { (this->*load)(); }));
    return true;
}

bool TForm1::loadingLists() const {
    return mSQLCon.DBXConnection() && mSQLCon.DBXConnection()->runningEvents();
}

kiv::client::TKivServerDataBaseClient& TForm1::remoteClient() {
    if (!mClient)
        throw std::logic_error(
            "The main window is not connected to the server yet: its initialisation has not run");
    return *mClient;
}

// ---- Project search and grid -----------------------------------------------------------------------

void TForm1::nSelectClick() {
    const QStringList statements = kiv::app::projectSearchStatements(Edit1->text());
    // Each result replaces the grid's rows at once; of a lone separator's two queries the last stays.
    for (const QString& statement : statements) ProDataSet->setData(SelectPro(statement));
    // A text without a comma sends nothing and leaves the grid as it was.
    if (!statements.isEmpty()) ProDataSet->Open();
    ProGrid->viewport()->update();
}

void TForm1::ProGridPacketLoaded() {
    mProRowColours.clear();
    const int columns = qMin(ProGrid->ColumnCount(), int(kiv::app::kProjectColumns.size()));
    for (int i = 0; i < columns; ++i) {
        const kiv::app::ProjectColumn& column = kiv::app::kProjectColumns[i];
        ProGrid->setColumnWidth(i, column.width);
        ProGrid->setColumnTitle(i, QString::fromUtf8(column.title), Qt::AlignCenter);
    }
}

QColor TForm1::ProGridDrawColumnCell(int DataRow) const noexcept {
    const int rows = ProDataSet->Active() ? int(ProDataSet->packet().rows.size()) : 0;
    if (DataRow < 0 || DataRow >= rows) return {};
    const QDateTime minute = kiv::data::CutToMinute(Clock::now());
    if (minute != mProColoursMinute || mProRowColours.size() != rows) {
        mProColoursMinute = minute;
        mProRowColours = QList<QColor>(rows);
    }
    QColor& colour = mProRowColours[DataRow];
    if (!colour.isValid())
        colour = kiv::app::projectRowColour(ProDataSet->cell(DataRow, kiv::app::kCompleteFlagColumn),
                                            ProDataSet->cell(DataRow, kiv::app::kPlannedTimeColumn), minute);
    return colour;
}

void TForm1::ProGridDblClick() {
    // A double-click on an empty grid (or one whose load failed) has no project to open.
    if (!ProDataSet->Active() || ProDataSet->RecNo() < 0) return;
    TPrograminf project;
    QString* fields[] = {&project.ProId,         &project.ProFrom,         &project.ProAim,
                         &project.ProContent,    &project.ProDemander,     &project.ProPerformer,
                         &project.ProCreateTime, &project.ProCompleteTime, &project.ProCompleteFlag,
                         &project.ProTask,       &project.ProList};
    for (int i = 0; i < int(std::size(fields)); ++i) *fields[i] = TrimText(ProDataSet->Fields(i));
    // The detail window takes the project, initialises itself, disables this window and shows itself;
    // it enables this window again when it closes.
    Form5->OpenProject(project);
}

// ---- Menu ------------------------------------------------------------------------------------------

// Each child window disables this one while it is open and enables it again when it closes.
void TForm1::N1Click() { Form4->OpenForCreate(); }

void TForm1::N2Click() { Form3->OpenFrom(this); }

void TForm1::FormClose() { Application::Terminate(); }

// ---- Notice board and reminder ---------------------------------------------------------------------

void TForm1::FormNotice() {
    if (putOffWhileLoading(&TForm1::FormNotice)) return;
    kiv::client::TKivServerDataBaseClient& remote = remoteClient();
    const kiv::client::TDBXConnection::Responsive responsive = respondWhileLoading();
    // The board reads what the server stored after its last notice; the whole board the first time,
    // and when notices were removed meanwhile.
    const QDateTime now = Clock::now();
    kiv::protocol::DataPacket notices;
    try {
        notices = remote.OpenSQL(mNoticeFeed.nextRead(now));
    } catch (const RemoteError& e) {
        if (e.code() != int(kiv::protocol::ErrorCode::NoticesRemoved)) throw;
        mNoticeFeed.readWholeNext();
        notices = remote.OpenSQL(mNoticeFeed.nextRead(now));
    }
    NoticeDataSet->setData(notices);
    NoticeDataSet->Open();
    // A refresh that finds no notice keeps the board's earlier lines. The board reads its lines from
    // the packet as it shows them (hundreds of thousands cost no line objects); a member reading further
    // down keeps their place, one at the top sees the newest notices.
    if (mNoticeFeed.take(notices, now))
        NoticeEdit->showLines(kiv::app::noticeBoardLines(mNoticeFeed.notices(), mLogininf.Remark));
    if (Timer) Timer->SetEnable(true);
}

void TForm1::TimerShow(QObject*) {
    // A tick that comes while a call waits for the server waits its turn.
    if (loadingLists()) {
        QTimer::singleShot(qMax(1, gLoadEventIntervalMs), this, guarded([this] { TimerShow(nullptr); }));
        return;
    }
    // A server that is gone holds the window no longer than a click's patience, all queries together.
    std::optional<kiv::client::TDBXConnection::Bounded> bound;
    if (mSQLCon.DBXConnection()) bound.emplace(mSQLCon.DBXConnection(), kReminderTickBoundMs);
    // The counts and the board go in one request.
    const TPreloadedCalls reads(kiv::app::ReminderReads(mLogininf.Remark, Clock::now()));
    // Both counts are read before the caption changes, so a tick that fails half-way shows nothing.
    try {
        kiv::client::TKivServerDataBaseClient& remote = remoteClient();
        ClientDataSet counts(QStringLiteral("ReminderDataSet"), this);
        counts.setData(remote.OpenSQL(kiv::app::openProjectsQuery(mLogininf.Remark)));
        const int openProjects = counts.RecordCount();
        counts.setData(remote.OpenSQL(kiv::app::unfinishedTasksQuery(mLogininf.Remark)));
        const int unfinishedTasks = counts.RecordCount();
        setWindowTitle(kiv::app::reminderCaption(openProjects, unfinishedTasks));
    } catch (const RemoteError&) {
        // The server is unreachable for a moment: the caption stays, and the next tick tries again.
    }
    try {
        FormNotice();
    } catch (const RemoteError&) {
        // Likewise: the board keeps its lines until a later refresh succeeds.
    }
}
