#include "CheckedWrite.h"

#include <vector>

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

class RowCollector : public storage::RowSink {
public:
    explicit RowCollector(std::vector<StoredRow>* rows) : mRows(rows) {}
    bool row(const storage::Cell* cells, int count) override {
        StoredRow r;
        r.reserve(count);
        for (int i = 0; i < count; ++i) r.append(QString::fromUtf8(cells[i].data, cells[i].size));
        mRows->push_back(std::move(r));
        return true;
    }

private:
    std::vector<StoredRow>* mRows;
};

Condition equal(int column, const QString& value) {
    return Condition::compare(column, CompareOp::Equal, value);
}

// Rows of the table that match, every column (or just `column`), locked for the rest of the unit.
std::optional<storage::StorageError> readLocked(storage::WriteTransaction& tx, TableId table, Condition where,
                                                std::vector<StoredRow>* rows, int column = -1) {
    Statement q;
    q.kind = StatementKind::Select;
    q.table = &tableDef(table);
    q.selectColumn = column;
    q.where = std::move(where);
    q.lockRows = true;
    RowCollector collector(rows);
    return tx.select(q, collector);
}

Condition taskKey(const QString& id, const QString& content, const QString& demander) {
    return Condition::both(Condition::both(equal(kTaskId, id), equal(kTaskContent, content)),
                           equal(kTaskDemander, demander));
}

WriteOutcome broken(qsizetype offset, ErrorCode code, const QString& rule) {
    WriteOutcome out;
    out.broken = RuleBreak{offset, code, rule};
    return out;
}

WriteOutcome failed(storage::StorageError error) {
    WriteOutcome out;
    out.error = std::move(error);
    out.rollBack = true;
    return out;
}

const QString& duplicateTask() {
    static const QString rule =
        QStringLiteral("a task with this project number, text and dispatcher is already stored");
    return rule;
}

// Runs the write itself. A key that another writer stored a moment ago (PostgreSQL, where the
// unique index decides between two units at once) is a duplicate like one found by the check.
WriteOutcome write(storage::WriteTransaction& tx, const Statement& s) {
    WriteOutcome out;
    std::optional<storage::StorageError> error = tx.execute(s, &out.rows);
    if (!error) return out;
    if (error->kind == storage::StorageError::Kind::Constraint) {
        out = broken(s.tableOffset, ErrorCode::DuplicateKey,
                     s.table->id == TableId::Programe
                         ? QStringLiteral("a project with this number is already stored")
                         : duplicateTask());
        out.rollBack = true;
        return out;
    }
    return failed(*error);
}

WriteOutcome insertProject(storage::WriteTransaction& tx, const Statement& s) {
    std::vector<StoredRow> found;
    if (auto e = readLocked(tx, TableId::Programe, equal(kProId, s.values[kProId]), &found, kProId))
        return failed(*e);
    if (!found.empty())
        return broken(
            s.tableOffset, ErrorCode::DuplicateKey,
            QStringLiteral("a project with the number \"%1\" is already stored").arg(s.values[kProId]));
    return write(tx, s);
}

WriteOutcome insertTask(storage::WriteTransaction& tx, const Statement& s) {
    // The project row stays locked until the task is in: its deletion, which looks for tasks, waits.
    std::vector<StoredRow> project;
    if (auto e = readLocked(tx, TableId::Programe, equal(kProId, s.values[kTaskId]), &project, kProId))
        return failed(*e);
    if (project.empty())
        return broken(s.tableOffset, ErrorCode::RuleRefused,
                      QStringLiteral("a task goes only into a project that exists (no project \"%1\")")
                          .arg(s.values[kTaskId]));
    std::vector<StoredRow> same;
    if (auto e = readLocked(tx, TableId::Task,
                            taskKey(s.values[kTaskId], s.values[kTaskContent], s.values[kTaskDemander]),
                            &same, kTaskId))
        return failed(*e);
    if (!same.empty()) return broken(s.tableOffset, ErrorCode::DuplicateKey, duplicateTask());
    return write(tx, s);
}

// The approval flags of the project's tasks.
std::optional<storage::StorageError> taskFlags(storage::WriteTransaction& tx, const QString& projectId,
                                               std::vector<StoredRow>* flags) {
    return readLocked(tx, TableId::Task, equal(kTaskId, projectId), flags, kTaskCompleteFlag);
}

std::optional<WriteOutcome> projectRowBreak(storage::WriteTransaction& tx, const Statement& s,
                                            const StoredRow& row, const Actor& actor) {
    const std::optional<RuleBreak> rule = s.kind == StatementKind::Update ? projectUpdateBreak(s, row, actor)
                                                                          : projectDeleteBreak(s, row, actor);
    if (rule) return broken(rule->offset, rule->code, rule->rule);
    const bool completes = s.kind == StatementKind::Update && completesProject(s, row);
    if (!completes && s.kind != StatementKind::Delete) return std::nullopt;
    std::vector<StoredRow> flags;
    if (auto e = taskFlags(tx, row.value(kProId), &flags)) return failed(*e);
    if (s.kind == StatementKind::Delete) {
        if (!flags.empty())
            return broken(s.tableOffset, ErrorCode::RuleRefused,
                          QStringLiteral("a project that has tasks is not deleted"));
        return std::nullopt;
    }
    for (const StoredRow& f : flags)
        if (f.value(0).trimmed() != QLatin1StringView("2"))
            return broken(assignmentOffset(s, kProCompleteFlag), ErrorCode::RuleRefused,
                          QStringLiteral("a project is completed only when every task of it is approved"));
    return std::nullopt;
}

std::optional<WriteOutcome> taskRowBreak(storage::WriteTransaction& tx, const Statement& s,
                                         const StoredRow& row, const Actor& actor) {
    const std::optional<RuleBreak> rule =
        s.kind == StatementKind::Update ? taskUpdateBreak(s, row, actor) : taskDeleteBreak(s, row, actor);
    if (rule) return broken(rule->offset, rule->code, rule->rule);
    if (s.kind != StatementKind::Update) return std::nullopt;
    const QString content = valueAfter(s, row, kTaskContent);
    if (content == row.value(kTaskContent)) return std::nullopt;
    // A new text makes a new key, which must not be another task's.
    std::vector<StoredRow> same;
    if (auto e = readLocked(tx, TableId::Task, taskKey(row.value(kTaskId), content, row.value(kTaskDemander)),
                            &same, kTaskId))
        return failed(*e);
    if (!same.empty())
        return broken(assignmentOffset(s, kTaskContent), ErrorCode::DuplicateKey, duplicateTask());
    return std::nullopt;
}

WriteOutcome changeRows(storage::WriteTransaction& tx, const Statement& s, const Actor& actor) {
    std::vector<StoredRow> rows;
    if (auto e = readLocked(tx, s.table->id, *s.where, &rows)) return failed(*e);
    // Conditions that match no row: the row is not (or no longer) as the writer expects it.
    if (rows.empty()) return WriteOutcome{};
    for (const StoredRow& row : rows) {
        const std::optional<WriteOutcome> stop = s.table->id == TableId::Programe
                                                     ? projectRowBreak(tx, s, row, actor)
                                                     : taskRowBreak(tx, s, row, actor);
        if (stop) return *stop;
    }
    return write(tx, s);
}

}  // namespace

WriteOutcome checkAndWrite(storage::WriteTransaction& tx, const Statement& s, const Actor& actor) {
    if (s.kind == StatementKind::Insert)
        return s.table->id == TableId::Programe ? insertProject(tx, s) : insertTask(tx, s);
    return changeRows(tx, s, actor);
}

}  // namespace kiv::server::service
