#include "LiveRefresh.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "ActionCalls.h"
#include "ClientDataSet.h"
#include "Clock.h"
#include "DataGrid.h"
#include "Edit.h"
#include "Guard.h"
#include "MainF.h"
#include "ProAddF.h"
#include "ProgramF.h"
#include "ProjectSearch.h"
#include "RemoteError.h"
#include "TaskF.h"
#include "UserF.h"

namespace kiv::app {

using kiv::toolkit::ClientDataSet;
using kiv::toolkit::DataGrid;

namespace {

constexpr int kLookAgainMs = 250;

// A grid's current row (by the values of its key columns) and scroll position across a reload.
class GridView {
public:
    GridView(DataGrid* grid, QList<int> keyColumns) : mGrid(grid), mColumns(std::move(keyColumns)) {
        mVertical = grid->verticalScrollBar()->value();
        mHorizontal = grid->horizontalScrollBar()->value();
        const int row = grid->currentRow();
        if (row >= 0) mKey = keyOf(row);
    }
    void restore() const {
        if (!mKey.isEmpty()) {
            for (int row = 0; row < mGrid->RowCount(); ++row) {
                if (keyOf(row) != mKey) continue;
                mGrid->setCurrentRow(row);
                break;
            }
        }
        mGrid->verticalScrollBar()->setValue(mVertical);
        mGrid->horizontalScrollBar()->setValue(mHorizontal);
    }

private:
    DataGrid* mGrid;
    QList<int> mColumns;
    QStringList mKey;
    int mVertical = 0;
    int mHorizontal = 0;

    QStringList keyOf(int row) const {
        QStringList key;
        const ClientDataSet* ds = mGrid->dataSet();
        if (!ds || !ds->Active()) return key;
        for (int c : mColumns) key.append(TrimText(ds->cell(row, c)));
        return key;
    }
};

// Project rows by number and creator; task rows by project number, text and dispatcher.
const QList<int> kProjectKey{0, 4};
const QList<int> kTaskKey{0, 1, 2};

}  // namespace

LiveRefresh* LiveChanges() {
    static QPointer<LiveRefresh> instance;
    if (!instance) instance = new LiveRefresh(Form1);
    return instance;
}

LiveRefresh::LiveRefresh(QObject* parent) : QObject(parent) {
    mLater.setSingleShot(true);
    mLater.setInterval(kLookAgainMs);
    connect(&mLater, &QTimer::timeout, this, [this] { changesArrived(); });
    connect(&mWatch, &kiv::client::WatchConnection::changed, this, [this] { changesArrived(); });
    // A watch that comes back may have missed changes meanwhile.
    connect(&mWatch, &kiv::client::WatchConnection::watchingChanged, this, [this](bool on) {
        if (on && mRefreshes > 0) changesArrived();
    });
    if (Form1) {
        // The search the member runs stays what the project grid shows until something else loads it.
        connect(Form1->nSelect, &QPushButton::clicked, this, [this] {
            if (projectSearchStatements(Form1->Edit1->text()).isEmpty()) return;
            mSearchShown = true;
            mSearchText = Form1->Edit1->text();
        });
        connect(Form1->ProGrid, &DataGrid::packetLoaded, this, [this] { mSearchShown = false; });
    }
}

void LiveRefresh::startWatching() {
    if (!Form1) return;
    const kiv::client::TDBXConnection* connection = Form1->mSQLCon.DBXConnection();
    if (!connection || connection->rememberedLogin().isEmpty()) return;
    // The events leave out what this program's own writes changed: the window that made a change
    // has reloaded what it shows already.
    mWatch.start(connection->host(), connection->port(), connection->security(),
                 connection->rememberedLogin(), connection->origin());
}

bool LiveRefresh::inTheWay() const {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return true;
    // A change told while the main window loads its lists is followed once that load is done.
    if (Form1 && Form1->loadingLists()) return true;
    for (const QWidget* editing :
         {static_cast<QWidget*>(Form3), static_cast<QWidget*>(Form4), static_cast<QWidget*>(Form6)})
        if (editing && editing->isVisible()) return true;
    return false;
}

void LiveRefresh::changesArrived() {
    if (!Form1 || Form1->mLogininf.Remark.isEmpty() || !Form1->mClient) return;
    if (mRunning || inTheWay()) {
        // After the box or the edit window; changes meanwhile make no second refresh.
        mPending = true;
        mLater.start();
        return;
    }
    mPending = false;
    mRunning = true;
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{mRunning};
    kiv::toolkit::runGuarded([this] { refresh(); });
}

void LiveRefresh::refresh() {
    ++mRefreshes;
    // Every read of the refresh goes in one request.
    const QString me = Form1->mLogininf.Remark;
    kiv::app::Calls reads = ReminderReads(me, kiv::toolkit::Clock::now()) + MainListsReads(me);
    if (Form5 && Form5->isVisible()) reads << PreloadRead(SelectTaskText(Form5->mProInf.ProId, true));
    const TPreloadedCalls preloaded(reads);
    // The caption and the board, as the reminder tick makes them (it shows nothing when the server
    // does not answer).
    Form1->TimerShow(nullptr);
    try {
        reloadMainWindow();
        if (Form5 && Form5->isVisible()) reloadDetailWindow();
    } catch (const kiv::client::RemoteError&) {
        // The server went away between the event and the reload: the windows stay as they were, and
        // the next event or reminder tick refreshes them.
    } catch (const kiv::toolkit::DataSetError&) {
        // Likewise for a read that failed and came back as the empty result.
    }
}

void LiveRefresh::reloadMainWindow() {
    const QString me = Form1->mLogininf.Remark;
    const PacketResult tasks = SelectTask(me, me);
    if (!tasks) return;
    const GridView taskView(Form1->TaskGurid, kTaskKey);
    const GridView projectView(Form1->ProGrid, kProjectKey);
    if (mSearchShown) {
        followSearch();
    } else {
        const PacketResult projects = SelectPro(me, me);
        if (!projects) return;
        Form1->ProDataSet->setData(projects);
    }
    Form1->TaskDataSet->setData(tasks);
    Form1->taskPane()->followReload();
    projectView.restore();
    taskView.restore();
}

void LiveRefresh::followSearch() {
    const QString text = mSearchText;
    for (const QString& statement : projectSearchStatements(text)) {
        const PacketResult projects = SelectPro(statement);
        if (!projects) return;
        Form1->ProDataSet->setData(projects);
    }
    mSearchShown = true;
    mSearchText = text;
}

void LiveRefresh::reloadDetailWindow() {
    const GridView taskView(Form5->TaskGurid, kTaskKey);
    const QString node = Form5->Edit1->text();
    const int page = Form5->mPage->currentIndex();
    // A project that is gone stays shown as it was.
    if (!Form5->reloadProject()) return;
    Form5->taskPane()->followReload();
    Form5->Edit1->setText(node);
    Form5->mPage->setCurrentIndex(page);
    taskView.restore();
}

}  // namespace kiv::app
