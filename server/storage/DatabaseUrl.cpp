/*
 * Decides from the --db argument which backend is meant and passes the work on to it. Parsing
 * comes first and sets `kind`; the other functions only switch on that and read the field
 * belonging to it. A rejected argument travels on as Unsupported with its reason, which surfaces
 * as the error when the database is initialised or opened.
 */
#include "DatabaseUrl.h"

#include <QRegularExpression>

#include "PostgresDatabase.h"
#include "PostgresSchema.h"
#include "SqliteDatabase.h"

namespace kiv::server::storage {

DatabaseUrl parseDatabaseUrl(const QString& url) {
    DatabaseUrl parsed;
    if (url.trimmed().isEmpty()) {
        parsed.reason = QStringLiteral("the database URL is empty");
        return parsed;
    }
    // The "://" is required, so a path with a drive letter such as C:\data\kiv.db does not match
    // and is taken as a file.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const auto match = scheme.match(url);
    if (match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name == QLatin1StringView("postgresql") || name == QLatin1StringView("postgres")) {
            // `kind` becomes Postgres only when parsing gave a value, which the dereferences of
            // `url.postgres` below rely on. On failure it stays Unsupported.
            parsed.postgres = PostgresConnInfo::parse(url, &parsed.reason);
            if (parsed.postgres) parsed.kind = DatabaseUrl::Kind::Postgres;
        } else {
            parsed.reason =
                QStringLiteral(
                    "unknown database URL scheme \"%1://\"; give a SQLite file path or a postgresql:// URL")
                    .arg(match.captured(1));
        }
        return parsed;
    }
    parsed.kind = DatabaseUrl::Kind::SqliteFile;
    parsed.path = url;
    return parsed;
}

bool initialiseDatabase(const DatabaseUrl& url, QString* error, QStringList* notes, bool rebuildMemberRows,
                        const InitProgress& progress) {
    // Stands in when the caller wants no notes, so the backends are handed a valid list either
    // way.
    QStringList ignored;
    switch (url.kind) {
        case DatabaseUrl::Kind::SqliteFile:
            return SqliteDatabase::initialise(url.path, error, notes ? notes : &ignored, rebuildMemberRows,
                                              progress);
        case DatabaseUrl::Kind::Postgres:
            // `progress` is not passed on here, so a PostgreSQL setup reports no steps through it.
            return PostgresDatabase::initialise(*url.postgres, error, notes ? notes : &ignored,
                                                rebuildMemberRows);
        case DatabaseUrl::Kind::Unsupported:
            break;
    }
    *error = url.reason;
    return false;
}

std::unique_ptr<Database> openDatabase(const DatabaseUrl& url, QString* error) {
    switch (url.kind) {
        case DatabaseUrl::Kind::SqliteFile:
            return SqliteDatabase::open(url.path, error);
        case DatabaseUrl::Kind::Postgres:
            return PostgresDatabase::open(*url.postgres, error);
        case DatabaseUrl::Kind::Unsupported:
            break;
    }
    *error = url.reason;
    return nullptr;
}

int schemaVersion(const DatabaseUrl& url) {
    // Every kind but Postgres gets the SQLite version, Unsupported included.
    return url.kind == DatabaseUrl::Kind::Postgres ? kPostgresSchemaVersion : kSqliteSchemaVersion;
}

}  // namespace kiv::server::storage
