/*
 * Carries a commit's table set from its source to the mailboxes of the watchers. The write path, a
 * feed or the polling thread hands over the set, which add() merges into a watcher's pending
 * tables, and take() empties them for the connection. The first subscribe() starts the feed or the
 * poller. One mutex guards starting, another the watcher list and the last seen stamp, and a
 * watcher's own mutex is taken inside the latter.
 */
#include "ChangeHub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kiv::server::service {

using storage::TableSet;

// Member "7" with token "ab" gives "7.ab"; an empty result makes announce() skip nobody.
QByteArray commitOrigin(const QString& memberId, const QByteArray& token) {
    if (token.isEmpty()) return QByteArray();
    return memberId.toUtf8() + '.' + token;
}

// Runs when the last shared pointer goes, so the descriptor stays valid for a holder after
// unsubscribe().
ChangeWatcher::~ChangeWatcher() { ::close(mFd); }

void ChangeWatcher::add(TableSet tables) {
    std::lock_guard lock(mMutex);
    // One wake-up per filling of the mailbox, however many commits fill it.
    if (mPending == 0) {
        const quint64 one = 1;
        (void)!::write(mFd, &one, sizeof one);
    }
    mPending |= tables;
}

// Counter and set are cleared under one lock, so the descriptor is readable exactly while tables
// are pending. If add(1) and add(2) come first, this returns 3 after a single wake-up.
TableSet ChangeWatcher::take() {
    std::lock_guard lock(mMutex);
    quint64 count = 0;
    (void)!::read(mFd, &count, sizeof count);  // non-blocking: empties the eventfd if it was set
    const TableSet tables = mPending;
    mPending = 0;
    return tables;
}

ChangeHub::ChangeHub(const storage::ChangeWatch* foreign, WatchSettings settings)
    : mForeign(foreign), mSettings(settings) {}

bool ChangeHub::startSources(QString* why) {
    std::lock_guard start(mStartMutex);
    if (mStartFeed) {
        // A failed start leaves the pointer null, so the next subscribe() tries again.
        if (!mFeed) mFeed = mStartFeed(why);
        return mFeed != nullptr;
    }
    if (mForeign && !mPoller.joinable()) {
        try {
            mPoller = std::thread([this] { pollForeignCommits(); });
        } catch (const std::system_error& e) {
            *why = QStringLiteral("cannot start the thread that looks for other processes' commits: %1")
                       .arg(QString::fromLocal8Bit(e.what()));
            return false;
        }
    }
    return true;
}

ChangeHub::~ChangeHub() {
    mFeed.reset();  // its thread calls announce()
    {
        std::lock_guard lock(mMutex);
        // Set under the lock, so the poller cannot miss it between testing its condition and going
        // to sleep.
        mStopping = true;
    }
    mWatchersChanged.notify_all();
    if (mPoller.joinable()) mPoller.join();
}

std::shared_ptr<ChangeWatcher> ChangeHub::subscribe(QString* why, QByteArray origin) {
    if (!startSources(why)) return nullptr;
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        *why =
            QStringLiteral("cannot create an eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    std::shared_ptr<ChangeWatcher> watcher(new ChangeWatcher(fd, std::move(origin)));
    {
        std::lock_guard lock(mMutex);
        // The first watcher wakes the poller, which starts from the database as it is now.
        if (mWatchers.empty() && mForeign) mSeenStamp = mForeign->current();
        mWatchers.push_back(watcher);
    }
    mWatchersChanged.notify_all();
    return watcher;
}

void ChangeHub::unsubscribe(const std::shared_ptr<ChangeWatcher>& watcher) {
    std::lock_guard lock(mMutex);
    mWatchers.erase(std::remove(mWatchers.begin(), mWatchers.end(), watcher), mWatchers.end());
}

int ChangeHub::watcherCount() const {
    std::lock_guard lock(mMutex);
    return int(mWatchers.size());
}

void ChangeHub::useFeed(FeedStarter start) {
    std::lock_guard lock(mStartMutex);
    mOwnCommits = false;
    mStartFeed = std::move(start);
}

void ChangeHub::committed(TableSet tables, const QByteArray& origin) {
    if (mOwnCommits && tables != 0) announce(tables, origin);
}

void ChangeHub::announce(TableSet tables, const QByteArray& origin) {
    // An empty set would signal a watcher that has nothing to take.
    if (tables == 0) return;
    std::lock_guard lock(mMutex);
    for (const std::shared_ptr<ChangeWatcher>& w : mWatchers)
        if (origin.isEmpty() || w->origin() != origin) w->add(tables);
}

void ChangeHub::pollForeignCommits() {
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        // Nobody watching: sleep until somebody does.
        if (mWatchers.empty()) {
            mWatchersChanged.wait(lock, [this] { return mStopping || !mWatchers.empty(); });
            continue;
        }
        // True only when stopping; a timeout gives false and leads to the next look at the stamp.
        if (mWatchersChanged.wait_for(lock, mSettings.pollInterval, [this] { return mStopping; })) break;
        // Reading the stamp without the lock lets announce() and subscribe() go on meanwhile.
        lock.unlock();
        const storage::ChangeStamp now = mForeign->current();
        lock.lock();
        const bool others = mForeign->othersCommittedBetween(mSeenStamp, now);
        mSeenStamp = now;
        // Which tables another process changed cannot be told from the stamp: all of them.
        if (others)
            for (const std::shared_ptr<ChangeWatcher>& w : mWatchers) w->add(storage::kAllTables);
    }
}

}  // namespace kiv::server::service
