#pragma once
// What the program does when another member changes something: the main window's watch connection
// (WatchConnection.h) tells of a change, and the windows follow at once, as the reminder tick and a
// reload would, without the member doing anything (the program's own writes are left out of the
// events by the server, as the window that made them has reloaded already):
//   - the caption reminder and the notice board (the reminder tick's work);
//   - the main window's project grid (the member's list, or the search they ran, run again) and task
//     grid, and the task in hand on the task page (its buttons follow its state);
//   - the open project detail window with its task grid and task in hand.
// Each grid keeps its current row and its scroll position, and a completion note the member is typing
// stays. While a message box or an edit window (project, dispatch, members) is open nothing is
// reloaded; the refresh comes when it has closed.
//
// The watch is opened after every login with the session's login (StartWatching), and tried again by
// the connection itself when it is lost; meanwhile the reminder timer goes on as before.

#include <QObject>
#include <QString>
#include <QTimer>

#include "WatchConnection.h"

namespace kiv::app {

class LiveRefresh : public QObject {
    Q_OBJECT
public:
    explicit LiveRefresh(QObject* parent = nullptr);

    // (Re)opens the watch with the main connection's endpoint and the session's login query.
    void startWatching();
    bool watching() const { return mWatch.watching(); }
    // Refreshes now, or as soon as no box or edit window is in the way.
    void changesArrived();
    // How many refreshes have run (for tests and the benchmark).
    int refreshes() const { return mRefreshes; }

    kiv::client::WatchConnection& watch() { return mWatch; }

private:
    kiv::client::WatchConnection mWatch;
    QTimer mLater;  // looks again whether the refresh can run
    bool mPending = false;
    bool mRunning = false;
    int mRefreshes = 0;
    // The search the project grid shows, when it shows one: its text as it was run.
    bool mSearchShown = false;
    QString mSearchText;

    bool inTheWay() const;
    void refresh();
    void reloadMainWindow();
    void reloadDetailWindow();
    void followSearch();
};

// The program's one instance, made on first use and owned by the main window.
LiveRefresh* LiveChanges();

}  // namespace kiv::app
