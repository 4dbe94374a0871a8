/*
 * Carries out the administration of members on the stored Login table: adding, renaming,
 * passwords, disabling, releasing names and listing. Each change runs as one write unit together
 * with its audit entry, so neither is stored without the other. Updates of an existing member go
 * through changeMember with a statement from memberUpdate, while addMember and releaseName run
 * units of their own because they also check display names. A unit may be run more than once, so
 * its results live outside the lambda and are set afresh inside it. Passwords are hashed before a
 * unit begins.
 */
#include "MemberAdmin.h"

#include "AuditLog.h"
#include "ConsoleAudit.h"
#include "CredentialLimits.h"
#include "DisplayNames.h"
#include "LoginName.h"
#include "MemberIdentity.h"
#include "Schema.h"
#include "Statement.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

namespace {

// Runs the update of the member's row and its audit entry in one transaction; NoSuchMember when no
// row has the login name (nothing is recorded then).
// *constraint tells a failure of the login name's uniqueness.
MemberChangeResult changeMember(storage::Storage& storage, const Statement& update, const QString& command,
                                const QString& login, const QString& outcome, QString* error,
                                bool* constraint = nullptr) {
    service::AuditLog audit;
    std::optional<storage::StorageError> failed, heldBack;
    qint64 changed = 0;
    const auto unitError = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        heldBack.reset();  // a unit may run again (Storage.h): what it reports is set afresh
        changed = 0;
        // The assignment also clears a failure left by an earlier run of the unit. Zero changed
        // rows roll back with failed still empty, which is how an unknown login is told apart from
        // an error.
        if ((failed = tx.execute(update, &changed)) || changed == 0) return storage::UnitEnd::RollBack;
        failed =
            audit.record(tx, consoleAuditEntry(command, QStringLiteral("Login"), login, outcome), &heldBack);
        return failed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
    });
    // The error of the statement or the audit entry comes first, as it is closer to the cause than
    // what the unit as a whole reports.
    for (const auto& e : {failed, heldBack, unitError})
        if (e) {
            *error = e->message;
            // Written only on failure, so the caller has to start with false.
            if (constraint) *constraint = e->kind == storage::StorageError::Kind::Constraint;
            return MemberChangeResult::Failed;
        }
    // *error is left untouched for NoSuchMember; the caller words that case itself.
    return changed > 0 ? MemberChangeResult::Changed : MemberChangeResult::NoSuchMember;
}

// Sets one column in the row whose login name equals login. Login names are unique, so at most one
// row changes.
Statement memberUpdate(const QString& login, Assignment assignment) {
    Statement update;
    update.kind = StatementKind::Update;
    update.table = &tableDef(TableId::Login);
    update.assignments = {std::move(assignment)};
    update.where = Condition::compare(kLoginUseName, CompareOp::Equal, login);
    return update;
}

// The login names of the members the condition picks.
std::optional<QStringList> memberLogins(storage::Storage& storage, std::optional<Condition> where,
                                        QString* error) {
    // Collects the first cell of each row, which is right only because the query below selects the
    // login column alone.
    class Names : public storage::RowSink {
    public:
        QStringList names;
        bool row(const storage::Cell* cells, int) override {
            names.append(rights::decodeStoredText(cells[0].data, cells[0].size));
            return true;
        }
    } names;
    Statement select;
    select.kind = StatementKind::Select;
    select.table = &tableDef(TableId::Login);
    select.selectColumn = kLoginUseName;
    select.where = std::move(where);
    if (const auto failed = storage.select(select, names)) {
        *error = failed->message;
        return std::nullopt;
    }
    return names.names;
}

}  // namespace

AddMemberResult addMember(storage::Storage& storage, rights::PasswordHasher& hasher, const QString& login,
                          const QString& password, const QString& display, QString* error) {
    // Argon2id is slow by design, so it runs before the unit: no transaction stays open meanwhile,
    // and a repeated unit does not hash again.
    const std::optional<QByteArray> hash = hasher.hash(password, error);
    if (!hash) return AddMemberResult::Failed;
    Statement insert;
    insert.kind = StatementKind::Insert;
    insert.table = &tableDef(TableId::Login);
    insert.values = {login, QString::fromLatin1(*hash), display};
    // Drawn once, outside the unit, so the member keeps the same identity however often the unit
    // runs.
    insert.identity = rights::newMemberIdentity();
    std::optional<storage::StorageError> failed, heldBack;
    std::optional<QString> refused;
    service::AuditLog audit;
    const auto unitError = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        failed.reset();
        refused.reset();
        // Reads through the open transaction, so the name check sees the row just inserted as well
        // as the rows already stored.
        const service::RowReader read = [&tx](const Statement& q, storage::RowSink& sink) {
            return tx.select(q, sink);
        };
        // The row first, so that a login name that is taken is told as such.
        qint64 changed = 0;
        if ((failed = tx.execute(insert, &changed))) return storage::UnitEnd::RollBack;
        // The new row already carries the display name, so its identity is passed along with the
        // name.
        const service::NameCheck check = service::displayNameCheck(read, display, insert.identity);
        failed = check.error;
        refused = check.refusal;
        // A refusal also takes back the row inserted above, so a refused member leaves nothing
        // behind.
        if (failed || refused) return storage::UnitEnd::RollBack;
        heldBack.reset();
        failed = audit.record(tx,
                              consoleAuditEntry(QStringLiteral("member add"), QStringLiteral("Login"), login,
                                                QStringLiteral("added, display name %1").arg(display)),
                              &heldBack);
        return failed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
    });
    if (!failed) failed = heldBack;
    // A refusal is no storage error and has a result of its own, so it is answered before the
    // errors are looked at.
    if (refused) {
        *error = *refused;
        return AddMemberResult::NameTaken;
    }
    if (!failed) failed = unitError;
    if (failed) {
        *error = failed->message;
        // The storage tells a violated constraint by its kind, and that is read as a login name
        // already in use. Other kinds are plain failures.
        return failed->kind == storage::StorageError::Kind::Constraint ? AddMemberResult::LoginTaken
                                                                       : AddMemberResult::Failed;
    }
    return AddMemberResult::Added;
}

// The row is found by the old login and the audit entry is filed under it, with the new one in the
// outcome text. Both names are expected to be checked already; only uniqueness is tested here, by
// the database.
RenameMemberResult renameMember(storage::Storage& storage, const QString& login, const QString& newLogin,
                                QString* error) {
    bool taken = false;
    switch (changeMember(storage, memberUpdate(login, Assignment{kLoginUseName, newLogin, 0}),
                         QStringLiteral("member rename"), login,
                         QStringLiteral("renamed to %1").arg(newLogin), error, &taken)) {
        case MemberChangeResult::Changed:
            return RenameMemberResult::Renamed;
        case MemberChangeResult::NoSuchMember:
            return RenameMemberResult::NoSuchMember;
        case MemberChangeResult::Failed:
            break;
    }
    // taken was set by changeMember from the kind of the error and separates a login in use from
    // other failures.
    return taken ? RenameMemberResult::LoginTaken : RenameMemberResult::Failed;
}

// Gives up a display name that no member holds now, so that rows still carrying it go to whoever
// takes the name next. When a member does hold it, nothing is changed and *error names that
// member.
ReleaseNameResult releaseName(storage::Storage& storage, const QString& name, QString* error) {
    ReleaseNameResult result;
    service::ReleaseOutcome outcome;
    std::optional<storage::StorageError> heldBack;
    service::AuditLog audit;
    const auto unitError = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        heldBack.reset();
        outcome = service::releaseDisplayName(tx, name);
        // The name is released first and the carriers are looked at afterwards, so finding one has
        // to roll the unit back.
        if (outcome.error || !outcome.carriers.isEmpty()) return storage::UnitEnd::RollBack;
        const service::AuditEntry entry = consoleAuditEntry(
            QStringLiteral("member release-name"), QStringLiteral("Login"), name,
            QStringLiteral("display name released, %1 rows go to whoever takes it").arg(outcome.released));
        // The audit error is put into outcome.error, so the check after the unit covers the
        // release and its entry alike.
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
    // Set only after each way to fail has returned; until then the result goes back as it was
    // created.
    result.ok = true;
    result.released = outcome.released;
    result.keptFor = outcome.keptFor;
    return result;
}

// Replaces the stored hash without asking for the old password. The audit entry says that a
// password was set and holds neither the password nor its hash.
MemberChangeResult setMemberPassword(storage::Storage& storage, rights::PasswordHasher& hasher,
                                     const QString& login, const QString& password, QString* error) {
    const std::optional<QByteArray> hash = hasher.hash(password, error);
    if (!hash) return MemberChangeResult::Failed;
    return changeMember(storage,
                        memberUpdate(login, Assignment{kLoginPassWord, QString::fromLatin1(*hash), 0}),
                        QStringLiteral("member passwd"), login, QStringLiteral("password set"), error);
}

MemberChangeResult setMemberDisabled(storage::Storage& storage, const QString& login, bool disabled,
                                     QString* error) {
    // The column is looked up in the table's definition, and enabling writes an empty text over
    // the mark. Other columns, the password hash among them, keep their values, so enabling a
    // member needs no new password.
    const int column = tableDef(TableId::Login).disabledIndex();
    const QString flag = disabled ? QString::fromLatin1(kDisabledValue) : QString();
    return changeMember(storage, memberUpdate(login, Assignment{column, flag, 0}),
                        disabled ? QStringLiteral("member disable") : QStringLiteral("member enable"), login,
                        disabled ? QStringLiteral("disabled") : QStringLiteral("enabled"), error);
}

// Joins two queries: all members ordered by login, then the logins of the disabled ones. If either
// fails there is no list at all, so a disabled member is never listed as enabled for want of the
// second answer.
std::optional<QList<MemberListing>> listMembers(storage::Storage& storage, QString* error) {
    class Rows : public storage::RowSink {
    public:
        QList<MemberListing> members;
        bool row(const storage::Cell* cells, int count) override {
            // The display name's column is the highest index read here, so this one check covers
            // both cells.
            if (count > kLoginRemark)
                members.append(
                    {rights::decodeStoredText(cells[kLoginUseName].data, cells[kLoginUseName].size),
                     rights::decodeStoredText(cells[kLoginRemark].data, cells[kLoginRemark].size)});
            return true;
        }
    } rows;
    Statement select;
    select.kind = StatementKind::Select;
    select.table = &tableDef(TableId::Login);
    select.orderBy = {OrderTerm{kLoginUseName, false, 0}};
    if (const auto failed = storage.select(select, rows)) {
        *error = failed->message;
        return std::nullopt;
    }
    const std::optional<QStringList> disabled =
        memberLogins(storage,
                     Condition::compare(select.table->disabledIndex(), CompareOp::Equal,
                                        QString::fromLatin1(kDisabledValue)),
                     error);
    if (!disabled) return std::nullopt;
    // Both lists were decoded by the same function, so equal stored logins compare equal here.
    for (MemberListing& m : rows.members) m.disabled = disabled->contains(m.login);
    return rows.members;
}

// Counts by walking the rows and selects only the login, so no password hashes are fetched.
// Without a condition, disabled members are counted too.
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

// Returns the reason a login cannot be used, or nullopt when it can. The text is not trimmed here,
// so callers do that first, as runMemberAdd does.
std::optional<QString> commandLoginProblem(const QString& login, const QString& what) {
    if (login.isEmpty()) return QStringLiteral("%1 is empty").arg(what);
    // The limit itself is still allowed. size counts UTF-16 units, so a character outside the
    // basic plane counts as two.
    if (login.size() > rights::kMaxLoginLength)
        return QStringLiteral("%1 is longer than %2 characters").arg(what).arg(rights::kMaxLoginLength);
    return rights::loginNameProblem(login);
}

}  // namespace kiv::server::admin
