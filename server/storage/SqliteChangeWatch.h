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
#include <condition_variable>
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
    // One look, run by the thread that started it, with mMutex not held.
    std::optional<qint64> readVersion() const;
    // With mMutex held: whether the look found a change since the state last accounted for.
    bool changedSinceKnown(const Look& look) const;
    // With mMutex held and no write under way: counts a change the look found as another process's.
    void judgeOutsideWrites(const Look& look) const;
    ChangeStamp stamp() const;  // with mMutex held

    sqlite3* mDb;  // used by one look at a time
    sqlite3_stmt* mDataVersion;

    mutable std::mutex mMutex;
    mutable std::condition_variable mLooked;
    mutable bool mLooking = false;
    mutable quint64 mLooksStarted = 0;
    mutable Look mLastLook;  // the newest finished look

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
};

}  // namespace kiv::server::storage
