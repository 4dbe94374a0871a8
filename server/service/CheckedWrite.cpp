#include "CheckedWrite.h"

#include <optional>
#include <vector>

#include "StoredRowCollector.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

// The rows of the table that match, every column (or just `column`), locked for the rest of the unit.
Statement lockedQuery(TableId table, Condition where, int column = -1) {
    Statement q;
    q.kind = StatementKind::Select;
    q.table = &tableDef(table);
    q.selectColumn = column;
    q.where = std::move(where);
    q.lockRows = true;
    q.withIdentity = column < 0;  // a whole row is read to be checked: with its writer
    return q;
}

std::optional<storage::StorageError> readLocked(storage::WriteTransaction& tx, TableId table, Condition where,
                                                std::vector<StoredRow>* rows, int column = -1) {
    RowCollector collector(rows);
    return tx.select(lockedQuery(table, std::move(where), column), collector);
}

// The three columns that together identify a task; the insert check and the check of a changed
// text both build their key here, so they agree on what a duplicate is.
Condition taskKey(const QString& id, const QString& content, const QString& demander) {
    return Condition::both(Condition::both(equal(kTaskId, id), equal(kTaskContent, content)),
                           equal(kTaskDemander, demander));
}

// The lock of a key (WriteTransaction::lockKey): the table and the key's values, apart.
QString keyLockName(const char* table, const QStringList& values) {
    return QLatin1StringView(table) + QChar(0x1f) + values.join(QChar(0x1f));
}

QString taskKeyLock(const QString& id, const QString& content, const QString& demander) {
    return keyLockName("Task", {id, content, demander});
}

// rollBack stays false: a check found the break before the write ran, so there is nothing to undo.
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

// The only place that calls the writer. An error it returns goes through writeFailed, so a unique
// key hit during the write reads as a duplicate and not as a storage fault.
WriteOutcome written(const Statement& s, const ChangeWriter& write) {
    if (std::optional<storage::StorageError> error = write(s)) return writeFailed(s, *error);
    WriteOutcome out;
    out.written = true;
    return out;
}

const QString& completedProjectTakesNoTask() {
    static const QString rule = QStringLiteral("a completed project takes no new task");
    return rule;
}

WriteOutcome insertProject(storage::WriteTransaction& tx, const Statement& s, const ChangeWriter& write) {
    if (auto e = tx.lockKey(keyLockName("Programe", {s.values[kProId]}))) return failed(*e);
    std::vector<StoredRow> found;
    if (auto e = readLocked(tx, TableId::Programe, equal(kProId, s.values[kProId]), &found, kProId))
        return failed(*e);
    if (!found.empty())
        return broken(
            s.tableOffset, ErrorCode::DuplicateKey,
            QStringLiteral("a project with the number \"%1\" is already stored").arg(s.values[kProId]));
    return written(s, write);
}

WriteOutcome insertTask(storage::WriteTransaction& tx, const Statement& s, const ChangeWriter& write) {
    // The project row stays locked until the task is in: its deletion and its completion, which
    // look at its tasks, wait; a completion that came first is seen. The key is locked before it is
    // looked for (a re-edit may be giving an older task the same text). The reads go to the
    // database together.
    if (auto e = tx.lockKey(taskKeyLock(s.values[kTaskId], s.values[kTaskContent], s.values[kTaskDemander])))
        return failed(*e);
    std::vector<StoredRow> project, same;
    Statement projectQuery =
        lockedQuery(TableId::Programe, equal(kProId, s.values[kTaskId]), kProCompleteFlag);
    Statement sameQuery = lockedQuery(
        TableId::Task, taskKey(s.values[kTaskId], s.values[kTaskContent], s.values[kTaskDemander]), kTaskId);
    RowCollector projectRows(&project), sameRows(&same);
    if (auto e = tx.selectEach({{&projectQuery, &projectRows}, {&sameQuery, &sameRows}})) return failed(*e);
    if (project.empty())
        return broken(s.tableOffset, ErrorCode::RuleRefused,
                      QStringLiteral("a task goes only into a project that exists (no project \"%1\")")
                          .arg(s.values[kTaskId]));
    for (const StoredRow& p : project)
        if (projectCompleted(p.value(0)))
            return broken(s.tableOffset, ErrorCode::RuleRefused, completedProjectTakesNoTask());
    if (!same.empty()) return broken(s.tableOffset, ErrorCode::DuplicateKey, duplicateTask());
    return written(s, write);
}

// The approval flags of the project's tasks.
std::optional<storage::StorageError> taskFlags(storage::WriteTransaction& tx, const QString& projectId,
                                               std::vector<StoredRow>* flags) {
    return readLocked(tx, TableId::Task, equal(kTaskId, projectId), flags, kTaskCompleteFlag);
}

// Returns nothing when the row may be changed, otherwise the outcome that ends the whole unit. The
// rules that need only the row come first, so the tasks are not read for a change that is refused
// anyway.
std::optional<WriteOutcome> projectRowBreak(storage::WriteTransaction& tx, const Statement& s,
                                            const StoredRow& row, const Actor& actor) {
    const std::optional<RuleBreak> rule = s.kind == StatementKind::Update ? projectUpdateBreak(s, row, actor)
                                                                          : projectDeleteBreak(s, row, actor);
    if (rule) return broken(rule->offset, rule->code, rule->rule);
    const bool completes = s.kind == StatementKind::Update && completesProject(s, row);
    // Only completing or deleting a project depends on its tasks; other updates skip the second
    // read.
    if (!completes && s.kind != StatementKind::Delete) return std::nullopt;
    std::vector<StoredRow> flags;
    if (auto e = taskFlags(tx, row.value(kProId), &flags)) return failed(*e);
    if (s.kind == StatementKind::Delete) {
        if (!flags.empty())
            return broken(s.tableOffset, ErrorCode::RuleRefused,
                          QStringLiteral("a project that has tasks is not deleted"));
        return std::nullopt;
    }
    // Flags "2", "2", "1" refuse the completion at the third task. A project without tasks never
    // enters the loop and may be completed.
    for (const StoredRow& f : flags)
        if (f.value(0).trimmed() != QLatin1StringView("2"))
            return broken(assignmentOffset(s, kProCompleteFlag), ErrorCode::RuleRefused,
                          QStringLiteral("a project is completed only when every task of it is approved"));
    return std::nullopt;
}

std::optional<WriteOutcome> taskRowBreak(storage::WriteTransaction& tx, const Statement& s,
                                         const StoredRow& row, const Actor& actor, bool projectDone) {
    const std::optional<RuleBreak> rule =
        s.kind == StatementKind::Update ? taskUpdateBreak(s, row, actor) : taskDeleteBreak(s, row, actor);
    if (rule) return broken(rule->offset, rule->code, rule->rule);
    if (s.kind != StatementKind::Update) return std::nullopt;
    if (projectDone && reeditsTask(s, row))
        return broken(s.assignments.front().offset, ErrorCode::RuleRefused,
                      QStringLiteral("a task of a completed project is not re-edited"));
    const QString content = valueAfter(s, row, kTaskContent);
    if (content == row.value(kTaskContent)) return std::nullopt;
    // A new text makes a new key, which must not be another task's: locked, then looked for.
    if (auto e = tx.lockKey(taskKeyLock(row.value(kTaskId), content, row.value(kTaskDemander))))
        return failed(*e);
    std::vector<StoredRow> same;
    if (auto e = readLocked(tx, TableId::Task, taskKey(row.value(kTaskId), content, row.value(kTaskDemander)),
                            &same, kTaskId))
        return failed(*e);
    if (!same.empty())
        return broken(assignmentOffset(s, kTaskContent), ErrorCode::DuplicateKey, duplicateTask());
    return std::nullopt;
}

WriteOutcome changeRows(storage::WriteTransaction& tx, const Statement& s, const Actor& actor,
                        const ChangeWriter& write) {
    std::vector<StoredRow> rows, project;
    Statement rowsQuery = lockedQuery(s.table->id, *s.where);
    RowCollector rowCollector(&rows), projectCollector(&project);
    std::vector<storage::WriteTransaction::Query> reads{{&rowsQuery, &rowCollector}};
    // A task's update reads its project's flag too, after the task's row is locked: a completion,
    // which locks the project's tasks, has then either committed (and is seen here) or waits for
    // this unit. Unlocked, so that the project's tasks are not all kept waiting on its row.
    std::optional<Statement> projectQuery;
    if (s.table->id == TableId::Task && s.kind == StatementKind::Update) {
        projectQuery =
            lockedQuery(TableId::Programe, equal(kProId, keyLiteral(s, kTaskId)), kProCompleteFlag);
        projectQuery->lockRows = false;
        reads.push_back({&*projectQuery, &projectCollector});
    }
    if (auto e = tx.selectEach(reads)) return failed(*e);
    // Conditions that match no row: the row is not (or no longer) as the writer expects it.
    if (rows.empty()) return WriteOutcome{};
    bool projectDone = false;
    for (const StoredRow& p : project) projectDone = projectDone || projectCompleted(p.value(0));
    for (const StoredRow& row : rows) {
        const std::optional<WriteOutcome> stop = s.table->id == TableId::Programe
                                                     ? projectRowBreak(tx, s, row, actor)
                                                     : taskRowBreak(tx, s, row, actor, projectDone);
        if (stop) return *stop;
    }
    return written(s, write);
}

}  // namespace

// Inserts take no actor, as the author is already stamped into their values. A table other than
// Programe is handled as Task.
WriteOutcome checkAndWrite(storage::WriteTransaction& tx, const Statement& s, const Actor& actor,
                           const ChangeWriter& write) {
    if (s.kind == StatementKind::Insert)
        return s.table->id == TableId::Programe ? insertProject(tx, s, write) : insertTask(tx, s, write);
    return changeRows(tx, s, actor, write);
}

WriteOutcome writeFailed(const Statement& s, storage::StorageError error) {
    if (error.kind == storage::StorageError::Kind::Constraint) {
        WriteOutcome out = broken(s.tableOffset, ErrorCode::DuplicateKey,
                                  s.table->id == TableId::Programe
                                      ? QStringLiteral("a project with this number is already stored")
                                      : duplicateTask());
        // Unlike a duplicate found by a check, this one comes from a write that was attempted, so
        // the transaction must be rolled back.
        out.rollBack = true;
        return out;
    }
    return failed(std::move(error));
}

}  // namespace kiv::server::service
