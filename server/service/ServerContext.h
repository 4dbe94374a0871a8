#pragma once
// What every session of one running server shares.

#include "BusyWait.h"
#include "LoginThrottle.h"
#include "PasswordHasher.h"
#include "ResultCache.h"
#include "Session.h"
#include "StopSignal.h"
#include "StoragePool.h"

namespace kiv::server::service {

struct ServerContext {
    storage::StoragePool& pool;
    rights::PasswordHasher& hasher;
    rights::LoginThrottle& throttle;
    rights::PrivilegedAccounts privileged;
    StopSignal& stop;
    ResultCache& results;
    const BusyWait& busyWait;  // how a connection waits for its client's next request
};

}  // namespace kiv::server::service
