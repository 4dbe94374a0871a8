#pragma once
// One libpq connection: opening it, noticing that the server has dropped it, opening it again, and
// reading failures as SQLSTATE codes with their primary message (never the DETAIL line, which may
// quote the values of a row).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PostgresConnInfo.h"

struct pg_conn;
struct pg_result;

namespace kiv::server::storage {

struct PgResultDeleter {
    void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultDeleter>;

struct PgFailure {
    QByteArray sqlState;          // five characters, empty when the server sent none
    QString message;              // the primary message
    QString constraint;           // the constraint a statement broke, if any
    bool connectionLost = false;  // the connection is gone; the statement may or may not have run
    bool unreachable = false;     // the server could not be reached; nothing was sent
};

class PostgresConnection {
public:
    // nullptr with the reason in *error.
    static std::unique_ptr<PostgresConnection> open(const PostgresConnInfo& info, QString* error);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    pg_conn* handle() const { return mConn; }
    const PostgresConnInfo& info() const { return mInfo; }

    // Makes sure the connection can take a statement. A connection the server closed while it was
    // idle (a restart, an administrator ending its backend, a failover) is opened again here, before
    // anything is sent on it. *reopened tells the caller that server-side state (prepared
    // statements) is gone. False with the reason when the server cannot be reached. Without `look`
    // it trusts what the connection knows already and reads nothing from the socket: for a statement
    // that can safely run again if the connection turns out to be gone (a query).
    bool ensureUsable(bool* reopened, QString* error, bool look = true);
    bool lost() const;

    // The failure of a finished statement: its result, or the connection's error when there is none.
    PgFailure failureOf(const pg_result* result) const;
    // True when the result is a success (a command or rows).
    static bool succeeded(const pg_result* result);

    // Runs a prepared statement and waits for its result (nullptr when nothing could be sent).
    PgResult executePrepared(const char* name, int count, const char* const* values);

    // Runs a prepared query and hands its rows on as libpq receives them (single-row mode), so that
    // no result is ever held whole. `rows` gets each result of one or more rows and returns false to
    // stop: the rest of the query is then cancelled and thrown away. The failure, if the query failed
    // (before or after rows were handed on: *delivered counts them); nothing when `rows` stopped it.
    std::optional<PgFailure> streamPrepared(const char* name, int count, const char* const* values,
                                            const std::function<bool(const pg_result*)>& rows,
                                            qint64* delivered);

    // One prepared statement of a pipeline.
    struct PipelineStep {
        const char* name;
        int count;
        const char* const* values;
    };
    // Sends the prepared statements one after another in one pipeline (one write to the socket, one
    // sync) and waits for all their answers: a round trip for all of them. results[i] is step i's
    // result: after a failing step the server runs none of the rest (PGRES_PIPELINE_ABORTED); nullptr
    // when no answer came (the connection broke: a step sent may or may not have run).
    std::vector<PgResult> runPipeline(const std::vector<PipelineStep>& steps);

    // A statement without rows to return, for schema work; the failure otherwise.
    std::optional<PgFailure> run(const QString& sql, const QStringList& params = {});
    // Every row of a query as text (a null as an empty text); nullopt with the failure in *failure.
    std::optional<QList<QStringList>> rows(const QString& sql, const QStringList& params, PgFailure* failure);
    // The first column of every row of a query.
    std::optional<QStringList> column(const QString& sql, const QStringList& params, PgFailure* failure);

    // The name quoted as an SQL identifier ("Login", "kiv db").
    QString quoteIdentifier(const QString& name) const;

private:
    PostgresConnection(pg_conn* conn, PostgresConnInfo info) : mConn(conn), mInfo(std::move(info)) {}

    pg_conn* mConn;
    PostgresConnInfo mInfo;
    bool mEndedByServer = false;  // the server has said it is closing the connection

    static void receiveNotice(void* self, const pg_result* notice);

    PgResult execute(const QString& sql, const QStringList& params);
    bool closedByServer(bool look) const;
};

// "cannot connect to <database>: <libpq's reason on one line>".
QString connectFailureText(const PostgresConnInfo& info, pg_conn* conn);

}  // namespace kiv::server::storage
