#pragma once
// The change watch of a SQLite database, through SQLite's own interface: PRAGMA data_version, which on
// one connection moves when any other connection, of this process or another, has committed since
// that connection last looked, and stays as it is for the connection's own commits.
//
// A stamp counts two things: the commits of this process that the watch has accounted for, and the
// times it found a commit of another process (once for any number of them found at one look). It is
// built from two kinds of look:
//   - a look on the watch's own connection, which never writes: has anything been committed since
//     the state the watch accounted for last? Every current() makes one that begins after the call,
//     so a commit that a fresh read would see is in the stamp it answers. Looks run one at a time; a
//     caller that asks while one runs waits for the next, and one look answers every waiting caller.
//     A look takes a fraction of a microsecond to two (a read transaction begun and ended), less
//     than a thread's wake-up, so callers wait for it by yielding the processor, not by sleeping.
//   - around each write transaction of this process, which the write lock makes one at a time.
//     Right after BEGIN IMMEDIATE (SQLite's write lock held: nobody else can commit until the
//     transaction ends) the watch looks: a change it finds is another process's, as every earlier
//     write of this process has been accounted for. The writer reads its own data version then too.
//     After COMMIT or ROLLBACK the watch looks again, and then the writer reads its version once more:
//     the watch's look holds the write and everything before it, and the writer's version moved only
//     if another process committed after the write began, which covers the time up to and past the
//     watch's look. So the watch's version after a write holds nothing but accounted commits, and any
//     later change of it that no write of this process explains is another process's.
//
// While a write of this process runs, a look that finds the file changed cannot tell whose commit it
// saw: it answers a stamp of its own, unlike any other, until the write has been accounted for.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ChangeWatch.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::server::storage {

class SqliteChangeWatch : public ChangeWatch {
public:
    // Opens the watch's connection to the file; nullptr with the reason when it cannot be opened or
    // its data version cannot be read.
    static std::unique_ptr<SqliteChangeWatch> open(const QString& path, QString* why);
    ~SqliteChangeWatch() override;
    SqliteChangeWatch(const SqliteChangeWatch&) = delete;
    SqliteChangeWatch& operator=(const SqliteChangeWatch&) = delete;

    ChangeStamp current() const override;
    // The own commits between two stamps, when no commit of another process lies between them.
    std::optional<quint32> commitsBetween(const ChangeStamp& older, const ChangeStamp& newer) const override;
    bool othersCommittedBetween(const ChangeStamp& older, const ChangeStamp& newer) const override;

    // The write path's side, with this process's write lock held, for every write transaction of the
    // process. writeBegins() follows a successful BEGIN IMMEDIATE, with the writing connection's PRAGMA
    // data_version (nullopt when it could not be read); writeEnds() follows the end of that
    // transaction, committed or not, and reads the writer's version itself, after the watch's look.
    void writeBegins(std::optional<qint64> writerVersion);
    void writeEnds(bool committed, const std::function<std::optional<qint64>()>& writerVersion);

private:
    SqliteChangeWatch(sqlite3* db, sqlite3_stmt* dataVersion) : mDb(db), mDataVersion(dataVersion) {}

    struct Look {
        quint64 number = 0;  // looks are numbered in the order they begin
        std::optional<qint64> version;
    };
    // A look on the watch's connection that began after the call.
    Look lookNow() const;
    // One look, run by the one thread that started it.
    std::optional<qint64> readVersion() const;
    // The newest finished look, read whole (the looker writes it under mLookSeq).
    Look lastLook() const;
    // Whether the look found a change since the state last accounted for (`known`, `knownLook`).
    static bool changedSince(const Look& look, quint64 knownLook, const std::optional<qint64>& known);
    bool changedSinceKnown(const Look& look) const { return changedSince(look, mKnownLook, mKnownVersion); }
    // With mState held exclusively and no write under way: counts a change the look found as another
    // process's.
    void judgeOutsideWrites(const Look& look) const;
    ChangeStamp stamp() const;  // with mState held

    sqlite3* mDb;  // used by one look at a time
    sqlite3_stmt* mDataVersion;

    // The looks: who runs one, how many have begun, and the newest finished one.
    mutable std::atomic<bool> mLooking{false};
    mutable std::atomic<quint64> mLooksStarted{0};
    mutable std::atomic<quint64> mLookSeq{0};  // odd while the newest look is being written
    mutable std::atomic<quint64> mLastNumber{0};
    mutable std::atomic<qint64> mLastVersion{0};
    mutable std::atomic<bool> mLastRead{false};

    // Held for every change of what follows; callers that find nothing new need it not, and read
    // the published copy below instead (the common case: many connection threads at once).
    mutable std::mutex mState;
    // What the stamps count.
    mutable quint32 mOwnCommits = 0;
    mutable quint64 mForeignFinds = 0;
    mutable quint64 mUnjudged = 0;  // numbers the stamps of looks that could not be judged
    // The watch's version when everything committed was accounted for, and the look that read it.
    mutable std::optional<qint64> mKnownVersion;
    mutable quint64 mKnownLook = 0;
    // The write under way, between writeBegins() and writeEnds(), and its writer's version.
    bool mWriting = false;
    std::optional<qint64> mBegunVersion;

    // A copy of the known state and the counts, written under mState after each change and read
    // whole without it (odd mPublishedSeq while it is being written).
    struct Published {
        quint64 knownLook = 0;
        std::optional<qint64> knownVersion;
        quint32 ownCommits = 0;
        quint64 foreignFinds = 0;
    };
    mutable std::atomic<quint64> mPublishedSeq{0};
    mutable std::atomic<quint64> mPublishedLook{0};
    mutable std::atomic<qint64> mPublishedVersion{0};
    mutable std::atomic<bool> mPublishedKnown{false};
    mutable std::atomic<quint32> mPublishedOwn{0};
    mutable std::atomic<quint64> mPublishedForeign{0};
    void publish() const;  // with mState held
    Published published() const;
};

}  // namespace kiv::server::storage
