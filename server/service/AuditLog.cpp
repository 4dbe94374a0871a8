/*
 * Builds audit rows as insert statements and hands them to the caller's write transaction, which
 * may hold them back until the commit. record and recordChange both end in prune, which from time
 * to time adds a delete of expired rows; recordAlone wraps record in a write unit of its own.
 */
#include "AuditLog.h"

#include <QDateTime>

namespace kiv::server::service {

using namespace kiv::server::sql;

namespace {

constexpr qint64 kPruneEveryMs = 3600 * 1000;
// Position of the outcome in entryInsert's values, counted from 0: recordChange overwrites that
// place, so the two must move together.
constexpr int kAuditOutcome = 6;

Statement entryInsert(const AuditEntry& e) {
    Statement insert;
    insert.kind = StatementKind::Insert;
    insert.table = &auditTable();
    insert.values = {AuditLog::now(), e.login, e.address, e.method, e.table, e.key, e.outcome};
    return insert;
}

}  // namespace

QString AuditLog::now() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<storage::StorageError> AuditLog::record(storage::WriteTransaction& tx, const AuditEntry& e,
                                                      std::optional<storage::StorageError>* heldBackFailure) {
    if (auto error = tx.executeLater(entryInsert(e), heldBackFailure)) return error;
    return prune(tx, heldBackFailure);
}

std::optional<storage::StorageError> AuditLog::recordChange(
    storage::WriteTransaction& tx, const Statement& change, const AuditEntry& e, qint64* changedRows,
    std::optional<storage::StorageError>* changeFailure,
    std::optional<storage::StorageError>* heldBackFailure) {
    Statement insert = entryInsert(e);
    // Only the prefix, as the row count is not known yet: executeRecorded is told which value to
    // complete, so 3 rows give "changed 3".
    insert.values[kAuditOutcome] = QStringLiteral("changed ");
    if (auto error = tx.executeRecorded(change, std::move(insert), kAuditOutcome, changedRows, changeFailure))
        return error;
    return prune(tx, heldBackFailure);
}

std::optional<storage::StorageError> AuditLog::prune(storage::WriteTransaction& tx,
                                                     std::optional<storage::StorageError>* heldBackFailure) {
    if (mKeepDays <= 0) return std::nullopt;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    qint64 due = mNextPruneMs.load();
    // Of several threads that read the same due time, one wins the exchange and prunes. The
    // initial 0 makes the first call due at once.
    if (nowMs < due || !mNextPruneMs.compare_exchange_strong(due, nowMs + kPruneEveryMs)) return std::nullopt;
    Statement prune;
    prune.kind = StatementKind::Delete;
    prune.table = &auditTable();
    // Times are compared as text, so the cutoff must have the format that now() writes.
    prune.where = Condition::compare(kAuditAt, CompareOp::Less,
                                     QDateTime::currentDateTimeUtc()
                                         .addDays(-mKeepDays)
                                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    return tx.executeLater(prune, heldBackFailure);
}

std::optional<storage::StorageError> AuditLog::recordAlone(storage::Storage& storage,
                                                           const AuditEntry& entry) {
    std::optional<storage::StorageError> failed, heldBack;
    std::optional<storage::StorageError> error = storage.runWriteUnit([&](storage::WriteTransaction& tx) {
        heldBack.reset();  // a unit may run again (Storage.h): what it reports is set afresh
        failed = record(tx, entry, &heldBack);
        return failed ? storage::UnitEnd::RollBack : storage::UnitEnd::Commit;
    });
    // A failure inside the unit is reported first, then one held back; the unit's own result
    // counts only when neither is set.
    if (failed) return failed;
    return heldBack ? heldBack : error;
}

}  // namespace kiv::server::service
