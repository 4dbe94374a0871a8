/*
 * Builds the audit entry for a command run at the server's console, naming the operating system
 * account behind it in place of a network client.
 */
#include "ConsoleAudit.h"

#include <pwd.h>
#include <unistd.h>

namespace kiv::server::admin {

namespace {

QString systemUserName() {
    const uid_t uid = ::geteuid();
    // The record belongs to the C library and a later lookup may overwrite it, so the name is
    // copied at once.
    if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

}  // namespace

service::AuditEntry consoleAuditEntry(const QString& command, const QString& table, const QString& key,
                                      const QString& outcome) {
    return service::AuditEntry{QStringLiteral("server console"),
                               QStringLiteral("system user %1").arg(systemUserName()),
                               command,
                               table,
                               key,
                               outcome};
}

}  // namespace kiv::server::admin
