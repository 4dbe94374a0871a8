#pragma once
// Where a server's watching sessions learn that the data has changed. Every change reaches the hub
// as a set of tables, from one of three sources:
//   - this server's own writes, right after they commit (committed(), called by the write path);
//   - other processes writing to the same SQLite file, seen by looking at the file's change watch
//     every poll interval while anybody watches (a commit that the watch finds is not this server's);
//   - on PostgreSQL, the NOTIFY of every server's writes, this one's included (announce(), called by
//     the database's change feed); the write path's signal is then not needed.
// Each watcher has a mailbox: the tables changed since it last looked, and an eventfd that becomes
// readable when the mailbox fills. The mailbox is a set, so a watcher's backlog never grows with
// the number of commits; the watching connection decides how often it tells its client.
//
// A change may carry the origin of its writes (commitOrigin(): the client's token, protocol/Origin.h,
// with the member's identity), and a watcher the origin of its client: a watcher's mailbox takes
// every change but those of its own origin, so a client is not told of its own writes, while a table
// that anybody else changed in the same gap is still told. A change without an origin (a client
// that sends none, another process on a SQLite file, a feed that lost its connection) and a watcher
// without one take part as before origins existed: the change reaches every watcher.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ChangeWatch.h"
#include "ChangedTables.h"
#include "Storage.h"

namespace kiv::server::service {

class ChangeWatcher {
public:
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Readable while tables are waiting to be taken.
    int wakeFd() const { return mFd; }
    // The origin whose changes this watcher is not told of; empty: none.
    const QByteArray& origin() const { return mOrigin; }
    // The tables changed since the last take(), and an empty mailbox.
    storage::TableSet take();

private:
    friend class ChangeHub;
    ChangeWatcher(int fd, QByteArray origin) : mFd(fd), mOrigin(std::move(origin)) {}
    void add(storage::TableSet tables);

    const int mFd;
    const QByteArray mOrigin;
    std::mutex mMutex;
    storage::TableSet mPending = 0;
};

struct WatchSettings {
    // The shortest gap between two events to one watcher: changes within it are told together.
    std::chrono::milliseconds eventGap{250};
    // A watcher whose socket holds more of its unread events than this is dropped.
    int unreadBytes = 4096;
    // How long sending one event may wait for a client that reads nothing before it is dropped.
    std::chrono::seconds sendTimeout{10};
    // How often other processes' commits to a SQLite file are looked for while anybody watches.
    std::chrono::milliseconds pollInterval{150};
};

// The origin that the hub compares: a client's token paired with the identity of the member whose
// session sent it, so that a token that another member sends keeps nothing from anybody. Empty when
// there is no token.
QByteArray commitOrigin(const QString& memberId, const QByteArray& token);

class ChangeHub {
public:
    // `foreign`: the change watch of a database that other processes may write to (nullptr: none).
    explicit ChangeHub(const storage::ChangeWatch* foreign, WatchSettings settings = {});
    ~ChangeHub();
    ChangeHub(const ChangeHub&) = delete;
    ChangeHub& operator=(const ChangeHub&) = delete;

    // A new mailbox, filled from now on until unsubscribe() with every change but those of `origin`
    // (none when empty); nullptr with the reason when no eventfd can be made (out of descriptors), or
    // the poller or the feed cannot be started. These start with the first watcher, so a server that
    // nobody watches spends nothing on them.
    std::shared_ptr<ChangeWatcher> subscribe(QString* why, QByteArray origin = {});
    void unsubscribe(const std::shared_ptr<ChangeWatcher>& watcher);

    // Starts a feed that tells every server's commits to announce() (PostgreSQL's LISTEN).
    using FeedStarter = std::function<std::unique_ptr<storage::ChangeFeed>(QString* why)>;
    // From now on such a feed, started when the first watcher comes, is the only source: committed()
    // no longer announces. The hub owns the feed and ends it first when it goes.
    void useFeed(FeedStarter start);

    // This server has committed a write of `origin` (empty: none) that changed these tables (none:
    // it changed no row, as its audit entry alone).
    void committed(storage::TableSet tables, const QByteArray& origin = {});

    // Some server (this one or another) has committed changes to these tables, made by writes of
    // `origin` (empty: none).
    void announce(storage::TableSet tables, const QByteArray& origin = {});

    const WatchSettings& settings() const { return mSettings; }
    int watcherCount() const;

private:
    const storage::ChangeWatch* mForeign;
    std::atomic<bool> mOwnCommits{true};
    FeedStarter mStartFeed;
    std::mutex mStartMutex;  // held while the poller or the feed is being started
    std::unique_ptr<storage::ChangeFeed> mFeed;
    const WatchSettings mSettings;

    mutable std::mutex mMutex;
    std::condition_variable mWatchersChanged;
    std::vector<std::shared_ptr<ChangeWatcher>> mWatchers;
    bool mStopping = false;
    storage::ChangeStamp mSeenStamp;  // the last stamp the poller has seen
    std::thread mPoller;

    void pollForeignCommits();
    bool startSources(QString* why);
};

}  // namespace kiv::server::service
