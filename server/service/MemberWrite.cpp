// A write to Login that gives a display name: the name's check (DisplayNames.h), the write with its
// audit entry and, when a member's display name changes, the name's rewrite in the stored rows
// (NameRewrite.h), all in one write transaction, so that no other write comes in between and the
// member's rows never carry a name that is no longer theirs.

#include "DisplayName.h"
#include "DisplayNames.h"
#include "NameRewrite.h"
#include "TKivServerDataBase.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

class Discard : public storage::RowSink {
public:
    bool row(const storage::Cell*, int) override { return true; }
};

// Locks every member's row until the unit ends (PostgreSQL; SQLite's write units run one at a time
// anyway), always in the same order: two members who take one name at once are checked one after
// the other, and neither waits for a lock the other holds.
std::optional<storage::StorageError> lockMembers(storage::WriteTransaction& tx) {
    Statement lock;
    lock.kind = StatementKind::Select;
    lock.table = &tableDef(TableId::Login);
    lock.selectColumn = kLoginUseName;
    lock.lockRows = true;
    Discard discard;
    return tx.select(lock, discard);
}

}  // namespace

std::optional<Failure> TKivServerDataBase::memberWrite(const QString& sql, const Statement& s,
                                                       const std::optional<DisplayNameChange>& name,
                                                       const QString& loginTaken, bool* changed) {
    // A name that folds to the member's own is theirs already (letter case or width changed).
    const bool checks = name && (name->from.isEmpty() || rights::foldedDisplayName(name->from) !=
                                                             rights::foldedDisplayName(name->to));
    const bool rewrites = name && !name->from.isEmpty() && name->from != name->to;
    QString why;
    storage::StoragePool::Lease storage = mContext.pool.acquire(&why);
    if (!storage) return Failure::fromStorage({storage::StorageError::Kind::Failed, why});
    const ResultCache::Tables tables =
        ResultCache::table(TableId::Login) |
        (rewrites ? ResultCache::table(TableId::Programe) | ResultCache::table(TableId::Task)
                  : ResultCache::Tables(0));
    ResultCache::OwnWrite write(mContext.results, tables);
    const QByteArray origin = writeOrigin();
    const storage::ChangeOriginScope fromOrigin(*storage, origin);
    qint64 rows = 0, rewritten = 0;
    std::optional<QString> refused;
    bool taken = false;
    std::optional<storage::StorageError> failed, heldBack;
    const std::optional<storage::StorageError> error =
        storage->runWriteUnit([&](storage::WriteTransaction& tx) {
            // A unit may run again (Storage.h): what it reports is set afresh.
            rows = rewritten = 0;
            refused.reset();
            taken = false;
            failed.reset();
            heldBack.reset();
            if (checks)
                if ((failed = lockMembers(tx))) return storage::UnitEnd::RollBack;
            // The row changes first: a login name that is taken is told as before, and a rewrite happens
            // only when the member's row (named with its verified password hash) is still as it was.
            if ((failed = tx.execute(s, &rows))) {
                // Login's one key is the login name: the row would take one that another member has.
                taken = failed->kind == storage::StorageError::Kind::Constraint;
                return storage::UnitEnd::RollBack;
            }
            if (checks && rows > 0) {
                const RowReader read = [&tx](const Statement& q, storage::RowSink& sink) {
                    return tx.select(q, sink);
                };
                NameCheck check =
                    displayNameCheck(read, name->to, name->memberId.isEmpty() ? s.identity : name->memberId);
                if (check.error) {
                    failed = check.error;
                    return storage::UnitEnd::RollBack;
                }
                if (check.refusal) {
                    refused = check.refusal;
                    return storage::UnitEnd::RollBack;
                }
            }
            if (rewrites && rows > 0)
                if ((failed = rewriteDisplayName(tx, name->from, name->to, name->memberId, &rewritten))) {
                    // A task's key holds its dispatcher: one of the member's tasks would share its key
                    // with a stored task under the new name.
                    if (failed->kind == storage::StorageError::Kind::Constraint) {
                        failed.reset();
                        refused = QStringLiteral(
                                      "under the display name \"%1\" a task of this member would have the "
                                      "key of another stored task")
                                      .arg(name->to);
                    }
                    return storage::UnitEnd::RollBack;
                }
            AuditEntry entry = auditEntry(s, QStringLiteral("changed %1").arg(rows));
            if (rewritten > 0)
                entry.outcome += QStringLiteral(", display name rewritten in %1 rows").arg(rewritten);
            if ((failed = mContext.audit.record(tx, entry, &heldBack))) return storage::UnitEnd::RollBack;
            return storage::UnitEnd::Commit;
        });
    if (refused) {
        auditAlone(s, QStringLiteral("refused: %1").arg(*refused), &*storage);
        qsizetype at = s.tableOffset;
        for (const Assignment& a : s.assignments)
            if (a.column == kLoginRemark) at = a.offset;
        return refusal(sql, at, ErrorCode::NameTaken, *refused);
    }
    if (taken) return Failure{ErrorCode::DuplicateKey, loginTaken, QStringLiteral("login name taken")};
    if (failed) return Failure::fromStorage(*failed);
    if (heldBack) return Failure::fromStorage(*heldBack);
    if (error) return Failure::fromStorage(*error);
    write.committed(storage->lastUnitCommits());
    *changed = rows > 0;
    storage::TableSet announced = rows > 0 ? storage::announcedTables(s) : storage::TableSet(0);
    if (rewritten > 0) announced |= storage::tableBit(TableId::Programe) | storage::tableBit(TableId::Task);
    mContext.changes.committed(announced, origin);
    return std::nullopt;
}

}  // namespace kiv::server::service
