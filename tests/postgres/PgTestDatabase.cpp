/*
 * Gives tests throwaway PostgreSQL databases and a small libpq session to look into them. A test
 * takes the server's base URL from the environment, makes up a database name, creates that
 * database and drops it at the end. Failed connections and statements surface as
 * std::runtime_error.
 */
#include "PgTestDatabase.h"

#include <libpq-fe.h>

#include <QUrl>
#include <QUuid>
#include <chrono>
#include <thread>
#include <vector>

namespace kiv::test {

QString pgBaseUrl() { return QString::fromUtf8(qgetenv("KIV_TEST_PG_URL")); }

// Only the path is replaced, so host, user and options of the base URL carry over.
QString pgUrl(const QString& baseUrl, const QString& database) {
    QUrl url(baseUrl);
    url.setPath(QStringLiteral("/") + database);
    return url.toString();
}

// Sixteen hex digits of a random UUID keep parallel runs apart.
QString freshDatabaseName() {
    return QStringLiteral("kivtest_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

PgSession::PgSession(const QString& url) {
    mConn = PQconnectdb(url.toUtf8().constData());
    if (PQstatus(mConn) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to " + url.toStdString() + ": " + PQerrorMessage(mConn));
    // Replaces libpq's default processor, which prints server notices to stderr.
    PQsetNoticeProcessor(
        mConn, [](void*, const char*) {}, nullptr);
}

PgSession::~PgSession() { PQfinish(mConn); }

QStringList PgSession::column(const QString& sql, const QStringList& params) {
    std::vector<QByteArray> values;
    // These pointers borrow from values, which must stay alive until PQexecParams returns.
    std::vector<const char*> pointers;
    for (const QString& p : params) values.push_back(p.toUtf8());
    for (const QByteArray& v : values) pointers.push_back(v.constData());
    PGresult* r = PQexecParams(mConn, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                               pointers.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(mConn);
        PQclear(r);
        throw std::runtime_error(sql.toStdString() + ": " + message);
    }
    QStringList column;
    // Only the first column is read, and an SQL NULL arrives as an empty string.
    for (int row = 0; row < PQntuples(r); ++row) column.append(QString::fromUtf8(PQgetvalue(r, row, 0)));
    PQclear(r);
    return column;
}

void PgSession::run(const QString& sql, const QStringList& params) { column(sql, params); }

// Polls up to 1000 times, 10 ms apart, so it gives up after roughly ten seconds.
bool kivserverWaitsForALock(PgSession& admin, const QString& database) {
    for (int i = 0; i < 1000; ++i) {
        if (admin.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                                       "application_name = 'kivserver' AND wait_event_type = 'Lock'"),
                        {database}) == QLatin1StringView("1"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void createEmptyDatabase(const QString& baseUrl, const QString& database) {
    PgSession(pgUrl(baseUrl, QStringLiteral("postgres")))
        .run(QStringLiteral("CREATE DATABASE \"%1\"").arg(database));
}

void dropDatabase(const QString& baseUrl, const QString& database) {
    // Runs from the postgres database, since a session cannot drop the one it is connected to.
    // FORCE ends remaining connections.
    PgSession(pgUrl(baseUrl, QStringLiteral("postgres")))
        .run(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database));
}

}  // namespace kiv::test
