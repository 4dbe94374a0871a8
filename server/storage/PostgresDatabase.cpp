/*
 * Sets up a PostgreSQL database and hands out storages and change feeds for it. initialise()
 * connects, creating the database if needed, and migrates the schema; open() refuses a database
 * that checkSchema() rejects. Both use a connection that closes on return, so the object keeps
 * just settings and flags, from which connect() and changeFeed() work.
 */
#include "PostgresDatabase.h"

#include "PostgresChangeFeed.h"
#include "PostgresSchema.h"
#include "PostgresStorage.h"

namespace kiv::server::storage {

bool PostgresDatabase::initialise(const PostgresConnInfo& info, QString* error, QStringList* notes,
                                  bool rebuildMemberRows) {
    const std::unique_ptr<PostgresConnection> connection = connectCreatingDatabase(info, error);
    if (!connection) return false;
    return migrateSchema(*connection, error, notes, rebuildMemberRows);
}

std::unique_ptr<PostgresDatabase> PostgresDatabase::open(const PostgresConnInfo& info, QString* error) {
    const std::unique_ptr<PostgresConnection> connection = PostgresConnection::open(info, error);
    if (!connection) return nullptr;
    if (!checkSchema(*connection, error)) return nullptr;
    PgFailure f;
    // to_regclass gives null for a missing table instead of an error, so absence reads as "f" and
    // only a failed query makes open() fail.
    const auto memberRows =
        connection->column(QStringLiteral("SELECT to_regclass('kiv_member_rows') IS NOT NULL"), {}, &f);
    if (!memberRows) {
        *error = QStringLiteral("cannot read the schema of %1: %2").arg(info.describe(), f.message);
        return nullptr;
    }
    std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(info));
    // A database set up by an older kivserver reads its member lists by scanning until `init` runs again.
    database->mMemberRows = memberRows->value(0) == QLatin1StringView("t");
    return database;
}

std::unique_ptr<Storage> PostgresDatabase::connect(QString* error) {
    // Both flags must hold: useMemberRows(true) cannot switch on a table that open() did not find.
    return PostgresStorage::connect(mInfo, mMemberRows && mUseMemberRows, error);
}

std::unique_ptr<ChangeFeed> PostgresDatabase::changeFeed(ChangeCallback onChange, QString* why) {
    return PostgresChangeFeed::start(mInfo, std::move(onChange), why);
}

}  // namespace kiv::server::storage
