#include "HealthCheck.h"

#include "Schema.h"

namespace kiv::server::service {

namespace {

class DiscardingSink : public storage::RowSink {
public:
    bool row(const storage::Cell*, int) override { return false; }
};

}  // namespace

std::optional<QString> databaseProblem(storage::StoragePool& pool) {
    if (std::optional<QString> why = pool.database().unwritable()) return why;
    QString why;
    storage::StoragePool::Lease storage = pool.acquire(&why);
    if (!storage) return why;
    // One look-up by the login name's index: the table and its columns are there and can be read.
    sql::Statement probe;
    probe.kind = sql::StatementKind::Select;
    probe.table = &sql::tableDef(sql::TableId::Login);
    probe.selectColumn = sql::kLoginUseName;
    probe.where = sql::Condition::compare(sql::kLoginUseName, sql::CompareOp::Equal, QString());
    DiscardingSink sink;
    if (std::optional<storage::StorageError> failed = storage->select(probe, sink)) return failed->message;
    return std::nullopt;
}

}  // namespace kiv::server::service
