#pragma once
// Test-side access to the PostgreSQL cluster, straight over libpq: the cluster's URL, fresh
// database names, and SQL for setting up cases and looking at the server's side of things.

#include <QString>
#include <QStringList>
#include <stdexcept>

struct pg_conn;

namespace kiv::test {

// KIV_TEST_PG_URL (postgresql://user@host:port), or empty when the suite runs without PostgreSQL.
QString pgBaseUrl();
// The cluster's URL naming another database; the URL's options stay.
QString pgUrl(const QString& baseUrl, const QString& database);
// A database name no other test uses: kivtest_<random>.
QString freshDatabaseName();

class PgSession {
public:
    // Connects to the database the URL names; throws std::runtime_error.
    explicit PgSession(const QString& url);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // Runs one statement; throws std::runtime_error with the server's message.
    void run(const QString& sql, const QStringList& params = {});
    // The first column of every row of a query.
    QStringList column(const QString& sql, const QStringList& params = {});
    QString value(const QString& sql, const QStringList& params = {}) { return column(sql, params).value(0); }

private:
    pg_conn* mConn = nullptr;
};

// Waits up to 10 s until one of kivserver's connections to `database` waits for a lock; whether it
// came to that. `admin` is a session on the cluster's maintenance database.
bool kivserverWaitsForALock(PgSession& admin, const QString& database);

// Creates an empty database (no KivProject schema) / drops one, from the cluster's maintenance database.
void createEmptyDatabase(const QString& baseUrl, const QString& database);
void dropDatabase(const QString& baseUrl, const QString& database);

}  // namespace kiv::test
