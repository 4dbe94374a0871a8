#pragma once
// The audit trail: every write the server accepted and every write a rule refused, with when, who
// (login name and address), the method, the table, the row's key and how many rows changed or the
// rule. It lives in the database, in a table that no statement can name (sql::auditTable()), and is
// read on the server with `kivserver audit`. An entry is added inside the write's own transaction, so
// a write is never stored without its entry.

#include <QString>
#include <atomic>
#include <optional>

#include "Storage.h"

namespace kiv::server::service {

struct AuditEntry {
    QString login;
    QString address;
    QString method;  // ExecSQL, DelSQL
    QString table;
    QString key;      // the row's key values, joined by " / "
    QString outcome;  // "changed N" or "refused: <rule>"
};

class AuditLog {
public:
    // Entries older than `keepDays` days are removed as the server goes (0: kept for ever).
    explicit AuditLog(int keepDays = 0) : mKeepDays(keepDays) {}

    // Adds the entry in the transaction; about once an hour also removes the entries past the retention.
    // The storage may send both with the unit's commit (WriteTransaction::executeLater): a failure
    // then comes in *heldBackFailure, before runWriteUnit returns.
    std::optional<storage::StorageError> record(storage::WriteTransaction& tx, const AuditEntry& entry,
                                                std::optional<storage::StorageError>* heldBackFailure);
    // Runs the change with its entry, whose outcome is "changed N" for the N rows it changed
    // (WriteTransaction::executeRecorded: the storage may send both with the unit's COMMIT, and then
    // sets *changedRows, or *changeFailure for a failure of either, before runWriteUnit returns).
    // The entry's own outcome is not used.
    std::optional<storage::StorageError> recordChange(storage::WriteTransaction& tx,
                                                      const sql::Statement& change, const AuditEntry& entry,
                                                      qint64* changedRows,
                                                      std::optional<storage::StorageError>* changeFailure,
                                                      std::optional<storage::StorageError>* heldBackFailure);
    // The same in a transaction of its own, for a refusal that came before any write.
    std::optional<storage::StorageError> recordAlone(storage::Storage& storage, const AuditEntry& entry);

    // "yyyy-MM-dd HH:mm:ss.zzz" in UTC: entries sort by it as text.
    static QString now();

private:
    const int mKeepDays;
    // About once an hour, removes the entries past the retention in the transaction.
    std::optional<storage::StorageError> prune(storage::WriteTransaction& tx,
                                               std::optional<storage::StorageError>* heldBackFailure);
    std::atomic<qint64> mNextPruneMs{0};
};

}  // namespace kiv::server::service
