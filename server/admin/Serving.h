#pragma once
// Runs the server on an opened database until a stop signal: shared by `serve` and `demo`.

#include <QString>
#include <QStringList>

#include "BusyWait.h"
#include "ChangeHub.h"
#include "Connection.h"
#include "DatabaseUrl.h"
#include "ListenAddress.h"
#include "ResultCache.h"

namespace kiv::server::admin {

inline constexpr int kStoragePoolSize = 8;
inline constexpr int kAuditDays = 365;
inline constexpr int kMaxStoragePoolSize = 1000;  // one per client connection at most

struct ServeSettings {
    storage::DatabaseUrl database;
    net::ListenAddress listen;
    QStringList privileged;
    net::ConnectionLimits limits;  // frame sizes, time-outs, connections per address
    int poolSize = kStoragePoolSize;  // storage connections the server opens at most
    qsizetype resultCacheBytes = service::ResultCache::kDefaultCapacity;  // 0: keep no answers
    QString tlsCertificate, tlsKey;  // PEM files; both empty: plain TCP
    std::chrono::microseconds busyWait = BusyWait::kDefaultBudget;  // 0: always sleep while waiting
    int auditDays = kAuditDays;  // how long the audit trail keeps an entry; 0: for ever
    std::chrono::milliseconds statementTimeout = storage::kDefaultStatementTimeout;
    double loginThrottleScale = 1.0;  // benchmarks only: the login throttle's rates multiplied
    service::WatchSettings watch;  // how watching sessions are told of changes
    bool memberRows = true;  // false: member lists are read by scanning the tables
};

// Prints "listening on HOST:PORT" as its first line on standard output once the port is bound,
// then serves. Returns the exit code.
int serve(const QString& command, const ServeSettings& settings);

}  // namespace kiv::server::admin
