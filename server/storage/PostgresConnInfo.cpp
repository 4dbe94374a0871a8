/*
 * Checks a database URL with libpq's own parser and later builds the keyword list for connecting.
 * The parts parse() picks out serve its checks and describe(); the connection itself gets the URL
 * whole, from params(). withDatabase() leaves the URL as it is and records an override that
 * params() places after it.
 */
#include "PostgresConnInfo.h"

#include <libpq-fe.h>

#include <QMap>

namespace kiv::server::storage {

namespace {

// The options of the URL that libpq understood, by keyword; only those with a value.
std::optional<QMap<QString, QString>> readOptions(const QString& url, QString* error) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &message);
    if (!options) {
        *error =
            QStringLiteral("cannot read the PostgreSQL URL %1: %2")
                .arg(url, message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory"));
        PQfreemem(message);
        return std::nullopt;
    }
    QMap<QString, QString> found;
    // The array ends with an entry whose keyword is null. Leaving out empty values lets callers
    // treat an empty option like an absent one.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && *o->val) found.insert(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
    PQconninfoFree(options);
    return found;
}

}  // namespace

std::optional<PostgresConnInfo> PostgresConnInfo::parse(const QString& url, QString* error) {
    const std::optional<QMap<QString, QString>> options = readOptions(url, error);
    if (!options) return std::nullopt;
    // PQconninfoParse reports only what the URL itself says, so a password from the environment or
    // a password file does not trip this check.
    if (options->contains(QStringLiteral("password"))) {
        *error = QStringLiteral(
            "the PostgreSQL URL carries a password, which every local user could read from the command line; "
            "remove it from the URL and put it in ~/.pgpass (or the file named by PGPASSFILE)");
        return std::nullopt;
    }
    PostgresConnInfo info;
    info.mUrl = url;
    info.mDatabase = options->value(QStringLiteral("dbname"));
    if (info.mDatabase.isEmpty()) {
        *error =
            QStringLiteral(
                "the PostgreSQL URL %1 names no database; write it as postgresql://user@host:port/dbname")
                .arg(url);
        return std::nullopt;
    }
    // A URL may give only hostaddr; that address then stands in for the host in messages.
    info.mHost = options->value(QStringLiteral("host"), options->value(QStringLiteral("hostaddr")));
    info.mPort = options->value(QStringLiteral("port"));
    info.mUser = options->value(QStringLiteral("user"));
    return info;
}

PostgresConnInfo PostgresConnInfo::withDatabase(const QString& database) const {
    PostgresConnInfo other = *this;
    other.mDatabase = database;
    other.mDatabaseOverride = database;
    return other;
}

// Port 5433 without a host gives "PostgreSQL database kiv at port 5433"; with host db1 it gives
// "at db1:5433".
QString PostgresConnInfo::describe() const {
    QString text = QStringLiteral("PostgreSQL database %1").arg(mDatabase);
    if (!mHost.isEmpty()) text += QStringLiteral(" at %1").arg(mHost);
    if (!mPort.isEmpty())
        text += (mHost.isEmpty() ? QStringLiteral(" at port %1") : QStringLiteral(":%1")).arg(mPort);
    if (!mUser.isEmpty()) text += QStringLiteral(" (user %1)").arg(mUser);
    return text;
}

// Order matters here: when a keyword comes twice, libpq takes the later value.
PostgresConnInfo::Params PostgresConnInfo::params() const {
    Params p;
    auto add = [&p](const char* keyword, const QString& value) {
        p.mKeywords.emplace_back(keyword);
        p.mValues.push_back(value.toUtf8());
    };
    add("connect_timeout", QString::number(kDefaultConnectTimeoutSeconds));
    add("application_name", QStringLiteral("kivserver"));
    // As long as the SQLite backend waits for a lock before it reports the database busy.
    QString options = QStringLiteral("-c lock_timeout=%1").arg(kLockTimeoutMs);
    // With a limit of 30000 the text becomes "-c lock_timeout=5000 -c statement_timeout=30000";
    // with 0 nothing is added and the server's setting holds.
    if (mStatementTimeoutMs > 0)
        options += QStringLiteral(" -c statement_timeout=%1").arg(mStatementTimeoutMs);
    add("options", options);
    add("dbname", mUrl);  // expanded by libpq: the URL's options replace the defaults above
    // libpq expands only the first dbname as a URL; this second one is taken as a plain name and
    // replaces the URL's database.
    if (!mDatabaseOverride.isEmpty()) add("dbname", mDatabaseOverride);
    add("client_encoding", QStringLiteral("UTF8"));
    // Pointers are collected once both arrays are complete, index for index, so keyword i belongs
    // to value i. Moving a Params keeps the arrays' storage, so the pointers stay valid in the
    // object returned.
    for (size_t i = 0; i < p.mKeywords.size(); ++i) {
        p.mKeywordPointers.push_back(p.mKeywords[i].constData());
        p.mValuePointers.push_back(p.mValues[i].constData());
    }
    p.mKeywordPointers.push_back(nullptr);
    p.mValuePointers.push_back(nullptr);
    return p;
}

}  // namespace kiv::server::storage
