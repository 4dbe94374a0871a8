#pragma once
// Whether the server can serve now: its database answers a read of the schema and would take a write.
// Reads and writes nothing of the members' data; answers the status request (protocol/Status.h).

#include <QString>
#include <optional>

#include "StoragePool.h"

namespace kiv::server::service {

// Why the database cannot serve, or nullopt when it can.
std::optional<QString> databaseProblem(storage::StoragePool& pool);

}  // namespace kiv::server::service
