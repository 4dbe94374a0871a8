#pragma once
// The --db argument: a SQLite file path, or a PostgreSQL URL (postgresql://user@host:port/dbname,
// with libpq's options such as ?sslmode=verify-full after it).

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "PostgresConnInfo.h"
#include "Storage.h"

namespace kiv::server::storage {

struct DatabaseUrl {
    enum class Kind { SqliteFile, Postgres, Unsupported };
    Kind kind = Kind::Unsupported;
    QString path;                              // SqliteFile
    std::optional<PostgresConnInfo> postgres;  // Postgres
    QString reason;                            // Unsupported: what is wrong with the argument
};

// Classifies the argument without touching any file or server.
DatabaseUrl parseDatabaseUrl(const QString& url);

// `kivserver init`: creates or migrates the schema (and a PostgreSQL database that is missing).
// False with the reason; *notes, when given, gets what was left out and why.
// `rebuildMemberRows` builds the member rows anew even when they are current; `progress` hears of
// long steps before they start (SQLite).
bool initialiseDatabase(const DatabaseUrl& url, QString* error, QStringList* notes = nullptr,
                        bool rebuildMemberRows = false, const InitProgress& progress = {});
// Opens an initialised database for serving; nullptr with the reason.
std::unique_ptr<Database> openDatabase(const DatabaseUrl& url, QString* error);
// The schema version that initialiseDatabase() sets up for this kind of database.
int schemaVersion(const DatabaseUrl& url);

}  // namespace kiv::server::storage
