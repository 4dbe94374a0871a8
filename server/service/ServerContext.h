#pragma once
// What every session of one running server shares.

#include <memory>

#include "AuditLog.h"
#include "ChangeHub.h"
#include "CredentialChanges.h"
#include "LoginThrottle.h"
#include "NoticeShare.h"
#include "PasswordHasher.h"
#include "RenameLimit.h"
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
    AuditLog& audit;     // every accepted write and every refusal by a rule
    ChangeHub& changes;  // tells watching sessions of commits
    // Changes of login name or password made by this server, for ending the member's other sessions.
    std::shared_ptr<rights::CredentialChanges> credentials = std::make_shared<rights::CredentialChanges>();
    // How often the members behind one address may change a login name.
    std::shared_ptr<rights::RenameLimit> renames = std::make_shared<rights::RenameLimit>();
    // How many notices a member may send a minute.
    std::shared_ptr<NoticeShare> notices = std::make_shared<NoticeShare>();
};

}  // namespace kiv::server::service
