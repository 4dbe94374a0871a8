#pragma once
// Runs the server on an opened database until a stop signal: shared by `serve` and `demo`.

#include <QString>
#include <QStringList>
#include <chrono>

#include "ChangeHub.h"
#include "Connection.h"
#include "DatabaseUrl.h"
#include "ListenAddress.h"
#include "NoticeShare.h"
#include "PasswordHasher.h"
#include "ResultCache.h"

namespace kiv::server::admin {

inline constexpr int kAuditDays = 365;
inline constexpr int kMaxStoragePoolSize = 1000;  // one per client connection at most

// The default pool: two database connections per CPU this process may run on, at least 8 and at
// most 64. Reads run side by side on every connection (SQLite's readers do not wait for each other
// in WAL mode), and a client thread that waits for a connection adds its wait to the round trip;
// two per CPU keep the CPUs busy while some connections wait for PostgreSQL. The upper bound keeps
// a server within a share of PostgreSQL's usual max_connections (100).
int defaultStoragePoolSize();

struct ServeSettings {
    storage::DatabaseUrl database;
    net::ListenAddress listen;
    QStringList privileged;
    net::ConnectionLimits limits;             // frame sizes, time-outs, connections per address
    int poolSize = defaultStoragePoolSize();  // storage connections the server opens at most
    qsizetype resultCacheBytes = service::ResultCache::kDefaultCapacity;  // 0: keep no answers
    QString tlsCertificate, tlsKey;                                       // PEM files; both empty: plain TCP
    int auditDays = kAuditDays;  // how long the audit trail keeps an entry; 0: for ever
    std::chrono::milliseconds statementTimeout = storage::kDefaultStatementTimeout;
    double loginThrottleScale = 1.0;    // benchmarks only: the login throttle's rates multiplied
    service::WatchSettings watch;       // how watching sessions are told of changes
    bool memberRows = true;             // false: member lists are read by scanning the tables
    bool groupCommit = true;            // false: every write unit commits alone (SQLite)
    rights::HashQueueLimits hashQueue;  // login attempts waiting for a password check
    int noticesPerMinute = service::NoticeShare::kDefaultPerMinute;  // a member's notices a minute
};

// Prints "listening on HOST:PORT" as its first line on standard output once the port is bound,
// then serves. Returns the exit code.
int serve(const QString& command, const ServeSettings& settings);

}  // namespace kiv::server::admin
