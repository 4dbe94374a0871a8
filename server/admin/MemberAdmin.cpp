/*
 * Turns the member operations of the admin commands into storage statements on the Login table.
 * Adding and renaming do not look first whether a name is free: they write, and read a constraint
 * error from the storage as the name being taken, which leaves no gap between a check and the
 * write. The database's own message goes to the error string in either case, and the callers
 * choose whether to show it or a clearer one.
 */
#include "MemberAdmin.h"

#include "CredentialLimits.h"
#include "LoginName.h"
#include "Schema.h"
#include "Statement.h"

namespace kiv::server::admin {

using namespace kiv::server::sql;

// Hashes before building the statement, so a hashing failure leaves the database untouched.
AddMemberResult addMember(storage::Storage& storage, rights::PasswordHasher& hasher, const QString& login,
                          const QString& password, const QString& display, QString* error) {
    const std::optional<QByteArray> hash = hasher.hash(password, error);
    if (!hash) return AddMemberResult::Failed;
    Statement insert;
    insert.kind = StatementKind::Insert;
    insert.table = &tableDef(TableId::Login);
    // The values carry no column names here, so their order matters: login name, hash, display
    // name.
    insert.values = {login, QString::fromLatin1(*hash), display};
    qint64 changed = 0;
    if (const auto failed = storage.execute(insert, &changed)) {
        *error = failed->message;
        return failed->kind == storage::StorageError::Kind::Constraint ? AddMemberResult::LoginTaken
                                                                       : AddMemberResult::Failed;
    }
    return AddMemberResult::Added;
}

// Assigns the login name column alone, so the password hash and display name stay with the row.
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
    // An update that matches no row is no storage error; the count of changed rows is what tells a
    // missing member from a renamed one.
    return changed > 0 ? RenameMemberResult::Renamed : RenameMemberResult::NoSuchMember;
}

// Counts by reading one column of each row through a sink. An empty table gives 0, which callers
// must keep apart from nullopt, the sign of a failed read.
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

// The length is tested after emptiness and before the character rules, and a name of exactly
// kMaxLoginLength passes. Callers trim the name themselves; nothing is trimmed here.
std::optional<QString> commandLoginProblem(const QString& login, const QString& what) {
    if (login.isEmpty()) return QStringLiteral("%1 is empty").arg(what);
    if (login.size() > rights::kMaxLoginLength)
        return QStringLiteral("%1 is longer than %2 characters").arg(what).arg(rights::kMaxLoginLength);
    return rights::loginNameProblem(login);
}

}  // namespace kiv::server::admin
