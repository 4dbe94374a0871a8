/*
 * Builds everything a running server needs, on the stack of serve(), and blocks there until the
 * server stops. The order is part of the design: signals are taken over first, the database is
 * configured and tried, and the pool, hasher, throttle, caches and change hub are made before the
 * context that ties them together and the network server that uses it. Locals are destroyed in
 * reverse, so the server goes first and the database last. The port is bound only after all of
 * this has succeeded, so a start that fails earlier never accepts a client.
 */
#include "Serving.h"

#include <sched.h>

#include <QFileInfo>
#include <algorithm>

#include "Commands.h"
#include "Log.h"
#include "LoginThrottle.h"
#include "PasswordHasher.h"
#include "Schema.h"
#include "Server.h"
#include "ServerContext.h"
#include "StopSignal.h"
#include "StoragePool.h"

namespace kiv::server::admin {

// Counts the CPUs in the process's affinity mask, not those of the machine, so a server pinned to
// a few CPUs gets a matching pool. 2 CPUs give 4, raised to 8; 16 give 32; 40 give 80, cut to 64.
// If the mask cannot be read, one CPU is assumed, which also gives 8.
int defaultStoragePoolSize() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::clamp(2 * cpus, 8, 64);
}

int serve(const QString& command, const ServeSettings& settings) {
    QString error;
    // Before any thread exists, so that every thread leaves the stop signals to the listener.
    if (!net::Server::takeStopSignals(&error)) return failure(command, error);
    const std::unique_ptr<storage::Database> database = storage::openDatabase(settings.database, &error);
    if (!database) return failure(command, error);
    // These three are set before the first connect(), so that the probe and the pool's connections
    // all come from a database configured the same way.
    database->setStatementTimeout(settings.statementTimeout);
    database->useMemberRows(settings.memberRows);
    database->useGroupCommit(settings.groupCommit);
    {
        // Fail now, not at the first client, when the database cannot be used.
        const std::unique_ptr<storage::Storage> probe = database->connect(&error);
        // The probe is dropped at the end of this block, so it does not stay open beside the
        // pool's connections.
        if (!probe) return failure(command, error);
    }
    std::unique_ptr<net::TlsServerContext> tls;
    if (!settings.tlsCertificate.isEmpty()) {
        // Whoever reads the key can read every member's password off the network: a key that other
        // users may read or change is not used.
        const QFileInfo key(settings.tlsKey);
        // Reading by the group is left out of the mask on purpose, for a key shared with the
        // service's group: 0600 and 0640 pass, 0644 fails on ReadOther and 0660 on WriteGroup. A
        // file that does not exist passes this test and is left to load() below.
        if (key.exists() && (key.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup)))
            return failure(
                command, QStringLiteral("the TLS key file %1 may be read or changed by other users: make it "
                                        "mode 0600, or 0640 with the service's group (chmod 0600 %1)")
                             .arg(settings.tlsKey));
        tls = net::TlsServerContext::load(settings.tlsCertificate, settings.tlsKey, &error);
        if (!tls) return failure(command, error);
    }
    // Holds on to the database declared above, which therefore has to outlive it.
    storage::StoragePool pool(*database, settings.poolSize);
    Log::line(QStringLiteral("database connections: up to %1").arg(settings.poolSize));
    rights::PasswordHasher hasher(rights::PasswordHasher::interactiveCost(), settings.hashQueue);
    rights::LoginLimits loginLimits;
    loginLimits.timeScale = settings.loginThrottleScale;
    rights::LoginThrottle throttle(loginLimits);
    StopSignal stop;
    // Filled only when a cache was wanted but the database offers no watch. With a size of 0 the
    // database is not asked, which is why the log line further down tests for 0 separately.
    QString noWatch;
    const storage::ChangeWatch* watch =
        settings.resultCacheBytes > 0 ? database->changeWatch(&noWatch) : nullptr;
    service::ResultCache results(watch, settings.resultCacheBytes);
    service::AuditLog audit(settings.auditDays);
    // Watching sessions hear of this server's commits at once, of other processes' commits to a
    // SQLite file through its change watch, and on PostgreSQL of every server's through LISTEN.
    QString noForeignWatch;
    service::ChangeHub changes(database->changeWatch(&noForeignWatch), settings.watch);
    const bool shared = settings.database.kind == storage::DatabaseUrl::Kind::Postgres;
    // Only PostgreSQL gets the feed. The lambda captures two locals by reference, which is sound
    // because serve() does not return before the server has stopped.
    if (shared) {
        changes.useFeed([&database, &changes](QString* why) {
            return database->changeFeed(
                [&changes](storage::TableSet tables, const QByteArray& origin) {
                    changes.announce(tables, origin);
                },
                why);
        });
    }
    // The values are matched by position, so their order has to follow the context's declaration.
    service::ServerContext context{pool, hasher,  throttle, rights::PrivilegedAccounts(settings.privileged),
                                   stop, results, audit,    changes};
    context.notices = std::make_shared<service::NoticeShare>(settings.noticesPerMinute);

    net::Server server(context, settings.limits, tls.get());
    const QString& host = settings.listen.host;
    const bool loopbackOnly = host.startsWith(QLatin1StringView("127.")) ||
                              host == QLatin1StringView("::1") || host == QLatin1StringView("localhost");
    Log::write(
        tls || loopbackOnly ? Log::Severity::Info : Log::Severity::Warning,
        tls ? QStringLiteral("TLS: on, %1").arg(tls->describe())
        : loopbackOnly
            ? QStringLiteral("TLS: off (clients on this machine only)")
            : QStringLiteral(
                  "TLS: off, members' passwords cross the network as they are typed; give --tls-cert and "
                  "--tls-key unless the network is trusted"));
    Log::line(results.enabled() ? QStringLiteral("result cache: up to %1 MiB")
                                      .arg(double(settings.resultCacheBytes) / (1024 * 1024), 0, 'f', 1)
              : settings.resultCacheBytes == 0 ? QStringLiteral("result cache: off")
                                               : QStringLiteral("result cache: off, %1").arg(noWatch));
    const net::ConnectionLimits& limits = settings.limits;
    // Each arg() fills the lowest-numbered marker still left, so the calls follow the numbers and
    // not the reading order: the seventh value, the statement time-out, lands at the end of the
    // text as %7. A new value takes %12 and goes last.
    Log::line(
        QStringLiteral(
            "bounds: requests up to %1 bytes (%2 before login) arriving within %3 s, %4 MiB for requests in "
            "flight (%8 MiB per member); %5 connections waiting to log in, %6 per address; %9 connections "
            "per "
            "member; %10 login attempts waiting for a password check per address, %11 per IPv6 /64; "
            "statements up to %7 ms")
            .arg(limits.maxRequest)
            .arg(limits.maxLoginRequest)
            .arg(limits.requestTimeout.count())
            .arg(double(limits.requestMemory) / (1024 * 1024), 0, 'f', 1)
            .arg(limits.maxWaiting)
            .arg(limits.maxPerAddress)
            .arg(settings.statementTimeout.count())
            .arg(double(limits.memberRequestMemory) / (1024 * 1024), 0, 'f', 1)
            .arg(limits.memberConnections)
            .arg(settings.hashQueue.perAddress)
            .arg(settings.hashQueue.perNetwork));
    Log::line(QStringLiteral("notices: up to %1 a minute per member, %2 characters each")
                  .arg(settings.noticesPerMinute)
                  .arg(sql::maxTextLength(sql::TableId::Notice, 0)));
    Log::line(shared ? QStringLiteral("change events: every server's commits, through LISTEN %1")
                           .arg(QLatin1StringView(storage::kChangesChannel))
                     : QStringLiteral("change events: this server's commits%1")
                           .arg(noForeignWatch.isEmpty()
                                    ? QStringLiteral(", and other processes' through the file's change watch")
                                    : QStringLiteral(" only (%1)").arg(noForeignWatch)));
    // Has to come before boundAddress() is used: with port 0 the real port is known only once the
    // socket is bound.
    if (!server.listen(settings.listen, &error)) return failure(command, error);
    printOut(QStringLiteral("listening on %1\n").arg(server.boundAddress()));
    // One arg() call with four texts replaces all markers in a single pass, so a "%1" inside a
    // database path is not taken for a marker.
    Log::line(
        QStringLiteral("kivserver %1 serving %2 on %3; privileged accounts: %4")
            .arg(QStringLiteral(KIV_VERSION), database->describe(), server.boundAddress(),
                 settings.privileged.isEmpty() ? QStringLiteral("none") : settings.privileged.join(u',')));
    // Blocks until the server stops. False means that it ended on an error, not on a stop signal.
    if (!server.run(&error)) return failure(command, error);
    Log::line(QStringLiteral("stopped"));
    return kExitOk;
}

}  // namespace kiv::server::admin
