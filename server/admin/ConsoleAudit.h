#pragma once
// Audit entries of the administration commands run on the server's machine: who ran them is the server
// console and the system user the command runs as, in place of a member's login name and address.

#include <QString>

#include "AuditLog.h"

namespace kiv::server::admin {

// "server console" as the login, "system user NAME" as the address (the effective user's name, or
// its number when the user database has no name for it).
service::AuditEntry consoleAuditEntry(const QString& command, const QString& table, const QString& key,
                                      const QString& outcome = QString());

}  // namespace kiv::server::admin
