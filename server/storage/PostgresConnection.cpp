#include "PostgresConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <vector>

#include "Log.h"

namespace kiv::server::storage {

// libpq hands this the server's notices, and an error the server sends on an idle connection (why
// it is about to close it). Notices ("relation ... already exists, skipping") are chatter; warnings
// go to the log; a FATAL or PANIC marks the connection as ended.
void PostgresConnection::receiveNotice(void* self, const PGresult* notice) {
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity) return;
    if (qstrcmp(severity, "FATAL") == 0 || qstrcmp(severity, "PANIC") == 0) {
        static_cast<PostgresConnection*>(self)->mEndedByServer = true;
        return;
    }
    if (qstrcmp(severity, "WARNING") != 0) return;
    const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    Log::warning(QStringLiteral("PostgreSQL: %1").arg(QString::fromUtf8(primary ? primary : "")));
}

void PgResultDeleter::operator()(pg_result* r) const { PQclear(r); }

QString connectFailureText(const PostgresConnInfo& info, pg_conn* conn) {
    const QString reason =
        conn ? QString::fromUtf8(PQerrorMessage(conn)).simplified() : QStringLiteral("out of memory");
    return QStringLiteral("cannot connect to %1: %2").arg(info.describe(), reason);
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const PostgresConnInfo& info, QString* error) {
    const PostgresConnInfo::Params p = info.params();
    pg_conn* conn = PQconnectdbParams(p.keywords(), p.values(), 1);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        *error = connectFailureText(info, conn);
        PQfinish(conn);
        return nullptr;
    }
    std::unique_ptr<PostgresConnection> connection(new PostgresConnection(conn, info));
    PQsetNoticeReceiver(conn, receiveNotice, connection.get());
    return connection;
}

PostgresConnection::~PostgresConnection() { PQfinish(mConn); }

bool PostgresConnection::lost() const { return PQstatus(mConn) != CONNECTION_OK; }

bool PostgresConnection::closedByServer(bool look) const {
    if (lost()) return true;
    if (!look) return mEndedByServer || PQtransactionStatus(mConn) != PQTRANS_IDLE;
    // Every statement reads its whole reply, so an idle connection has nothing to read unless the
    // server has said goodbye (a FATAL message, then the end of the stream) or sent a notice. The
    // message alone is enough: the end of the stream may still be on its way.
    for (int reads = 0; reads < 8; ++reads) {
        pollfd p{PQsocket(mConn), POLLIN, 0};
        if (p.fd < 0 || ::poll(&p, 1, 0) <= 0) break;
        if (!PQconsumeInput(mConn)) return true;
        while (PGnotify* n = PQnotifies(mConn)) PQfreemem(n);
    }
    return mEndedByServer || lost() || PQtransactionStatus(mConn) != PQTRANS_IDLE;
}

bool PostgresConnection::ensureUsable(bool* reopened, QString* error, bool look) {
    *reopened = false;
    if (!closedByServer(look)) return true;
    PQreset(mConn);
    mEndedByServer = false;
    if (PQstatus(mConn) != CONNECTION_OK) {
        *error = connectFailureText(mInfo, mConn);
        return false;
    }
    *reopened = true;
    return true;
}

bool PostgresConnection::succeeded(const pg_result* result) {
    if (!result) return false;
    const ExecStatusType s = PQresultStatus(result);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

PgFailure PostgresConnection::failureOf(const pg_result* result) const {
    PgFailure f;
    if (result) {
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) f.sqlState = state;
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            f.message = QString::fromUtf8(primary);
        if (const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME))
            f.constraint = QString::fromUtf8(constraint);
    }
    if (f.message.isEmpty()) f.message = QString::fromUtf8(PQerrorMessage(mConn)).simplified();
    if (f.message.isEmpty()) f.message = QStringLiteral("unknown failure");
    // Class 08 is a connection exception; 57P01..57P03 the server shutting down or starting up.
    f.connectionLost = lost() || f.sqlState.startsWith("08") || f.sqlState == "57P01" ||
                       f.sqlState == "57P02" || f.sqlState == "57P03";
    return f;
}

PgResult PostgresConnection::execute(const QString& sql, const QStringList& params) {
    std::vector<QByteArray> values;
    std::vector<const char*> pointers;
    values.reserve(size_t(params.size()));
    for (const QString& p : params) values.push_back(p.toUtf8());
    for (const QByteArray& v : values) pointers.push_back(v.constData());
    return PgResult(PQexecParams(mConn, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                                 pointers.empty() ? nullptr : pointers.data(), nullptr, nullptr, 0));
}

PgResult PostgresConnection::executePrepared(const char* name, int count, const char* const* values) {
    if (!PQsendQueryPrepared(mConn, name, count, values, nullptr, nullptr, 0)) return nullptr;
    // PQgetResult waits for whatever has not come yet. The first failure is the one to report.
    PgResult kept;
    while (pg_result* r = PQgetResult(mConn)) {
        if (!kept || succeeded(kept.get()))
            kept.reset(r);
        else
            PQclear(r);
    }
    return kept;
}

std::vector<PgResult> PostgresConnection::runPipeline(const std::vector<PipelineStep>& steps) {
    std::vector<PgResult> results(steps.size());
    if (!PQenterPipelineMode(mConn)) return results;
    size_t sent = 0;
    while (sent < steps.size() && PQsendQueryPrepared(mConn, steps[sent].name, steps[sent].count,
                                                      steps[sent].values, nullptr, nullptr, 0))
        ++sent;
    // The sync also flushes what was queued. A step that could not be queued leaves the rest unsent.
    const bool synced = PQpipelineSync(mConn) == 1;
    for (size_t i = 0; synced && i < sent; ++i) {
        // Each step's results end with a null; the first failure is the one to report.
        while (pg_result* r = PQgetResult(mConn)) {
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                // The sync came early: the server skipped what was left.
                PQclear(r);
                i = sent;
                break;
            }
            if (!results[i] || succeeded(results[i].get()))
                results[i].reset(r);
            else
                PQclear(r);
        }
        if (lost()) break;
    }
    // The sync's own result, then out of pipeline mode. When that fails the connection is left busy,
    // and the next statement opens it anew (ensureUsable).
    for (int reads = 0; synced && !lost() && reads < 4 && PQpipelineStatus(mConn) != PQ_PIPELINE_OFF;
         ++reads) {
        if (pg_result* r = PQgetResult(mConn)) {
            const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync) (void)PQexitPipelineMode(mConn);
        } else {
            (void)PQexitPipelineMode(mConn);
        }
    }
    if (!synced || lost()) (void)PQexitPipelineMode(mConn);
    return results;
}

std::optional<PgFailure> PostgresConnection::streamPrepared(const char* name, int count,
                                                            const char* const* values,
                                                            const std::function<bool(const pg_result*)>& rows,
                                                            qint64* delivered) {
    *delivered = 0;
    if (!PQsendQueryPrepared(mConn, name, count, values, nullptr, nullptr, 0)) return failureOf(nullptr);
    // Without single-row mode libpq gathers the whole result before it hands over anything.
    PQsetSingleRowMode(mConn);
    std::optional<PgFailure> failure;
    bool stopped = false;
    while (pg_result* raw = PQgetResult(mConn)) {
        const PgResult r(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_SINGLE_TUPLE) {
            if (stopped || failure) continue;
            *delivered += PQntuples(raw);
            if (!rows(raw)) {
                stopped = true;
                // The rows nobody takes would still cross from the server: ask it to stop sending.
                if (PGcancel* cancel = PQgetCancel(mConn)) {
                    char reason[256];
                    (void)PQcancel(cancel, reason, int(sizeof reason));
                    PQfreeCancel(cancel);
                }
            }
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && !stopped && !failure) {
            failure = failureOf(raw);
        }
    }
    // A query stopped by the caller is cancelled on purpose: its "canceled" error is no failure.
    if (stopped) return std::nullopt;
    return failure;
}

std::optional<PgFailure> PostgresConnection::run(const QString& sql, const QStringList& params) {
    const PgResult r = execute(sql, params);
    if (succeeded(r.get())) return std::nullopt;
    return failureOf(r.get());
}

std::optional<QList<QStringList>> PostgresConnection::rows(const QString& sql, const QStringList& params,
                                                           PgFailure* failure) {
    const PgResult r = execute(sql, params);
    if (!succeeded(r.get())) {
        *failure = failureOf(r.get());
        return std::nullopt;
    }
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        QStringList values;
        for (int c = 0; c < PQnfields(r.get()); ++c)
            values.append(QString::fromUtf8(PQgetvalue(r.get(), row, c)));
        rows.append(values);
    }
    return rows;
}

std::optional<QStringList> PostgresConnection::column(const QString& sql, const QStringList& params,
                                                      PgFailure* failure) {
    const std::optional<QList<QStringList>> all = rows(sql, params, failure);
    if (!all) return std::nullopt;
    QStringList values;
    for (const QStringList& row : *all) values.append(row.value(0));
    return values;
}

QString PostgresConnection::quoteIdentifier(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    char* quoted = PQescapeIdentifier(mConn, utf8.constData(), size_t(utf8.size()));
    if (!quoted) return QString();
    const QString result = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return result;
}

}  // namespace kiv::server::storage
