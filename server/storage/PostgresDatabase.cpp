#include "PostgresDatabase.h"

#include "PostgresChangeFeed.h"
#include "PostgresSchema.h"
#include "PostgresStorage.h"

namespace kiv::server::storage {

bool PostgresDatabase::initialise(const PostgresConnInfo& info, QString* error, QStringList* notes) {
    const std::unique_ptr<PostgresConnection> connection = connectCreatingDatabase(info, error);
    if (!connection) return false;
    return migrateSchema(*connection, error, notes);
}

std::unique_ptr<PostgresDatabase> PostgresDatabase::open(const PostgresConnInfo& info, QString* error) {
    const std::unique_ptr<PostgresConnection> connection = PostgresConnection::open(info, error);
    if (!connection) return nullptr;
    if (!checkSchema(*connection, error)) return nullptr;
    return std::unique_ptr<PostgresDatabase>(new PostgresDatabase(info));
}

std::unique_ptr<Storage> PostgresDatabase::connect(QString* error) {
    return PostgresStorage::connect(mInfo, *mWait, error);
}

std::unique_ptr<ChangeFeed> PostgresDatabase::changeFeed(ChangeCallback onChange, QString* why) {
    return PostgresChangeFeed::start(mInfo, std::move(onChange), why);
}

}  // namespace kiv::server::storage
