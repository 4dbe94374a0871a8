#include "PostgresStorage.h"

#include <libpq-fe.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ChangedTables.h"
#include "MemberRows.h"
#include "NoticeOrder.h"

namespace kiv::server::storage {

const SqlDialect& postgresDialect() {
    static const SqlDialect dialect{true,
                                    QByteArray("\"") + kPostgresSequenceColumn + '"',
                                    {},
                                    QByteArrayLiteral(" ESCAPE ''"),
                                    QByteArrayLiteral(" FOR UPDATE"),
                                    true,
                                    true};
    return dialect;
}

std::unique_ptr<PostgresStorage> PostgresStorage::connect(const PostgresConnInfo& info, bool memberRows,
                                                          QString* error) {
    std::unique_ptr<PostgresConnection> connection = PostgresConnection::open(info, error);
    if (!connection) return nullptr;
    return std::unique_ptr<PostgresStorage>(new PostgresStorage(std::move(connection), memberRows));
}

PostgresStorage::Cached* PostgresStorage::prepared(const QByteArray& text, int paramCount,
                                                   PgFailure* failure) {
    auto found = mCache.find(text);
    if (found != mCache.end()) {
        found->lastUse = ++mUseCounter;
        return &*found;
    }
    if (mCache.size() >= kCacheCapacity) {
        // Drop the statement used longest ago; shapes are few, so this is rare.
        auto oldest = mCache.begin();
        for (auto it = mCache.begin(); it != mCache.end(); ++it)
            if (it->lastUse < oldest->lastUse) oldest = it;
        // A failed DEALLOCATE leaves one unused statement on the server until the connection ends.
        (void)mConnection->run(QStringLiteral("DEALLOCATE \"%1\"").arg(QString::fromLatin1(oldest->name)));
        mCache.erase(oldest);
    }
    const QByteArray name = "kiv" + QByteArray::number(++mNamesGiven);
    // No parameter types: the server takes them from the columns they are compared with (text).
    const PgResult r(
        PQprepare(mConnection->handle(), name.constData(), text.constData(), paramCount, nullptr));
    if (!PostgresConnection::succeeded(r.get())) {
        *failure = mConnection->failureOf(r.get());
        return nullptr;
    }
    return &*mCache.insert(text, Cached{name, ++mUseCounter, {}});
}

namespace {

// The parameters as libpq takes them; false when one cannot be sent (libpq cuts text at a NUL).
bool parameterValues(const RenderedSql& rendered, std::vector<const char*>* values, PgFailure* failure) {
    values->reserve(rendered.params.size());
    for (const QByteArray& p : rendered.params) {
        if (p.contains('\0')) {
            *failure = PgFailure{"22021",
                                 QStringLiteral("PostgreSQL cannot store text that contains a NUL character"),
                                 {},
                                 false,
                                 false};
            return false;
        }
        values->push_back(p.constData());
    }
    return true;
}

}  // namespace

PgResult PostgresStorage::runOnce(const RenderedSql& rendered, PgFailure* failure) {
    std::vector<const char*> values;
    if (!parameterValues(rendered, &values, failure)) return nullptr;
    Cached* statement = prepared(rendered.text, int(values.size()), failure);
    if (!statement) return nullptr;
    PgResult r = mConnection->executePrepared(statement->name.constData(), int(values.size()),
                                              values.empty() ? nullptr : values.data());
    if (PostgresConnection::succeeded(r.get())) return r;
    *failure = mConnection->failureOf(r.get());
    return nullptr;
}

PgResult PostgresStorage::run(const RenderedSql& rendered, PgFailure* failure, bool lookFirst) {
    std::vector<const char*> values;
    // libpq sends text parameters as C strings: a NUL would silently cut the value short.
    if (!parameterValues(rendered, &values, failure)) return nullptr;
    bool reopened = false;
    QString why;
    if (!mConnection->ensureUsable(&reopened, &why, lookFirst)) {
        *failure = PgFailure{"08006", why, {}, true, true};
        return nullptr;
    }
    if (reopened) forgetPrepared();
    for (int attempt = 0;; ++attempt) {
        Cached* statement = prepared(rendered.text, int(values.size()), failure);
        if (!statement) return nullptr;
        PgResult r = mConnection->executePrepared(statement->name.constData(), int(values.size()),
                                                  values.empty() ? nullptr : values.data());
        if (PostgresConnection::succeeded(r.get())) return r;
        *failure = mConnection->failureOf(r.get());
        // The prepared statement is gone (a pooler in front of the server forgot it), or the tables
        // changed under its plan: neither ran anything, so prepare it afresh and run it once more.
        const bool stale = failure->sqlState == "26000" || failure->sqlState == "0A000";
        if (!stale || attempt > 0 || failure->connectionLost) return nullptr;
        forgetPrepared();
    }
}

std::optional<StorageError> PostgresStorage::noticesRemovedAt(qint64* removedAt) {
    static const RenderedSql query{QByteArray(kNoticesRemovedQuery), {}};
    PgFailure failure;
    const PgResult r = run(query, &failure, false);
    if (!r) return storageError(failure, false);
    if (PQntuples(r.get()) != 1)
        return StorageError{StorageError::Kind::Failed,
                            QStringLiteral("%1 holds %2 rows, expected one; run kivserver init")
                                .arg(QLatin1StringView(kNoticeOrderTable))
                                .arg(PQntuples(r.get()))};
    *removedAt = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
    return std::nullopt;
}

StorageError PostgresStorage::storageError(const PgFailure& f, bool change) const {
    StorageError e;
    if (f.unreachable) {
        e.message = f.message;
        return e;
    }
    if (f.connectionLost) {
        e.message =
            QStringLiteral("lost the connection to %1: %2").arg(mConnection->info().describe(), f.message);
        if (change) e.message += QStringLiteral(" (the change may or may not have been made)");
        return e;
    }
    if (f.sqlState == "23505") {
        e.kind = StorageError::Kind::Constraint;
        e.message = QStringLiteral("UNIQUE constraint \"%1\" failed").arg(f.constraint);
        return e;
    }
    // The statement time-out (query_canceled: nothing else here cancels a statement).
    if (f.sqlState == "57014") {
        e.kind = StorageError::Kind::TimedOut;
        e.message = QStringLiteral("the statement ran longer than the server's limit (%1)").arg(f.message);
        return e;
    }
    // Serialization failures, deadlocks, lock time-outs, and a server out of connections or memory:
    // worth trying again later.
    static const QByteArray busy[] = {"40001", "40P01", "55P03", "53300", "53200"};
    for (const QByteArray& state : busy)
        if (f.sqlState == state) e.kind = StorageError::Kind::Busy;
    if (f.sqlState == "53100") e.kind = StorageError::Kind::DiskFull;  // disk_full
    e.message = f.sqlState.isEmpty()
                    ? f.message
                    : QStringLiteral("%1 (SQLSTATE %2)").arg(f.message, QString::fromLatin1(f.sqlState));
    return e;
}

namespace {

// A query's rows kept until the query has ended or turned out large (see select): their texts in
// one buffer.
class HeldRows {
public:
    void add(const pg_result* r) {
        mColumns = PQnfields(r);
        for (int row = 0; row < PQntuples(r); ++row, ++mRows) {
            for (int c = 0; c < mColumns; ++c) {
                // A NULL has length 0, so only an empty value needs asking which of the two it is.
                const int length = PQgetlength(r, row, c);
                mCells.push_back(HeldCell{mText.size(), length, length == 0 && PQgetisnull(r, row, c)});
                mText.append(PQgetvalue(r, row, c), length);
            }
        }
    }
    qsizetype bytes() const { return mText.size() + qsizetype(mCells.size() * sizeof(HeldCell)); }
    qint64 rows() const { return mRows; }
    void clear() {
        mText.clear();
        mCells.clear();
        mRows = 0;
    }
    void handTo(RowSink& sink) const {
        std::vector<Cell> cells(static_cast<size_t>(mColumns));
        for (qint64 row = 0; row < mRows; ++row) {
            for (int c = 0; c < mColumns; ++c) {
                const HeldCell& h = mCells[size_t(row * mColumns + c)];
                cells[size_t(c)] =
                    h.null ? Cell{nullptr, 0, true} : Cell{mText.constData() + h.offset, h.size, false};
            }
            if (!sink.row(cells.data(), mColumns)) return;
        }
    }

private:
    struct HeldCell {
        qsizetype offset;
        int size;
        bool null;
    };
    QByteArray mText;
    std::vector<HeldCell> mCells;
    int mColumns = 0;
    qint64 mRows = 0;
};

// Hands each row of a whole result to the sink; false when the sink stopped.
bool handRows(const pg_result* r, RowSink& sink) {
    const int rows = PQntuples(r);
    const int columns = PQnfields(r);
    std::vector<Cell> cells(static_cast<size_t>(columns));
    for (int row = 0; row < rows; ++row) {
        for (int c = 0; c < columns; ++c) {
            const int length = PQgetlength(r, row, c);
            cells[size_t(c)] = length == 0 && PQgetisnull(r, row, c)
                                   ? Cell{nullptr, 0, true}
                                   : Cell{PQgetvalue(r, row, c), length, false};
        }
        if (!sink.row(cells.data(), columns)) return false;
    }
    return true;
}

}  // namespace

std::optional<StorageError> PostgresStorage::select(const sql::Statement& statement, RowSink& sink) {
    // A member list reads the member's rows when the names are members' (one statement decides).
    const std::optional<CandidateRows> candidates = mMemberRows ? candidateRows(statement) : std::nullopt;
    const RenderedSql rendered = renderSql(statement, postgresDialect(), candidates ? &*candidates : nullptr);
    std::vector<const char*> values;
    PgFailure failure;
    if (!parameterValues(rendered, &values, &failure)) return storageError(failure, false);
    // The rows are kept here until the query ends, so that the statement's time limit, which runs on
    // the database's clock, never counts the time the client takes to receive them. A result that
    // passes kHeldBytes is large: the query is stopped and read again through a cursor, whose
    // FETCHes share what is left of the limit (the time between them, while their rows go to the
    // client, is not counted), and nothing of it has reached the client yet. So that a statement
    // whose results are large does not run twice each time, its next runs go through the cursor from
    // the start (Cached::cursorRuns), until its results have been small for a while.
    HeldRows held;
    bool large = false;
    const auto handOn = [&](const pg_result* r) {
        held.add(r);
        large = held.bytes() > kHeldBytes;
        return !large;
    };
    // A query changes nothing, so one that meets a connection the server has closed simply runs
    // again on a fresh one (it need not look at the socket first), and so does one whose prepared
    // statement went stale.
    bool lookFirst = false;
    for (int attempt = 0;; ++attempt) {
        bool reopened = false;
        QString why;
        if (!mConnection->ensureUsable(&reopened, &why, lookFirst))
            return storageError(PgFailure{"08006", why, {}, true, true}, false);
        if (reopened) forgetPrepared();
        Cached* statement = prepared(rendered.text, int(values.size()), &failure);
        if (!statement) {
            if (failure.connectionLost && !failure.unreachable && attempt == 0) {
                lookFirst = true;
                continue;
            }
            return storageError(failure, false);
        }
        if (statement->cursorRuns > 0) {
            const int rowsPerFetch = statement->rowsPerFetch;
            qint64 handedOn = 0;
            const std::optional<StorageError> error = selectThroughCursor(
                rendered, values, rowsPerFetch, std::chrono::steady_clock::duration::zero(), sink, &handedOn);
            // A connection the server closed meanwhile fails the cursor's BEGIN: run once more on a
            // fresh one, as a query would, when nothing of the result has gone on yet.
            if (error && handedOn == 0 && attempt == 0 && mConnection->lost()) {
                lookFirst = true;
                continue;
            }
            // The cursor's statements came between: look the statement up again. A result that the
            // first FETCH held whole was small; a larger one counts from the start again.
            const auto again = mCache.find(rendered.text);
            if (!error && again != mCache.end())
                again->cursorRuns = handedOn < rowsPerFetch ? again->cursorRuns - 1 : kCursorRunsAfterLarge;
            return error;
        }
        qint64 delivered = 0;
        held.clear();
        const auto started = std::chrono::steady_clock::now();
        const std::optional<PgFailure> streamed =
            mConnection->streamPrepared(statement->name.constData(), int(values.size()),
                                        values.empty() ? nullptr : values.data(), handOn, &delivered);
        if (!streamed) {
            if (!large) {
                held.handTo(sink);
                return std::nullopt;
            }
            const qsizetype rowBytes = qMax<qsizetype>(1, held.bytes() / qMax<qint64>(1, held.rows()));
            held.clear();
            const int rowsPerFetch = int(std::clamp<qsizetype>(kHeldBytes / rowBytes, 16, 10000));
            statement->cursorRuns = kCursorRunsAfterLarge;
            statement->rowsPerFetch = rowsPerFetch;
            qint64 handedOn = 0;
            return selectThroughCursor(rendered, values, rowsPerFetch,
                                       std::chrono::steady_clock::now() - started, sink, &handedOn);
        }
        const bool stale = streamed->sqlState == "26000" || streamed->sqlState == "0A000";
        if (attempt == 0 && (stale || (streamed->connectionLost && !streamed->unreachable))) {
            if (stale) forgetPrepared();
            lookFirst = streamed->connectionLost;
            continue;
        }
        return storageError(*streamed, false);
    }
}

std::optional<StorageError> PostgresStorage::selectThroughCursor(const RenderedSql& rendered,
                                                                 const std::vector<const char*>& values,
                                                                 int rowsPerFetch,
                                                                 std::chrono::steady_clock::duration spent,
                                                                 RowSink& sink, qint64* handedOn) {
    *handedOn = 0;
    pg_conn* conn = mConnection->handle();
    const auto failed = [&](const pg_result* r) {
        const PgFailure f = mConnection->failureOf(r);
        if (!mConnection->lost()) (void)mConnection->run(QStringLiteral("ROLLBACK"));
        return storageError(f, false);
    };
    if (const std::optional<PgFailure> f = mConnection->run(QStringLiteral("BEGIN READ ONLY")))
        return storageError(*f, false);
    // The cursor's query takes the statement's parameters as it is.
    const QByteArray declare = "DECLARE kiv_rows NO SCROLL CURSOR FOR " + rendered.text;
    const PgResult declared(PQexecParams(conn, declare.constData(), int(values.size()), nullptr,
                                         values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
    if (!PostgresConnection::succeeded(declared.get())) return failed(declared.get());
    const QByteArray fetch = "FETCH FORWARD " + QByteArray::number(rowsPerFetch) + " FROM kiv_rows";
    const qint64 limitMs = mConnection->info().statementTimeoutMs();
    for (;;) {
        // Each FETCH is read whole before its rows go on: the time they then take to reach the
        // client is spent outside any statement. Each one may take what the query has left of its
        // limit (set in the same round trip), so that many FETCHes cannot add up to more.
        QByteArray query = fetch;
        if (limitMs > 0) {
            const qint64 leftMs =
                limitMs - std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
            if (leftMs <= 0) {
                (void)mConnection->run(QStringLiteral("ROLLBACK"));
                return storageError(PgFailure{"57014",
                                              QStringLiteral("canceling statement due to statement timeout"),
                                              {},
                                              false,
                                              false},
                                    false);
            }
            query = "SET LOCAL statement_timeout=" + QByteArray::number(leftMs) + "; " + fetch;
        }
        const auto started = std::chrono::steady_clock::now();
        const PgResult chunk(PQexec(conn, query.constData()));
        spent += std::chrono::steady_clock::now() - started;
        if (!PostgresConnection::succeeded(chunk.get())) return failed(chunk.get());
        *handedOn += PQntuples(chunk.get());
        if (!handRows(chunk.get(), sink) || PQntuples(chunk.get()) < rowsPerFetch) break;
    }
    // The rows have all gone on; the end of a transaction that only read changes nothing of them.
    (void)mConnection->run(QStringLiteral("COMMIT"));
    return std::nullopt;
}

namespace {

// The NOTIFY of a write's announcement, its payload (the tables and the writes' origin) bound as the
// statement's next parameter.
QByteArray notifyCall(RenderedSql& rendered, TableSet announced, const QByteArray& origin) {
    rendered.params.push_back(announcementPayload(announced, origin));
    return "pg_notify('" + QByteArray(kChangesChannel) + "', $" +
           QByteArray::number(qulonglong(rendered.params.size())) + "::text)";
}

// A write that changes rows members see carries its announcement (ChangeFeed): the NOTIFY is part of
// the write's own statement, so it goes out when the write's transaction commits, and not at all for
// a write that changed no row or was rolled back. Still one statement and one round trip.
RenderedSql announcing(RenderedSql rendered, TableSet announced, const QByteArray& origin) {
    if (announced != 0) {
        const QByteArray notify = notifyCall(rendered, announced, origin);
        rendered.text = "WITH kiv_changed AS (" + rendered.text + " RETURNING 1) SELECT count(*), " + notify +
                        " FROM kiv_changed HAVING count(*) > 0";
    }
    return rendered;
}

// The count an answer of announcing() or recorded() carries in its first row (none: no row changed).
qint64 countInFirstRow(const pg_result* r) {
    return PQntuples(r) > 0 ? QByteArray(PQgetvalue(r, 0, 0)).toLongLong() : 0;
}

qint64 changedRowsOf(const pg_result* r, TableSet announced) {
    if (announced == 0) return QByteArray(PQcmdTuples(const_cast<pg_result*>(r))).toLongLong();
    return countInFirstRow(r);
}

// A change and its audit entry as one statement: the entry is inserted by a second part of the same
// WITH, which counts the rows the change returned, so that it says how many rows changed without a
// round trip in between. The entry's value at `countColumn` gets the count appended to it. Still
// one row of (count, announcement) when rows changed, as announcing() answers.
RenderedSql recorded(RenderedSql change, TableSet announced, const QByteArray& origin,
                     const sql::Statement& entry, int countColumn) {
    QByteArray text = "WITH kiv_changed AS (" + change.text + " RETURNING 1), kiv_entry AS (INSERT INTO " +
                      entry.table->quotedName + "(" + entry.table->quotedColumnList + ") SELECT ";
    for (qsizetype i = 0; i < entry.values.size(); ++i) {
        change.params.push_back(entry.values[i].toUtf8());
        if (i > 0) text += ',';
        text += '$' + QByteArray::number(qulonglong(change.params.size())) + "::text";
        if (i == countColumn) text += " || count(*)";
    }
    text += " FROM kiv_changed) SELECT count(*)";
    if (announced != 0)
        text += ", " + notifyCall(change, announced, origin) + " FROM kiv_changed HAVING count(*) > 0";
    else
        text += " FROM kiv_changed";
    change.text = std::move(text);
    return change;
}

}  // namespace

std::optional<StorageError> PostgresStorage::execute(const sql::Statement& statement, qint64* changedRows) {
    const TableSet announced = announcedTables(statement);
    const RenderedSql rendered =
        announcing(renderSql(statement, postgresDialect()), announced, mChangeOrigin);
    PgFailure failure;
    const PgResult r = run(rendered, &failure, true);
    if (!r) return storageError(failure, true);
    *changedRows = changedRowsOf(r.get(), announced);
    return std::nullopt;
}

namespace {

const RenderedSql& beginStatement() {
    static const RenderedSql begin{QByteArrayLiteral("BEGIN"), {}};
    return begin;
}
const RenderedSql& commitStatement() {
    static const RenderedSql commit{QByteArrayLiteral("COMMIT"), {}};
    return commit;
}
const RenderedSql& rollbackStatement() {
    static const RenderedSql rollback{QByteArrayLiteral("ROLLBACK"), {}};
    return rollback;
}

}  // namespace

std::optional<PostgresStorage::Step> PostgresStorage::step(const RenderedSql& rendered, PgFailure* failure) {
    Step s;
    if (!parameterValues(rendered, &s.values, failure)) return std::nullopt;
    Cached* statement = prepared(rendered.text, int(s.values.size()), failure);
    if (!statement) return std::nullopt;
    s.name = statement->name;
    return s;
}

// A unit's statements. BEGIN is not sent alone: it goes with the unit's first statements, and the
// changes the unit held back go with its COMMIT, each group in one pipeline (one round trip). The
// server runs a pipeline's statements in order and skips the rest after one fails, so every answer
// stays what it was when each statement had a round trip of its own. A checked write so takes two
// round trips: BEGIN with the reads that lock its rows, then the write with its audit entry (one
// statement, executeRecorded) and COMMIT.
class PostgresStorage::Transaction : public WriteTransaction {
public:
    explicit Transaction(PostgresStorage& storage) : mStorage(storage) {}

    std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) override {
        return selectEach({Query{&statement, &sink}});
    }
    std::optional<StorageError> selectEach(const std::vector<Query>& queries) override {
        std::vector<RenderedSql> rendered;
        rendered.reserve(queries.size());
        for (const Query& q : queries) rendered.push_back(renderSql(*q.statement, postgresDialect()));
        PgFailure failure;
        const std::vector<PgResult> results = run(rendered, &failure);
        for (size_t i = 0; i < results.size(); ++i) (void)handRows(results[i].get(), *queries[i].sink);
        if (results.size() < queries.size()) return mStorage.storageError(failure, false);
        return std::nullopt;
    }
    std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) override {
        PgFailure failure;
        const TableSet announced = announcedTables(statement);
        const std::vector<PgResult> results =
            run({announcing(renderSql(statement, postgresDialect()), announced, mStorage.mChangeOrigin)},
                &failure);
        if (results.empty()) return mStorage.storageError(failure, false);
        *changedRows = changedRowsOf(results[0].get(), announced);
        return std::nullopt;
    }
    std::optional<StorageError> executeLater(const sql::Statement& statement,
                                             std::optional<StorageError>* heldBackFailure) override {
        return hold(announcing(renderSql(statement, postgresDialect()), announcedTables(statement),
                               mStorage.mChangeOrigin),
                    heldBackFailure, nullptr);
    }
    std::optional<StorageError> executeRecorded(const sql::Statement& change, sql::Statement entry,
                                                int countColumn, qint64* changedRows,
                                                std::optional<StorageError>* heldBackFailure) override {
        *changedRows = 0;
        return hold(recorded(renderSql(change, postgresDialect()), announcedTables(change),
                             mStorage.mChangeOrigin, entry, countColumn),
                    heldBackFailure, changedRows);
    }

    std::optional<StorageError> lockKey(const QString& key) override {
        // A transaction-level advisory lock on a 64-bit hash of the key: ended by COMMIT or ROLLBACK.
        // Two keys of one hash only wait for each other. Sent with the unit's next statements.
        mKeyLocks.push_back(RenderedSql{
            QByteArrayLiteral("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))"), {key.toUtf8()}});
        return std::nullopt;
    }

    // [BEGIN,] the held-back changes and COMMIT in one pipeline.
    std::optional<StorageError> commit();
    // ROLLBACK of what was sent; the held-back changes are dropped unsent.
    std::optional<StorageError> rollBack();

private:
    struct Held {
        RenderedSql rendered;
        std::optional<StorageError>* failure;
        qint64* changedRows;  // set from the statement's answer (recorded()) after COMMIT; may be null
    };
    PostgresStorage& mStorage;
    bool mBegun = false;  // BEGIN has been sent
    std::vector<Held> mHeld;
    std::vector<RenderedSql> mKeyLocks;  // not sent yet: they go first in the next pipeline

    // BEGIN when not sent yet, then the key locks not sent yet, as the pipeline's first steps; false
    // (with *failure) when one cannot be prepared. *leading gets how many steps they are.
    bool addLeadingSteps(std::vector<Step>* steps, PgFailure* failure, size_t* leading) {
        const size_t before = steps->size();
        if (!mBegun) {
            std::optional<Step> begin = mStorage.step(beginStatement(), failure);
            if (!begin) return false;
            steps->push_back(std::move(*begin));
        }
        for (const RenderedSql& lock : mKeyLocks) {
            std::optional<Step> s = mStorage.step(lock, failure);
            if (!s) return false;
            steps->push_back(std::move(*s));
        }
        *leading = steps->size() - before;
        return true;
    }

    std::optional<StorageError> hold(RenderedSql rendered, std::optional<StorageError>* failure,
                                     qint64* changedRows) {
        std::vector<const char*> values;
        PgFailure f;
        // What can be known before anything is sent is told now.
        if (!parameterValues(rendered, &values, &f)) return mStorage.storageError(f, false);
        mHeld.push_back(Held{std::move(rendered), failure, changedRows});
        return std::nullopt;
    }

    // Statements of the unit in one pipeline, with BEGIN before them when they are the first. Their
    // results, up to and without the first that failed (whose failure is in *failure).
    std::vector<PgResult> run(const std::vector<RenderedSql>& rendered, PgFailure* failure) {
        std::vector<PgResult> done;
        std::vector<Step> steps;
        steps.reserve(rendered.size() + 1 + mKeyLocks.size());
        size_t leading = 0;
        if (!addLeadingSteps(&steps, failure, &leading)) return done;
        for (const RenderedSql& r : rendered) {
            std::optional<Step> s = mStorage.step(r, failure);
            if (!s) return done;
            steps.push_back(std::move(*s));
        }
        mBegun = true;
        std::vector<PostgresConnection::PipelineStep> pipelined;
        pipelined.reserve(steps.size());
        for (const Step& s : steps) pipelined.push_back(s.pipelined());
        // A statement alone needs no pipeline.
        std::vector<PgResult> results = steps.size() == 1
                                            ? singleResult(mStorage.mConnection->executePrepared(
                                                  pipelined[0].name, pipelined[0].count, pipelined[0].values))
                                            : mStorage.mConnection->runPipeline(pipelined);
        // Sent: only now, as the steps' parameter values point into them.
        mKeyLocks.clear();
        for (size_t i = 0; i < results.size(); ++i) {
            if (!PostgresConnection::succeeded(results[i].get())) {
                *failure = mStorage.mConnection->failureOf(results[i].get());
                return done;
            }
            if (i < leading) continue;
            done.push_back(std::move(results[i]));
        }
        return done;
    }
    static std::vector<PgResult> singleResult(PgResult r) {
        std::vector<PgResult> results;
        results.push_back(std::move(r));
        return results;
    }
    // Tells the held-back changes' owners of a failure that took them along.
    StorageError failHeld(StorageError error) {
        for (Held& h : mHeld)
            if (h.failure && !*h.failure) *h.failure = error;
        return error;
    }
};

std::optional<StorageError> PostgresStorage::Transaction::commit() {
    if (!mBegun && mHeld.empty()) return std::nullopt;  // the unit ran nothing (a lock alone keeps nothing)
    PgFailure failure;
    std::vector<Step> steps;
    steps.reserve(mHeld.size() + 2);
    const auto add = [&](const RenderedSql& rendered) {
        std::optional<Step> s = mStorage.step(rendered, &failure);
        if (s) steps.push_back(std::move(*s));
        return s.has_value();
    };
    size_t firstHeld = 0;
    bool ready = addLeadingSteps(&steps, &failure, &firstHeld);
    for (size_t i = 0; ready && i < mHeld.size(); ++i) ready = add(mHeld[i].rendered);
    ready = ready && add(commitStatement());
    if (!ready) {
        // Nothing of the pipeline was sent; what the unit sent before is undone.
        const StorageError error = failHeld(mStorage.storageError(failure, false));
        (void)rollBack();
        return error;
    }
    std::vector<PostgresConnection::PipelineStep> pipelined;
    for (const Step& s : steps) pipelined.push_back(s.pipelined());
    mBegun = true;
    const std::vector<PgResult> results = mStorage.mConnection->runPipeline(pipelined);
    mKeyLocks.clear();  // sent: only now, as the steps' parameter values point into them
    PostgresConnection& connection = *mStorage.mConnection;
    // The statements in order: the first failure decides, the rest were skipped.
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        const pg_result* r = results[i].get();
        if (PostgresConnection::succeeded(r)) continue;
        failure = connection.failureOf(r);
        // Without an answer (a connection lost on the way) nobody can tell whether COMMIT ran.
        const bool uncertain = !r || failure.connectionLost;
        const StorageError error = mStorage.storageError(failure, uncertain);
        if (i >= firstHeld && mHeld[i - firstHeld].failure) *mHeld[i - firstHeld].failure = error;
        failHeld(error);
        if (!connection.lost()) (void)mStorage.runOnce(rollbackStatement(), &failure);
        return error;
    }
    const pg_result* committed = results.back().get();
    if (!PostgresConnection::succeeded(committed)) {
        failure = connection.failureOf(committed);
        StorageError error = failHeld(mStorage.storageError(failure, true));
        if (!connection.lost()) (void)mStorage.runOnce(rollbackStatement(), &failure);
        return error;
    }
    // COMMIT of a transaction that failed on the way answers ROLLBACK.
    if (QByteArray(PQcmdStatus(const_cast<pg_result*>(committed))) != "COMMIT")
        return failHeld(
            StorageError{StorageError::Kind::Failed, QStringLiteral("the transaction was rolled back")});
    for (size_t h = 0; h < mHeld.size(); ++h)
        if (mHeld[h].changedRows) *mHeld[h].changedRows = countInFirstRow(results[firstHeld + h].get());
    return std::nullopt;
}

std::optional<StorageError> PostgresStorage::Transaction::rollBack() {
    mHeld.clear();
    mKeyLocks.clear();
    if (!mBegun) return std::nullopt;
    PgFailure failure;
    if (!mStorage.runOnce(rollbackStatement(), &failure) && !failure.connectionLost)
        return mStorage.storageError(failure, false);
    return std::nullopt;
}

std::optional<StorageError> PostgresStorage::runWriteUnit(const WriteUnit& unit) {
    // The connection is looked at before the transaction starts; a stale one is opened anew here.
    bool reopened = false;
    QString why;
    if (!mConnection->ensureUsable(&reopened, &why, true))
        return storageError(PgFailure{"08006", why, {}, true, true}, false);
    if (reopened) forgetPrepared();
    Transaction transaction(*this);
    if (unit(transaction) == UnitEnd::Commit) return transaction.commit();
    return transaction.rollBack();
}

}  // namespace kiv::server::storage
