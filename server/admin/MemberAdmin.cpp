#include "MemberAdmin.h"

#include "AuditLog.h"
#include "CredentialLimits.h"
#include "DisplayNames.h"
#include "LoginName.h"
#include "MemberIdentity.h"
#include "Schema.h"
#include "Statement.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

AddMemberResult addMember(storage::Storage& storage, rights::PasswordHasher& hasher, const QString& login,
                          const QString& password, const QString& display, QString* error) {
    const std::optional<QByteArray> hash = hasher.hash(password, error);
    if (!hash) return AddMemberResult::Failed;
    Statement insert;
    insert.kind = StatementKind::Insert;
    insert.table = &tableDef(TableId::Login);
    insert.values = {login, QString::fromLatin1(*hash), display};
    insert.identity = rights::newMemberIdentity();
    std::optional<storage::StorageError> failed;
    std::optional<QString> refused;
    const auto unitError = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        failed.reset();
        refused.reset();
        const service::RowReader read = [&tx](const Statement& q, storage::RowSink& sink) {
            return tx.select(q, sink);
        };
        // The row first, so that a login name that is taken is told as such.
        qint64 changed = 0;
        if ((failed = tx.execute(insert, &changed))) return storage::UnitEnd::RollBack;
        const service::NameCheck check = service::displayNameCheck(read, display, insert.identity);
        failed = check.error;
        refused = check.refusal;
        return failed || refused ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
    });
    if (refused) {
        *error = *refused;
        return AddMemberResult::NameTaken;
    }
    if (!failed) failed = unitError;
    if (failed) {
        *error = failed->message;
        return failed->kind == storage::StorageError::Kind::Constraint ? AddMemberResult::LoginTaken
                                                                       : AddMemberResult::Failed;
    }
    return AddMemberResult::Added;
}

RenameMemberResult renameMember(storage::Storage& storage, const QString& login, const QString& newLogin,
                                QString* error) {
    Statement update;
    update.kind = StatementKind::Update;
    update.table = &tableDef(TableId::Login);
    update.assignments = {Assignment{kLoginUseName, newLogin, 0}};
    update.where = Condition::compare(kLoginUseName, CompareOp::Equal, login);
    qint64 changed = 0;
    if (const auto failed = storage.execute(update, &changed)) {
        *error = failed->message;
        return failed->kind == storage::StorageError::Kind::Constraint ? RenameMemberResult::LoginTaken
                                                                       : RenameMemberResult::Failed;
    }
    return changed > 0 ? RenameMemberResult::Renamed : RenameMemberResult::NoSuchMember;
}

ReleaseNameResult releaseName(storage::Storage& storage, const QString& name, QString* error) {
    ReleaseNameResult result;
    service::ReleaseOutcome outcome;
    std::optional<storage::StorageError> heldBack;
    service::AuditLog audit;
    const auto unitError = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        heldBack.reset();
        outcome = service::releaseDisplayName(tx, name);
        if (outcome.error || !outcome.carriers.isEmpty()) return storage::UnitEnd::RollBack;
        // The administrator on the server's own machine: no login name and no address.
        const service::AuditEntry entry{
            QString(),
            QStringLiteral("local"),
            QStringLiteral("member release-name"),
            QStringLiteral("Login"),
            name,
            QStringLiteral("display name released, %1 rows go to whoever takes it").arg(outcome.released)};
        if ((outcome.error = audit.record(tx, entry, &heldBack))) return storage::UnitEnd::RollBack;
        return storage::UnitEnd::Commit;
    });
    if (outcome.error || heldBack || unitError) {
        *error = (outcome.error ? outcome.error : heldBack ? heldBack : unitError)->message;
        return result;
    }
    if (!outcome.carriers.isEmpty()) {
        *error = QStringLiteral("the display name \"%1\" is the member %2's now; it is not released")
                     .arg(name, outcome.carriers.join(QStringLiteral(", ")));
        return result;
    }
    result.ok = true;
    result.released = outcome.released;
    result.keptFor = outcome.keptFor;
    return result;
}

std::optional<int> countMembers(storage::Storage& storage, QString* error) {
    class Counter : public storage::RowSink {
    public:
        int rows = 0;
        bool row(const storage::Cell*, int) override {
            ++rows;
            return true;
        }
    } counter;
    Statement select;
    select.kind = StatementKind::Select;
    select.table = &tableDef(TableId::Login);
    select.selectColumn = kLoginUseName;
    if (const auto failed = storage.select(select, counter)) {
        *error = failed->message;
        return std::nullopt;
    }
    return counter.rows;
}

std::optional<QString> commandLoginProblem(const QString& login, const QString& what) {
    if (login.isEmpty()) return QStringLiteral("%1 is empty").arg(what);
    if (login.size() > rights::kMaxLoginLength)
        return QStringLiteral("%1 is longer than %2 characters").arg(what).arg(rights::kMaxLoginLength);
    return rights::loginNameProblem(login);
}

}  // namespace kiv::server::admin
