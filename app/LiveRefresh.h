#pragma once
// What the program does when another member changes something: the session's watch connection
// (WatchConnection.h) tells of a change, and the windows follow at once, as the reminder tick and a
// reload would, without the member doing anything (the program's own writes are left out of the
// events by the server, as the window that made them has reloaded already). LiveRefresh tells each
// window that follows changes (ChangeFollower.h: the main window, then the detail window while it is
// shown), in that order, and the windows reload their own controls: the caption and the notice board,
// the main window's grids and the task in hand, the open project with its tasks. Every read of one
// refresh goes in one request.
//
// While a message box or an edit window (project, dispatch, members) is open, or a load is waiting for
// the server, nothing is reloaded; the refresh comes when it has closed.
//
// The watch is opened after every login with the session's login (startWatching), and tried again by
// the connection itself when it is lost; meanwhile the reminder timer goes on as before.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "WatchConnection.h"

namespace kiv::app {

class ChangeFollower;
class Session;

class LiveRefresh : public QObject {
    Q_OBJECT
public:
    // `editing` tells whether an edit window is open (the refresh then waits for it to close).
    LiveRefresh(Session& session, std::function<bool()> editing, QObject* parent = nullptr);

    // The windows told of a change, in the order given; `follows` says whether one shows anything to
    // reload now.
    void addFollower(ChangeFollower* follower, std::function<bool()> follows = {});

    // (Re)opens the watch with the session's endpoint and login query.
    void startWatching();
    bool watching() const { return mWatch.watching(); }
    // Refreshes now, or as soon as no box or edit window is in the way.
    void changesArrived();
    // How many refreshes have run (for tests and the benchmark).
    int refreshes() const { return mRefreshes; }

    kiv::client::WatchConnection& watch() { return mWatch; }

private:
    struct Follower {
        ChangeFollower* window;
        std::function<bool()> follows;
    };
    Session& mSession;
    std::function<bool()> mEditing;
    QList<Follower> mFollowers;
    kiv::client::WatchConnection mWatch;
    QTimer mLater;  // looks again whether the refresh can run
    bool mPending = false;
    bool mRunning = false;
    int mRefreshes = 0;

    bool inTheWay() const;
    void refresh();
};

}  // namespace kiv::app
