#pragma once
// Copies a SQLite database into a PostgreSQL database that `kivserver init` prepared and that holds
// no rows yet (the audit trail may hold init's own entries): every table with its hidden columns (authors,
// identities, the disabled flag) and the audit trail, each in the order its rows were inserted, in one
// transaction. What PostgreSQL derives from the rows (the member rows) is left to init to build.

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "PostgresConnInfo.h"

namespace kiv::server::storage {

// The rows copied, per table, in the order copied; nullopt with the reason, and nothing stored.
std::optional<QList<std::pair<QString, qint64>>> copySqliteToPostgres(const QString& file,
                                                                      const PostgresConnInfo& target,
                                                                      QString* error);

}  // namespace kiv::server::storage
