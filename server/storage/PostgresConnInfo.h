#pragma once
// A PostgreSQL database URL (postgresql://user@host:port/dbname?sslmode=...), checked once and turned
// into libpq's connection keywords. libpq itself reads the URL, so every option it knows (sslmode,
// sslrootcert, connect_timeout, target_session_attrs, ...) passes through unchanged.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace kiv::server::storage {

class PostgresConnInfo {
public:
    // nullopt with the reason when libpq cannot read the URL, when it names no database, or when it
    // carries a password (a command line is visible to every local user; libpq finds the password in
    // ~/.pgpass, the file named by PGPASSFILE, or PGPASSWORD).
    static std::optional<PostgresConnInfo> parse(const QString& url, QString* error);

    // The same server and options with another database (the maintenance database, for instance).
    PostgresConnInfo withDatabase(const QString& database) const;
    // Every statement of a connection made with these settings is stopped by the server after this
    // many milliseconds (statement_timeout); 0: no limit, the server's own setting.
    void setStatementTimeoutMs(qint64 ms) { mStatementTimeoutMs = ms; }
    qint64 statementTimeoutMs() const { return mStatementTimeoutMs; }

    const QString& url() const { return mUrl; }
    const QString& database() const { return mDatabase; }
    // "PostgreSQL database kiv at db1:5432 (user kiv)": for logs and messages.
    QString describe() const;

    // libpq keywords and values, null-terminated, for PQconnectdbParams(..., expand_dbname = 1).
    // Defaults come first, so that the URL's own options override them; the client encoding is
    // always UTF-8, as the protocol's text is.
    class Params {
    public:
        Params() = default;
        Params(Params&&) = default;
        Params(const Params&) = delete;  // the pointers point into this object's own arrays
        Params& operator=(const Params&) = delete;

        const char* const* keywords() const { return mKeywordPointers.data(); }
        const char* const* values() const { return mValuePointers.data(); }

    private:
        friend class PostgresConnInfo;
        std::vector<QByteArray> mKeywords, mValues;
        std::vector<const char*> mKeywordPointers, mValuePointers;
    };
    Params params() const;

    static constexpr int kDefaultConnectTimeoutSeconds = 10;
    static constexpr int kLockTimeoutMs = 5000;

private:
    QString mUrl;
    QString mDatabase;
    QString mHost;
    QString mPort;
    QString mUser;
    QString mDatabaseOverride;  // set by withDatabase()
    qint64 mStatementTimeoutMs = 0;
};

}  // namespace kiv::server::storage
