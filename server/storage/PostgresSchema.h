#pragma once
// The KivProject schema on PostgreSQL. It gives the same answers as the SQLite file:
// - every column is text with the "C" collation, so = < > and ORDER BY compare bytes of UTF-8 and
//   LIKE tells letter case apart;
// - a hidden identity column (kiv_seq) numbers rows as they are inserted, for ties in an ORDER BY;
// - the same indexes, plus trigram indexes (pg_trgm) for the '%name%' searches on the performer
//   columns when the extension can be had;
// - a hidden author column (kiv_author) on Programe, Task and Notice keeps the writer's login name,
//   and kiv_writer the writer's identity; kiv_id on Login holds each member's identity and kiv_disabled
//   marks a member who may not log in;
// - unique indexes on the keys of projects and tasks; where rows stored before them share a key, the
//   index covers only the rows added after the migration, and init names the shared keys;
// - the audit trail in kiv_audit, which no statement of a client can name;
// - the table kiv_schema holds the schema version.

#include <QString>
#include <QStringList>

#include "PostgresConnInfo.h"
#include "PostgresConnection.h"

namespace kiv::server::storage {

inline constexpr int kPostgresSchemaVersion = 6;

// Connects to the database, creating it first (UTF-8, C collation) when the server has no database
// of that name and the user may create one. nullptr with the reason.
std::unique_ptr<PostgresConnection> connectCreatingDatabase(const PostgresConnInfo& info, QString* error);

// Creates the schema, or brings an older one (or tables with the right columns made by hand) up to
// date, in one transaction; concurrent runs wait for each other. *notes gets what was left out and
// why (the trigram indexes when pg_trgm is missing). `rebuildMemberRows` builds the member row table
// anew even when it is current. False with the reason.
bool migrateSchema(PostgresConnection& connection, QString* error, QStringList* notes,
                   bool rebuildMemberRows = false);

// The database holds this version of the schema; otherwise false with what to do about it.
bool checkSchema(PostgresConnection& connection, QString* error);

}  // namespace kiv::server::storage
