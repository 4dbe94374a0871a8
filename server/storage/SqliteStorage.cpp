#include "SqliteStorage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "MemberRows.h"
#include "NoticeOrder.h"
#include "SqlRenderer.h"
#include "SqliteMemberRows.h"

namespace kiv::server::storage {

const SqlDialect& sqliteDialect() {
    static const SqlDialect dialect{false, QByteArrayLiteral("rowid"), {}, {}, {}};
    return dialect;
}

namespace {

bool run(sqlite3* db, const char* sql, QString* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// Resets the statement and drops its bindings when the scope ends, also on an early return.
struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// The statements that open and end transactions and savepoints. They run without the statement time
// limit (runOnce()).
constexpr const char* kBegin = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kSavepoint = "SAVEPOINT kiv_unit";
constexpr const char* kRelease = "RELEASE kiv_unit";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO kiv_unit";

}  // namespace

void SqliteStorage::configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Memory statistics take a process-wide mutex on every allocation, which the connection
        // threads would queue on; the server never reads them. This only works before SQLite's
        // first use, and is just an optimisation when it comes too late.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

int SqliteStorage::pastDeadline(void* self) {
    return CoarseClock::now() >= static_cast<SqliteStorage*>(self)->mDeadline ? 1 : 0;
}

std::unique_ptr<SqliteStorage> SqliteStorage::connect(const QString& path, std::mutex& writeLock,
                                                      SqliteGroupCommit* group,
                                                      std::chrono::milliseconds statementTimeout,
                                                      bool memberRows, QString* error,
                                                      SqliteChangeWatch* watch) {
    configureLibrary();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("cannot open SQLite database %1: %2")
                     .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteStorage> storage(
        new SqliteStorage(db, writeLock, group, statementTimeout, memberRows, watch));
    sqlite3_extended_result_codes(db, 1);
    // Looked at every hundred virtual machine steps (a few rows of a scan): a statement past its time is
    // interrupted. One step may be one LIKE over a whole text, which the bounds on stored texts keep short.
    sqlite3_progress_handler(db, 100, &SqliteStorage::pastDeadline, storage.get());
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    QString why;
    // LIKE compares letter case as stored; = and < compare bytes (the columns use BINARY collation).
    if (!run(db, kConnectionSettings, &why)) {
        *error = QStringLiteral("cannot set up SQLite connection to %1: %2").arg(path, why);
        return nullptr;
    }
    sqlite3_stmt* probe = nullptr;
    bool caseSensitive = false;
    if (sqlite3_prepare_v2(db, "SELECT 'a' LIKE 'A'", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW)
        caseSensitive = sqlite3_column_int(probe, 0) == 0;
    sqlite3_finalize(probe);
    if (!caseSensitive) {
        *error = QStringLiteral("this SQLite library cannot make LIKE case-sensitive");
        return nullptr;
    }
    return storage;
}

SqliteStorage::~SqliteStorage() {
    endHeldRead();
    for (const Cached& c : std::as_const(mCache)) sqlite3_finalize(c.statement);
    sqlite3_close(mDb);
}

StorageError SqliteStorage::errorFromCode(int code) const {
    StorageError e;
    e.message = QString::fromUtf8(sqlite3_errmsg(mDb));
    if ((code & 0xff) == SQLITE_CONSTRAINT)
        e.kind = StorageError::Kind::Constraint;
    else if ((code & 0xff) == SQLITE_FULL)
        e.kind = StorageError::Kind::DiskFull;
    else if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        e.kind = StorageError::Kind::Busy;
    else if ((code & 0xff) == SQLITE_INTERRUPT) {
        e.kind = StorageError::Kind::TimedOut;
        e.message = QStringLiteral("the statement ran longer than the server's limit of %1 ms")
                        .arg(mStatementTimeout.count());
    }
    return e;
}

sqlite3_stmt* SqliteStorage::prepare(const RenderedSql& rendered, std::optional<StorageError>* error) {
    sqlite3_stmt* statement = nullptr;
    auto found = mCache.find(rendered.text);
    if (found != mCache.end()) {
        statement = found->statement;
        found->lastUse = ++mUseCounter;
    } else {
        const int rc = sqlite3_prepare_v3(mDb, rendered.text.constData(), int(rendered.text.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            *error = errorFromCode(rc);
            sqlite3_finalize(statement);
            return nullptr;
        }
        if (mCache.size() >= kCacheCapacity) {
            // Evict the statement used longest ago; shapes are few, so this is rare.
            auto oldest = mCache.begin();
            for (auto it = mCache.begin(); it != mCache.end(); ++it)
                if (it->lastUse < oldest->lastUse) oldest = it;
            sqlite3_finalize(oldest->statement);
            mCache.erase(oldest);
        }
        mCache.insert(rendered.text, Cached{statement, ++mUseCounter});
    }
    for (size_t i = 0; i < rendered.params.size(); ++i) {
        const QByteArray& p = rendered.params[i];
        // The parameters outlive the step that reads them, so SQLite need not copy them.
        const int rc = sqlite3_bind_text(statement, int(i + 1), p.constData(), int(p.size()), SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            *error = errorFromCode(rc);
            sqlite3_clear_bindings(statement);
            return nullptr;
        }
    }
    return statement;
}

std::optional<StorageError> SqliteStorage::runOnce(const char* sql) {
    std::optional<StorageError> error;
    // The callers' texts are literals, which outlive the statement cache that keys on them.
    const RenderedSql rendered{QByteArray::fromRawData(sql, qsizetype(std::strlen(sql))), {}};
    mDeadline = CoarseClock::time_point::max();
    sqlite3_stmt* stmt = prepare(rendered, &error);
    if (!stmt) return error;
    ResetOnExit reset{stmt};
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return errorFromCode(rc);
    return std::nullopt;
}

std::optional<StorageError> SqliteStorage::noticesRemovedAt(qint64* removedAt) {
    std::optional<StorageError> error;
    static const RenderedSql query{QByteArray(kNoticesRemovedQuery), {}};
    mDeadline = CoarseClock::time_point::max();
    sqlite3_stmt* stmt = prepare(query, &error);
    if (!stmt) return error;
    ResetOnExit reset{stmt};
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *removedAt = sqlite3_column_int64(stmt, 0);
        return std::nullopt;
    }
    if (rc != SQLITE_DONE) return errorFromCode(rc);
    return StorageError{
        StorageError::Kind::Failed,
        QStringLiteral("%1 holds no row; run kivserver init").arg(QLatin1StringView(kNoticeOrderTable))};
}

std::optional<bool> SqliteStorage::isDisplayName(const QString& name, std::optional<StorageError>* error) {
    if (mHoldingRead) {
        const auto held = mHeldDisplayNames.constFind(name);
        if (held != mHeldDisplayNames.constEnd()) return *held;
    }
    const std::optional<bool> found = lookUpDisplayName(name, error);
    // A few hundred names at most: a read held for long by a busy connection keeps no more.
    if (found && mHoldingRead && mHeldDisplayNames.size() < 512) mHeldDisplayNames.insert(name, *found);
    return found;
}

std::optional<bool> SqliteStorage::lookUpDisplayName(const QString& name,
                                                     std::optional<StorageError>* error) {
    // Bound without a copy: the text lives until the statement is reset.
    const RenderedSql probe{QByteArrayLiteral("SELECT 1 FROM Login WHERE Remark=?"), {name.toUtf8()}};
    sqlite3_stmt* stmt = prepare(probe, error);
    if (!stmt) return std::nullopt;
    ResetOnExit reset{stmt};
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    *error = errorFromCode(rc);
    return std::nullopt;
}

std::optional<bool> SqliteStorage::memberRowsCurrent(std::optional<StorageError>* error) {
    if (mHoldingRead && mHeldMemberRowsCurrent) return mHeldMemberRowsCurrent;
    static const RenderedSql probe{sqliteMemberRowsCurrent(), {}};
    sqlite3_stmt* stmt = prepare(probe, error);
    if (!stmt) return std::nullopt;
    ResetOnExit reset{stmt};
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const bool current = sqlite3_column_int(stmt, 0) == 1;
        if (mHoldingRead) mHeldMemberRowsCurrent = current;
        return current;
    }
    *error = errorFromCode(rc);
    return std::nullopt;
}

std::optional<StorageError> SqliteStorage::holdRead() {
    if (mHoldingRead) {
        if (mWatch->current() == mHeldStamp) return std::nullopt;
        endHeldRead();
    }
    // Read first: a commit after this stamp, even one that lands before the read's snapshot is
    // taken, makes the stamp stale and the next read begin anew.
    const ChangeStamp stamp = mWatch->current();
    // A deferred BEGIN: the snapshot is taken by the read's first step.
    if (auto e = runOnce("BEGIN")) return e;
    mHoldingRead = true;
    mHeldStamp = stamp;
    return std::nullopt;
}

void SqliteStorage::endHeldRead() {
    if (!mHoldingRead) return;
    mHoldingRead = false;
    mHeldMemberRowsCurrent.reset();
    mHeldDisplayNames.clear();
    // A read transaction has nothing to keep; when even ending it fails, ROLLBACK (never leave the
    // connection inside a transaction).
    if (runOnce("COMMIT")) (void)rollBackIfOpen();
}

std::optional<StorageError> SqliteStorage::select(const sql::Statement& statement, RowSink& sink) {
    // Inside a write unit the read is the unit's; otherwise it runs in a held read when the watch
    // allows one.
    if (!mWatch || (!mHoldingRead && sqlite3_get_autocommit(mDb) == 0))
        return selectInTransaction(statement, sink, sqlite3_get_autocommit(mDb) != 0);
    if (auto e = holdRead()) return e;
    std::optional<StorageError> error = selectInTransaction(statement, sink, false);
    // A failed read (its time limit, the database) may leave its transaction in any state: end it.
    if (error) endHeldRead();
    return error;
}

std::optional<StorageError> SqliteStorage::selectInTransaction(const sql::Statement& statement, RowSink& sink,
                                                               bool ownTransaction) {
    std::optional<CandidateRows> candidates;
    if (mMemberRows) candidates = candidateRows(statement);
    if (!candidates) return selectRendered(renderSql(statement, sqliteDialect()), sink);
    // The names are looked up in the snapshot the rows are read in: one read transaction (unless the
    // caller has one open already).
    if (ownTransaction)
        if (auto e = runOnce("BEGIN")) return e;
    std::optional<StorageError> error;
    // A member row table that may be stale (MemberRows.h) is not read; nor is one for a name that is
    // no member's, which has no rows there: those statements scan.
    bool known = memberRowsCurrent(&error).value_or(false);
    for (const QString& name : candidates->names()) {
        if (!known) break;
        const std::optional<bool> found = isDisplayName(name, &error);
        if (!found) break;
        known = known && *found;
    }
    if (!error)
        error = selectRendered(renderSql(statement, sqliteDialect(), known ? &*candidates : nullptr), sink);
    if (ownTransaction) {
        std::optional<StorageError> ended = runOnce("COMMIT");
        if (ended) (void)runOnce("ROLLBACK");  // never leave the connection inside a transaction
        if (!error) error = ended;
    }
    return error;
}

std::optional<StorageError> SqliteStorage::selectRendered(const RenderedSql& rendered, RowSink& sink) {
    std::optional<StorageError> error;
    sqlite3_stmt* stmt = prepare(rendered, &error);
    if (!stmt) return error;
    ResetOnExit reset{stmt};
    const int columns = sqlite3_column_count(stmt);
    std::vector<Cell> cells(static_cast<size_t>(columns));
    const TimeLimit limit(*this);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) return errorFromCode(rc);
        for (int c = 0; c < columns; ++c) {
            Cell& cell = cells[size_t(c)];
            // Text comes back as a pointer, a NULL as none; so does a failed allocation, which
            // SQLite then reports as its error code.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            if (!text) {
                if (sqlite3_errcode(mDb) == SQLITE_NOMEM) return errorFromCode(SQLITE_NOMEM);
                cell = Cell{nullptr, 0, true};
            } else {
                cell = Cell{text, sqlite3_column_bytes(stmt, c), false};
            }
        }
        // A large result goes to the client in parts while it is read, so the sink may wait for a
        // slow client: that wait is no time of the statement's, and moves its deadline on.
        const CoarseClock::time_point handedOn = CoarseClock::now();
        const bool more = sink.row(cells.data(), columns);
        if (!more) return std::nullopt;
        mDeadline += CoarseClock::now() - handedOn;
    }
}

std::optional<StorageError> SqliteStorage::step(const RenderedSql& rendered, qint64* changedRows) {
    std::optional<StorageError> error;
    sqlite3_stmt* stmt = prepare(rendered, &error);
    if (!stmt) return error;
    ResetOnExit reset{stmt};
    const TimeLimit limit(*this);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return errorFromCode(rc);
    *changedRows = sqlite3_changes64(mDb);
    return std::nullopt;
}

std::optional<StorageError> SqliteStorage::execute(const sql::Statement& statement, qint64* changedRows) {
    const RenderedSql rendered = renderSql(statement, sqliteDialect());
    endHeldRead();
    std::lock_guard lock(mWriteLock);
    // In a transaction of its own, not in autocommit mode: SQLite may report a statement as stopped at
    // its time limit after it has finished, and in autocommit mode after it has committed. In a
    // transaction any failure undoes it, so a change reported as failed is never stored.
    if (auto error = beginWrite()) {
        (void)rollBackIfOpen();
        return error;
    }
    if (auto error = step(rendered, changedRows)) {
        (void)rollBackIfOpen();
        return error;
    }
    return commitOrRollBack();
}

class SqliteStorage::Transaction : public WriteTransaction {
public:
    explicit Transaction(SqliteStorage& storage) : mStorage(storage) {}
    std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) override {
        return mStorage.select(statement, sink);
    }
    std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) override {
        return mStorage.step(renderSql(statement, sqliteDialect()), changedRows);
    }

private:
    SqliteStorage& mStorage;
};

std::optional<StorageError> SqliteStorage::beginWrite() {
    std::optional<StorageError> error = runOnce(kBegin);
    if (!error && mWatch) {
        mWatch->writeBegins(dataVersion());
        mWriteOpen = true;
    }
    return error;
}

void SqliteStorage::writeEnded(bool committed) {
    if (!mWriteOpen) return;
    mWriteOpen = false;
    mWatch->writeEnds(committed, [this] { return dataVersion(); });
}

std::optional<qint64> SqliteStorage::dataVersion() {
    static const RenderedSql pragma{QByteArrayLiteral("PRAGMA data_version"), {}};
    std::optional<StorageError> error;
    mDeadline = CoarseClock::time_point::max();
    sqlite3_stmt* stmt = prepare(pragma, &error);
    if (!stmt) return std::nullopt;
    ResetOnExit reset{stmt};
    if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(stmt, 0);
}

std::optional<StorageError> SqliteStorage::rollBackIfOpen() {
    std::optional<StorageError> error;
    if (!sqlite3_get_autocommit(mDb)) error = runOnce(kRollback);
    writeEnded(false);
    return error;
}

std::optional<StorageError> SqliteStorage::commitOrRollBack() {
    std::optional<StorageError> error = runOnce(kCommit);
    // A failed COMMIT may leave the transaction open: end it, so the connection can serve again and
    // nothing of it is stored later by another statement's COMMIT.
    if (error)
        (void)rollBackIfOpen();
    else
        writeEnded(true);
    return error;
}

std::optional<StorageError> SqliteStorage::runWriteUnit(const WriteUnit& unit) {
    endHeldRead();  // the unit's BEGIN IMMEDIATE opens the connection's only transaction
    if (!mGroup) {
        mLastUnitCommits = 1;
        return runAlone(unit);
    }
    SqliteGroupCommit::Pending pending(unit);
    mGroup->submit(pending, [this](SqliteGroupCommit& group) { batchConnection(group).runBatch(group); });
    mLastUnitCommits = pending.countsCommit ? 1 : 0;
    if (pending.thrown) std::rethrow_exception(pending.thrown);
    return pending.error;
}

SqliteStorage& SqliteStorage::batchConnection(SqliteGroupCommit& group) {
    if (!group.batchConnection) {
        QString error;
        group.batchConnection = connect(QString::fromUtf8(sqlite3_db_filename(mDb, "main")), mWriteLock,
                                        mGroup, mStatementTimeout, mMemberRows, &error, mWatch);
        // Without one (out of file descriptors), this batch runs here and the next leader tries again.
        if (!group.batchConnection) return *this;
    }
    return *group.batchConnection;
}

std::optional<StorageError> SqliteStorage::runAlone(const WriteUnit& unit) {
    std::lock_guard lock(mWriteLock);
    if (auto error = beginWrite()) {
        (void)rollBackIfOpen();  // never leave the connection inside a transaction
        return error;
    }
    Transaction transaction(*this);
    UnitEnd end = UnitEnd::RollBack;
    try {
        end = unit(transaction);
    } catch (...) {
        (void)rollBackIfOpen();  // the connection serves again; the caller hears of the failure
        throw;
    }
    if (end == UnitEnd::Commit) return commitOrRollBack();
    return rollBackIfOpen();
}

SqliteStorage::UnitRun SqliteStorage::runInSavepoint(SqliteGroupCommit::Pending& pending) {
    if (auto error = runOnce(kSavepoint)) {
        pending.error = error;
        return sqlite3_get_autocommit(mDb) ? UnitRun::TransactionLost : UnitRun::Undone;
    }
    UnitEnd end = UnitEnd::RollBack;
    try {
        Transaction transaction(*this);
        end = pending.unit(transaction);
    } catch (...) {
        // Not this thread's to handle: the unit's writer rethrows it once the batch has ended.
        pending.thrown = std::current_exception();
        end = UnitEnd::RollBack;
    }
    if (sqlite3_get_autocommit(mDb)) {
        // SQLite rolled the whole transaction back (a writing statement interrupted at its time
        // limit, an I/O error): the unit has seen that error from its statement. A unit that would
        // keep its writes all the same must not pass for stored.
        if (end == UnitEnd::Commit)
            pending.error = StorageError{StorageError::Kind::Failed,
                                         QStringLiteral("the write transaction was rolled back by SQLite")};
        return UnitRun::TransactionLost;
    }
    if (end == UnitEnd::Commit) {
        std::optional<StorageError> error = runOnce(kRelease);
        if (!error) return UnitRun::Kept;
        pending.error = error;
    } else {
        std::optional<StorageError> error = runOnce(kRollbackToSavepoint);
        if (!error) error = runOnce(kRelease);
        if (!error) return UnitRun::Undone;
        pending.error = error;
    }
    // The unit's savepoint could not be ended: what it wrote cannot be told from what the others
    // wrote, so the transaction goes whole and the units kept in it run again.
    (void)rollBackIfOpen();
    return UnitRun::TransactionLost;
}

void SqliteStorage::runBatch(SqliteGroupCommit& group) {
    std::lock_guard lock(mWriteLock);
    try {
        runBatchLocked(group);
    } catch (...) {
        (void)rollBackIfOpen();  // the connection serves again; the writers hear of the failure
        throw;
    }
}

void SqliteStorage::runBatchLocked(SqliteGroupCommit& group) {
    using Pending = SqliteGroupCommit::Pending;
    std::deque<Pending*> toRun;
    std::vector<Pending*> kept;    // released into the open transaction, in the order they ran
    std::vector<Pending*> undone;  // rolled back to their savepoints in it
    std::size_t taken = 0;
    // Units that come while the batch runs join it, up to its size: they would otherwise wait for
    // this commit and then one of their own. Once every unit has run, the batch may wait a little for
    // the writers of the previous commit (SqliteGroupCommit.h).
    const auto takeMore = [&](bool await) {
        const std::size_t room = SqliteGroupCommit::kMaxBatch - taken;
        const std::vector<Pending*> more = await ? group.takeOrAwait(room) : group.take(room);
        taken += more.size();
        toRun.insert(toRun.end(), more.begin(), more.end());
        return !more.empty();
    };
    const auto failAll = [&](const StorageError& error) {
        for (auto* list : {&kept, &undone})
            for (Pending* p : *list) p->error = error;
        for (Pending* p : toRun) p->error = error;
    };
    bool open = false;
    takeMore(false);
    while (!toRun.empty() || takeMore(false) || takeMore(true)) {
        if (!open) {
            if (std::optional<StorageError> error = beginWrite()) {
                // Another process has held the file for longer than the busy time-out: none of the
                // units can run. Those still waiting go to the next batch.
                failAll(*error);
                (void)rollBackIfOpen();
                return;
            }
            open = true;
        }
        Pending* unit = toRun.front();
        toRun.pop_front();
        switch (runInSavepoint(*unit)) {
            case UnitRun::Kept:
                kept.push_back(unit);
                break;
            case UnitRun::Undone:
                undone.push_back(unit);
                break;
            case UnitRun::TransactionLost:
                // The unit that ended it has its answer; the units kept before it run again, first and
                // in the same order, so each sees what it saw before.
                toRun.insert(toRun.begin(), kept.begin(), kept.end());
                kept.clear();
                undone.clear();
                open = false;
                writeEnded(false);
                break;
        }
    }
    if (!open) return;
    if (kept.empty()) {
        // Nothing to keep: as a unit alone ends with ROLLBACK.
        if (std::optional<StorageError> error = rollBackIfOpen()) failAll(*error);
        return;
    }
    const auto commitStarts = SqliteGroupCommit::Clock::now();
    if (std::optional<StorageError> error = commitOrRollBack()) {
        // Nothing of the batch is stored: every unit of it hears so, none passes for written.
        failAll(*error);
        return;
    }
    group.committed(SqliteGroupCommit::Clock::now() - commitStarts);
    kept.front()->countsCommit = true;
}

}  // namespace kiv::server::storage
