/*
 * Turns a reload request into one log line; a failure is only logged, never returned to the
 * caller.
 */
#include "TlsReload.h"

#include "Log.h"
#include "Transport.h"

namespace kiv::server::net {

void reloadTls(const TlsServerContext* tls) {
    if (!tls) {
        Log::line(QStringLiteral(
            "SIGHUP: serving without TLS, nothing to reload (other settings take effect at a restart)"));
        return;
    }
    QString description, why;
    // reload() sets `description` only on success and `why` only on failure, so each branch reads
    // its own.
    if (tls->reload(&description, &why))
        Log::line(QStringLiteral("SIGHUP: TLS certificate and key reloaded: %1").arg(description));
    else
        Log::error(
            QStringLiteral("SIGHUP: TLS certificate and key not reloaded, the old ones stay in use: %1")
                .arg(why));
}

}  // namespace kiv::server::net
