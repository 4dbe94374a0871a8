#include "LiveRefresh.h"

#include <QApplication>

#include "ActionCalls.h"
#include "ChangeFollower.h"
#include "ClientDataSet.h"
#include "Guard.h"
#include "RemoteError.h"
#include "Session.h"

namespace kiv::app {

namespace {
constexpr int kLookAgainMs = 250;
}  // namespace

LiveRefresh::LiveRefresh(Session& session, std::function<bool()> editing, QObject* parent)
    : QObject(parent), mSession(session), mEditing(std::move(editing)) {
    mLater.setSingleShot(true);
    mLater.setInterval(kLookAgainMs);
    connect(&mLater, &QTimer::timeout, this, [this] { changesArrived(); });
    connect(&mWatch, &kiv::client::WatchConnection::changed, this, [this] { changesArrived(); });
    // A watch that comes back may have missed changes meanwhile.
    connect(&mWatch, &kiv::client::WatchConnection::watchingChanged, this, [this](bool on) {
        if (on && mRefreshes > 0) changesArrived();
    });
}

void LiveRefresh::addFollower(ChangeFollower* follower, std::function<bool()> follows) {
    mFollowers.append({follower, std::move(follows)});
}

void LiveRefresh::startWatching() {
    const kiv::client::TDBXConnection* connection = mSession.connection();
    if (!connection || connection->rememberedLogin().isEmpty()) return;
    // The events leave out what this program's own writes changed: the window that made a change
    // has reloaded what it shows already.
    mWatch.start(connection->host(), connection->port(), connection->security(),
                 connection->rememberedLogin(), connection->origin());
}

bool LiveRefresh::inTheWay() const {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return true;
    // A change told while a window loads is followed once that load is done.
    if (mSession.runningEvents()) return true;
    return mEditing && mEditing();
}

void LiveRefresh::changesArrived() {
    if (!mSession.loggedIn()) return;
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
    QList<ChangeFollower*> following;
    for (const Follower& follower : mFollowers)
        if (!follower.follows || follower.follows()) following.append(follower.window);
    // Every read of the refresh goes in one request.
    Calls reads;
    for (const ChangeFollower* window : following) reads += window->changeReads();
    const TPreloadedCalls preloaded(reads);
    try {
        for (ChangeFollower* window : following) window->followChanges();
    } catch (const kiv::client::RemoteError&) {
        // The server went away between the event and the reload: the windows stay as they were, and
        // the next event or reminder tick refreshes them.
    } catch (const kiv::toolkit::DataSetError&) {
        // Likewise for a read that failed and came back as the empty result.
    }
}

}  // namespace kiv::app
