#pragma once
// One PostgreSQL connection with its named prepared statements, keyed by the rendered statement
// shape. Every statement runs on its own in autocommit mode, so it is its own transaction.
//
// When the server drops the connection (a restart, a failover, an administrator ending backends),
// the next statement opens it again before it sends anything; a SELECT that loses the connection on
// the way is run once more on a new one. A change that loses it is reported as failed, since nobody
// can tell whether the server committed it.

#include <QByteArray>
#include <QHash>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "PostgresConnection.h"
#include "SqlRenderer.h"
#include "Storage.h"

namespace kiv::server::storage {

// Quoted mixed-case names, the insertion sequence column for ties, and LIKE without an escape
// character (as SQLite's LIKE has none, a backslash in a pattern is an ordinary character).
const SqlDialect& postgresDialect();
// The hidden column that numbers rows in insertion order.
inline constexpr const char* kPostgresSequenceColumn = "kiv_seq";

class PostgresStorage : public Storage {
public:
    // With `memberRows`, member lists are read through the database's member row table (MemberRows.h).
    static std::unique_ptr<PostgresStorage> connect(const PostgresConnInfo& info, bool memberRows,
                                                    QString* error);

    std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) override;
    std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) override;
    // BEGIN ... COMMIT on one connection; the unit's locking reads are SELECT ... FOR UPDATE. Inside
    // the transaction nothing is run again and the connection is never opened anew: a connection
    // lost before COMMIT took the transaction with it, so nothing of the unit is stored.
    std::optional<StorageError> runWriteUnit(const WriteUnit& unit) override;
    // Every announcement (the NOTIFY in a write's statement) carries it from now on.
    void setChangeOrigin(const QByteArray& origin) override { mChangeOrigin = origin; }
    std::optional<StorageError> noticesRemovedAt(qint64* removedAt) override;

    static constexpr int kCacheCapacity = 64;
    // A query's rows are kept until it ends up to this size; a larger result is read through a cursor.
    static constexpr qsizetype kHeldBytes = 1024 * 1024;
    // After a statement's result turned out large, its next runs go through a cursor from the start,
    // until this many of them in a row turned out small.
    static constexpr int kCursorRunsAfterLarge = 8;

private:
    PostgresStorage(std::unique_ptr<PostgresConnection> connection, bool memberRows)
        : mConnection(std::move(connection)), mMemberRows(memberRows) {}

    struct Cached {
        QByteArray name;
        quint64 lastUse = 0;
        // How its results went lately (select): while above 0, a run reads through a cursor from the
        // start, `rowsPerFetch` rows a FETCH, rather than be stopped once it passes kHeldBytes and
        // read again; set when a result turned out large, counted down by each small one.
        int cursorRuns = 0;
        int rowsPerFetch = 0;
    };

    std::unique_ptr<PostgresConnection> mConnection;
    const bool mMemberRows;
    QHash<QByteArray, Cached> mCache;
    QByteArray mChangeOrigin;
    quint64 mUseCounter = 0;
    quint64 mNamesGiven = 0;

    // Runs the statement; its result, or nullptr with the failure in *failure. `lookFirst`: make sure
    // first that the server has not closed the connection meanwhile (for changes, which must not be
    // sent on a dead connection and then left uncertain; a query that fails that way just runs again).
    PgResult run(const RenderedSql& rendered, PgFailure* failure, bool lookFirst);
    // Runs the statement once on the connection as it is (inside a transaction).
    PgResult runOnce(const RenderedSql& rendered, PgFailure* failure);
    // Reads the query through a cursor in a read-only transaction, `rowsPerFetch` rows a FETCH.
    // The FETCHes share what is left of the statement's time limit once `spent` (the database's time
    // for the query so far) is taken off. *handedOn gets the number of rows handed to the sink.
    std::optional<StorageError> selectThroughCursor(const RenderedSql& rendered,
                                                    const std::vector<const char*>& values, int rowsPerFetch,
                                                    std::chrono::steady_clock::duration spent, RowSink& sink,
                                                    qint64* handedOn);
    class Transaction;
    // A statement ready for a pipeline: its prepared name and its parameters (which point into the
    // RenderedSql it came from, which must outlive it).
    struct Step {
        QByteArray name;
        std::vector<const char*> values;
        PostgresConnection::PipelineStep pipelined() const {
            return {name.constData(), int(values.size()), values.empty() ? nullptr : values.data()};
        }
    };
    std::optional<Step> step(const RenderedSql& rendered, PgFailure* failure);
    // The statement prepared for this text, preparing it when needed; nullptr on failure. Valid
    // until the next call.
    Cached* prepared(const QByteArray& text, int paramCount, PgFailure* failure);
    void forgetPrepared() { mCache.clear(); }
    StorageError storageError(const PgFailure& failure, bool change) const;
};

}  // namespace kiv::server::storage
