#pragma once
// The storage seen by the rest of the server: a database that hands out connections, and the
// connection that runs checked statement trees. A backend (SQLite now, PostgreSQL later) implements
// both; it renders the tree in its own dialect and binds every literal as a parameter.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ChangeWatch.h"
#include "ChangedTables.h"
#include "Statement.h"

namespace kiv::server {}

namespace kiv::server::storage {

// How long one statement may run before the database stops it (a LIKE over long texts, a scan).
inline constexpr std::chrono::milliseconds kDefaultStatementTimeout{10000};

// One cell of a result row: UTF-8 text owned by the storage until the row callback returns.
struct Cell {
    const char* data = nullptr;
    qsizetype size = 0;
    bool null = false;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // One row of `count` cells, in the statement's result column order. Returning false stops the
    // query early (the receiver has had enough); the storage then reports success.
    virtual bool row(const Cell* cells, int count) = 0;
};

struct StorageError {
    enum class Kind {
        Failed,      // the database could not run the statement
        Busy,        // another process held the database locked for longer than the busy timeout
        Constraint,  // the statement would break a key (a login name that is taken)
        TimedOut,    // the statement ran past the statement time-out and was stopped
        DiskFull,    // the database's disk (or its quota) is full: nothing more can be stored
    };
    Kind kind = Kind::Failed;
    QString message;
};

// What a write unit reads and writes with: both run inside the unit's transaction. A SELECT whose
// statement asks for `lockRows` keeps the rows it found from other writers until the unit ends (on
// SQLite the whole database is the unit's already).
class WriteTransaction {
public:
    virtual ~WriteTransaction() = default;
    virtual std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) = 0;
    virtual std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) = 0;
    // Runs a change whose row count the unit does not need (an audit entry). A storage may hold it
    // back and send it together with the unit's COMMIT, saving a round trip; when it then fails,
    // nothing of the unit is stored and *heldBackFailure gets its failure before runWriteUnit returns
    // (which returns a failure too). A failure known at once is returned here, as from execute().
    virtual std::optional<StorageError> executeLater(const sql::Statement& statement,
                                                     std::optional<StorageError>* heldBackFailure) {
        (void)heldBackFailure;
        qint64 rows = 0;
        return execute(statement, &rows);
    }

    // Runs a change together with its entry in the audit trail: `entry` is an INSERT whose value at
    // `countColumn` gets the number of rows the change changed appended to it. A storage may hold both
    // back and send them, as one statement, with the unit's COMMIT: *changedRows is then set, or a
    // failure of either (the change's own, as execute() would have reported it) put in
    // *heldBackFailure, before runWriteUnit returns. A failure known at once is returned here.
    virtual std::optional<StorageError> executeRecorded(const sql::Statement& change, sql::Statement entry,
                                                        int countColumn, qint64* changedRows,
                                                        std::optional<StorageError>* heldBackFailure) {
        if (auto error = execute(change, changedRows)) return error;
        entry.values[countColumn] += QString::number(*changedRows);
        return executeLater(entry, heldBackFailure);
    }

    // Keeps every other writer that locks the same key out until the unit ends, whether or not a row
    // has the key yet: a check that no row has a key and the write that then gives a row that key
    // cannot be split by another writer doing the same (a unique index that covers only some rows
    // cannot decide between them). `key` is any text that names the key, table included. A storage
    // may send the lock with the unit's next statements; its failure is then theirs. SQLite needs
    // none: a unit there has the whole database to itself.
    virtual std::optional<StorageError> lockKey(const QString& key) {
        (void)key;
        return std::nullopt;
    }

    // Runs the SELECTs one after another, each handing its rows to its own sink as select() does; a
    // storage may send them all in one go. The first failure is returned (what came after it may
    // not have run, and its sinks have then had no rows).
    struct Query {
        const sql::Statement* statement;
        RowSink* sink;
    };
    virtual std::optional<StorageError> selectEach(const std::vector<Query>& queries) {
        for (const Query& q : queries)
            if (auto error = select(*q.statement, *q.sink)) return error;
        return std::nullopt;
    }
};

// A checked write: reads the stored rows, decides, writes; all or nothing. It returns Commit to keep
// what it wrote, RollBack to undo it. A unit sees only its own transaction and keeps no state of the
// storage, so the storage may run several units in one commit, each in a savepoint of its own, on
// another thread than the caller's (which waits meanwhile). For the same reason a unit may be run
// again from its start: when SQLite had to undo a shared transaction whole (a neighbour's writing
// statement stopped at the time limit or by an I/O error), the units kept in it run again in a new
// one. A unit therefore sets what it reports afresh on every run.
enum class UnitEnd { Commit, RollBack };
using WriteUnit = std::function<UnitEnd(WriteTransaction&)>;

// One connection to the database. Used by one thread at a time.
class Storage {
public:
    virtual ~Storage() = default;
    // Runs a SELECT and hands each row to the sink. Ties in the ORDER BY come in insertion order.
    virtual std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) = 0;
    // Runs an INSERT, UPDATE or DELETE as one atomic step; *changedRows gets the number of rows it changed.
    virtual std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) = 0;
    // Runs the unit in one write transaction (SQLite: BEGIN IMMEDIATE, so no other writer comes in
    // between its reads and its writes; PostgreSQL: a transaction whose locking reads lock the rows).
    // An error of the unit's own statements rolls it back; the unit sees that error from the call
    // that failed and should end with RollBack. The error returned is the transaction's (begin or
    // commit failed); then nothing the unit wrote is stored.
    virtual std::optional<StorageError> runWriteUnit(const WriteUnit& unit) = 0;
    // The order of storing at which notices were last removed, 0 when never (NoticeOrder.h).
    virtual std::optional<StorageError> noticesRemovedAt(qint64* removedAt) = 0;
    // After a runWriteUnit whose unit kept what it wrote: how many of the database's commits count as
    // that unit's. 1 when it committed alone; with group commit (SQLite) several units share one
    // commit, which counts for one of them (1) and not for the others (0). Whoever counts commits
    // (ResultCache) so tells this server's own commits from other processes'.
    virtual int lastUnitCommits() const { return 1; }
    // Whether the connection keeps a read transaction open between statements (SqliteStorage.h),
    // and ending it: a connection left idle should not hold one.
    virtual bool holdsRead() const { return false; }
    virtual void endHeldRead() {}
    // The origin of the writes this connection makes from now on (service/ChangeHub.h), which the
    // announcements of their commits carry to every server's watchers (ChangeFeed); empty for none.
    // Only a database whose servers tell each other of commits keeps it.
    virtual void setChangeOrigin(const QByteArray& origin) { (void)origin; }
};

// A connection's change origin for as long as it lives, none again after.
class ChangeOriginScope {
public:
    ChangeOriginScope(Storage& storage, const QByteArray& origin) : mStorage(storage) {
        mStorage.setChangeOrigin(origin);
    }
    ~ChangeOriginScope() { mStorage.setChangeOrigin(QByteArray()); }
    ChangeOriginScope(const ChangeOriginScope&) = delete;
    ChangeOriginScope& operator=(const ChangeOriginScope&) = delete;

private:
    Storage& mStorage;
};

// Tells of the commits of every server that shares a database, on a thread of its own, until it is
// destroyed.
class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
};
// The tables a commit changed and the origin of its writes (empty when they had none).
using ChangeCallback = std::function<void(TableSet changed, const QByteArray& origin)>;

// Told of a long step of setting up a database (`kivserver init`) before it starts.
using InitProgress = std::function<void(const QString& step)>;

// The opened database; shared by every thread.
class Database {
public:
    virtual ~Database() = default;
    // A new connection, or nullptr with the reason in *error.
    virtual std::unique_ptr<Storage> connect(QString* error) = 0;
    // For the log: which database this is.
    virtual QString describe() const = 0;
    // Why this server could not store a write in the database now (its file is not writable, say),
    // or nullopt. A database server that decides this for itself answers nullopt: its connection
    // tells (StoragePool's reads) whether it is there.
    virtual std::optional<QString> unwritable() const { return std::nullopt; }
    // A watch that sees every commit without a query, or nullptr when this database has none (then
    // nothing read from it is kept for later); *why gets the reason for nullptr.
    virtual const ChangeWatch* changeWatch(QString* why) const = 0;
    // Whether the connections made from now on read member lists through the member row table
    // (MemberRows.h) where the database has one; off, every such read scans, as a reference.
    virtual void useMemberRows(bool use) { (void)use; }
    // Whether the write units of the connections made from now on may share commits with each other
    // (group commit, where the database has it); off, each unit commits alone, as a reference.
    virtual void useGroupCommit(bool use) { (void)use; }
    // How long each statement of the connections made from now on may run.
    virtual void setStatementTimeout(std::chrono::milliseconds timeout) = 0;
    // A feed of every server's commits to this database, when other servers may write to it
    // (PostgreSQL); nullptr with the reason otherwise, or when the feed cannot be started.
    virtual std::unique_ptr<ChangeFeed> changeFeed(ChangeCallback onChange, QString* why) {
        (void)onChange;
        *why = QStringLiteral("only this server writes to the database");
        return nullptr;
    }
};

}  // namespace kiv::server::storage
