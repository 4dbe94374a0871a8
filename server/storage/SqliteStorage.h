#pragma once
// One SQLite connection with its cache of prepared statements, keyed by the rendered statement shape.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

#include "CoarseClock.h"
#include "SqliteChangeWatch.h"
#include "SqliteGroupCommit.h"
#include "Storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::server::storage {

struct SqlDialect;
// Unquoted names, rowid for ties in insertion order, LIKE as SQLite has it.
const SqlDialect& sqliteDialect();

struct RenderedSql;

class SqliteStorage : public Storage {
public:
    // Opens the file with the connection settings every statement relies on (case-sensitive LIKE,
    // busy timeout, full sync, a time limit on every statement). nullptr with the reason in *error.
    // With `memberRows`, member lists are read through the file's member row table (MemberRows.h).
    // With a `group`, write units share commits with the units of the file's other connections
    // (SqliteGroupCommit.h); without, each unit commits alone.
    // With a `watch` of the file, a read keeps its read transaction open after it ends, while the
    // file is unchanged (see holdsRead()), and each write transaction tells the watch of its begin and
    // end (SqliteChangeWatch::writeBegins).
    static std::unique_ptr<SqliteStorage> connect(const QString& path, std::mutex& writeLock,
                                                  SqliteGroupCommit* group,
                                                  std::chrono::milliseconds statementTimeout, bool memberRows,
                                                  QString* error, SqliteChangeWatch* watch = nullptr);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) override;
    std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) override;
    // BEGIN IMMEDIATE with this process's write lock held: the unit's reads see what no other writer
    // can change before its COMMIT. With group commit the transaction may hold the units of other
    // connections too, each in its savepoint, and runs on the group's batch connection; the unit's
    // reads see the units before it, and it is answered once the COMMIT that holds it has been
    // written.
    std::optional<StorageError> runWriteUnit(const WriteUnit& unit) override;
    std::optional<StorageError> noticesRemovedAt(qint64* removedAt) override;
    int lastUnitCommits() const override { return mLastUnitCommits; }
    // Beginning and ending a read transaction cost a fifth of a point query's time when many clients
    // read at once: each takes the file's locks, whose bookkeeping (a mutex and a walk over every
    // connection to the file) all connections of the process share. So the read
    // transaction of a read stays open after it (the connection holds a read) while the watch sees
    // no commit by anyone; the next read on the connection runs in it when the watch still shows the
    // stamp read before it began, which means no commit has come since, and otherwise ends it and
    // begins anew. A write ends it first. A held read keeps checkpoints from going past it, so the
    // pool ends it on a connection left idle (StoragePool.h).
    bool holdsRead() const override { return mHoldingRead; }
    void endHeldRead() override;

    // The settings every connection of the server runs with, as SQL: full sync and case-sensitive
    // LIKE. The page cache stays SQLite's own (2,000 KiB, filled as pages are read, private to the
    // connection), and nothing of the file is mapped: a pool of N connections holds at most N such
    // caches. Any commit, by any connection, empties the caches of all the others (and would drop a
    // map's pages too), so a larger cache is refilled on the next read; the rows beyond it come from
    // the system's file cache, which every connection shares. The cache is also as much as a sort
    // gets in memory; a larger sort spills to temporary files.
    static constexpr const char* kConnectionSettings =
        "PRAGMA synchronous=FULL; PRAGMA case_sensitive_like=ON;";

    // Library-wide settings; called before the first connection opens.
    static void configureLibrary();

    static constexpr int kCacheCapacity = 64;
    static constexpr int kBusyTimeoutMs = 5000;

private:
    SqliteStorage(sqlite3* db, std::mutex& writeLock, SqliteGroupCommit* group,
                  std::chrono::milliseconds statementTimeout, bool memberRows, SqliteChangeWatch* watch)
        : mDb(db),
          mWriteLock(writeLock),
          mGroup(group),
          mStatementTimeout(statementTimeout),
          mMemberRows(memberRows),
          mWatch(watch) {}

    struct Cached {
        sqlite3_stmt* statement = nullptr;
        quint64 lastUse = 0;
    };

    sqlite3* mDb;
    std::mutex& mWriteLock;
    SqliteGroupCommit* const mGroup;  // nullptr: every unit commits alone
    int mLastUnitCommits = 1;
    QHash<QByteArray, Cached> mCache;
    quint64 mUseCounter = 0;
    const std::chrono::milliseconds mStatementTimeout;
    const bool mMemberRows;
    SqliteChangeWatch* const mWatch;  // nullptr: every read ends its read transaction
    bool mHoldingRead = false;        // a read transaction is open outside any statement
    ChangeStamp mHeldStamp;           // the watch's stamp from just before that read began
    bool mWriteOpen = false;          // BEGIN IMMEDIATE has succeeded and the watch has been told
    // What the member row probes found in the held read: its snapshot does not move, so neither does
    // what they find, and the next read of a list skips them. Filled only while a read is held and
    // emptied when it ends.
    std::optional<bool> mHeldMemberRowsCurrent;
    QHash<QString, bool> mHeldDisplayNames;
    // Of the statement running now; none (the far future) outside select() and execute(). Read at
    // every check of the progress handler and around every row handed on, hence the coarse clock.
    CoarseClock::time_point mDeadline = CoarseClock::time_point::max();

    // SQLite's progress handler: nonzero stops the statement once its deadline has passed.
    static int pastDeadline(void* self);
    // The time limit of one statement, from now to the end of the scope.
    struct TimeLimit {
        explicit TimeLimit(SqliteStorage& s) : storage(s) {
            s.mDeadline = CoarseClock::now() + s.mStatementTimeout;
        }
        ~TimeLimit() { storage.mDeadline = CoarseClock::time_point::max(); }
        SqliteStorage& storage;
    };

    class Transaction;

    // What became of one unit of a batch.
    enum class UnitRun {
        Kept,             // released into the shared transaction
        Undone,           // rolled back to its savepoint; the transaction goes on
        TransactionLost,  // the shared transaction ended: what the units before it wrote is gone
    };

    // One unit in a transaction of its own (group commit off).
    std::optional<StorageError> runAlone(const WriteUnit& unit);
    // The connection the leader runs its batch on: the group's own (opened now if need be), or this
    // one when that cannot be opened.
    SqliteStorage& batchConnection(SqliteGroupCommit& group);
    // The leader's part of group commit: the batch's units in one transaction on this connection.
    void runBatch(SqliteGroupCommit& group);
    void runBatchLocked(SqliteGroupCommit& group);  // with the write lock held
    UnitRun runInSavepoint(SqliteGroupCommit::Pending& pending);
    // BEGIN IMMEDIATE; then the watch is told that a write of this process runs.
    std::optional<StorageError> beginWrite();
    // Tells the watch that the write transaction has ended; nothing when none was begun.
    void writeEnded(bool committed);
    // PRAGMA data_version on this connection; nullopt when it cannot be read.
    std::optional<qint64> dataVersion();
    // Ends an open transaction without keeping it; the error when even that fails.
    std::optional<StorageError> rollBackIfOpen();
    // COMMIT; when it fails, the transaction is rolled back (nothing of it is stored).
    std::optional<StorageError> commitOrRollBack();
    // Before a read outside any write: ends a held read the watch says is stale, then opens one
    // unless it is still held.
    std::optional<StorageError> holdRead();
    std::optional<StorageError> selectInTransaction(const sql::Statement& statement, RowSink& sink,
                                                    bool ownTransaction);

    // The prepared statement for the rendered text, with its parameters bound; nullptr on failure.
    sqlite3_stmt* prepare(const RenderedSql& rendered, std::optional<StorageError>* error);
    // Runs a change with the write lock already held.
    std::optional<StorageError> step(const RenderedSql& rendered, qint64* changedRows);
    StorageError errorFromCode(int code) const;
    std::optional<StorageError> selectRendered(const RenderedSql& rendered, RowSink& sink);
    // Runs a statement without result rows (BEGIN, COMMIT, savepoints), outside any time limit: the
    // limit is for a statement's own work, and SQLite may report a statement stopped by its progress
    // handler after the statement has finished. A COMMIT so reported would be stored and answered as
    // failed, a BEGIN so reported would leave its transaction open.
    std::optional<StorageError> runOnce(const char* sql);
    // Whether some member has this display name; nullopt with *error on failure.
    std::optional<bool> isDisplayName(const QString& name, std::optional<StorageError>* error);
    std::optional<bool> lookUpDisplayName(const QString& name, std::optional<StorageError>* error);
    // The file's member row table was built under its present schema (SqliteMemberRows.h).
    std::optional<bool> memberRowsCurrent(std::optional<StorageError>* error);
};

}  // namespace kiv::server::storage
