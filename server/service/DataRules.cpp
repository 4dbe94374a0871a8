/*
 * Judges one UPDATE or DELETE from the parsed statement, one stored row and the acting member,
 * without reading storage or keeping state. unkeyedWrite() looks at the statement alone and makes
 * sure its WHERE names a row by its key; the update and delete checks then compare assigned
 * literals with the stored cells. An empty optional lets the change through, otherwise the first
 * broken rule is returned with the offset to point at, so the order of the tests decides which
 * rule is reported. An assignment that repeats the stored value is not a change and breaks
 * nothing.
 */
#include "DataRules.h"

namespace kiv::server::service {

using namespace kiv::server::sql;
using protocol::ErrorCode;

namespace {

// As the windows compare stored values: without the leading and trailing characters of code 32 or below.
QString trimmed(const QString& text) {
    // Unlike QString::trimmed(), this leaves wider Unicode spaces such as U+00A0 in place. " No\t"
    // gives begin 1 and end 3, so mid(1, 2) is "No"; a text of blanks alone ends with begin == end
    // and comes back empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32) ++begin;
    while (end > begin && text[end - 1].unicode() <= 32) --end;
    return text.mid(begin, end - begin);
}

// Whether the WHERE holds no OR at any level (so every comparison in it narrows the rows).
bool conjunctionOnly(const Condition& c) {
    if (c.kind == Condition::Kind::Or) return false;
    for (const Condition& inner : c.operands)
        if (!conjunctionOnly(inner)) return false;
    return true;
}

// Depth first, returns the first equality on the column; other operators on it are passed over.
// The pointer leads into the statement's own tree. A hit pins the key only where no OR stands
// above it, which is why unkeyedWrite() tests conjunctionOnly() first.
const Condition* keyComparison(const Condition& c, int column) {
    if (c.kind == Condition::Kind::Compare)
        return c.column == column && c.op == CompareOp::Equal ? &c : nullptr;
    for (const Condition& inner : c.operands)
        if (const Condition* found = keyComparison(inner, column)) return found;
    return nullptr;
}

// The assigned column changes the stored value.
bool changes(const Statement& s, const StoredRow& stored, int column) {
    // The comparison is exact: "No" against a stored "No " counts as a change. A true result
    // implies that the column is assigned, so assignmentOffset() does not give -1 after it.
    for (const Assignment& a : s.assignments)
        if (a.column == column) return a.literal != stored.value(column);
    return false;
}

std::optional<RuleBreak> refuse(qsizetype offset, const QString& rule) {
    return RuleBreak{offset, ErrorCode::RuleRefused, rule};
}

// " no " is still open, while an empty flag is not and therefore counts as completed.
bool projectOpen(const QString& flag) {
    return trimmed(flag).compare(QLatin1StringView("No"), Qt::CaseInsensitive) == 0;
}

// Whether the stored row's person (its creator or dispatcher, in `nameColumn`) is the actor: by the
// writer's identity the row keeps after its columns; a row stored before identities, whose writer
// init could not tell, or one whose name an administrator released, by the display name.
bool writtenBy(const StoredRow& stored, int nameColumn, const Actor& actor, qsizetype columnCount) {
    // The index just past the last column is the identity's cell. A row read without its identity
    // yields an empty string here and is judged by name.
    const QString writer = stored.value(columnCount);
    // Once a row has a real writer, a matching display name does not help: an actor without an
    // identity is turned down rather than compared by name.
    if (!writer.isEmpty() && writer != QLatin1StringView(kReleasedWriter))
        return !actor.id.isEmpty() && writer == actor.id;
    return stored.value(nameColumn) == actor.display;
}

bool isFlag(const QString& flag) {
    return flag == QLatin1StringView("0") || flag == QLatin1StringView("1") || flag == QLatin1StringView("2");
}

}  // namespace

// Splits at the first "--", so a name may hold one itself: "9:05--A--B" is found at 4 and gives
// "A--B". Position 0 means there is no time before the name and is treated like no separator.
QString readerOf(const QString& readTime) {
    const qsizetype at = readTime.indexOf(QLatin1StringView("--"));
    if (at <= 0) return QString();
    return trimmed(readTime.mid(at + 2));
}

// An empty result means either that no equality exists or that its literal is empty; a caller
// cannot tell the two apart.
QString keyLiteral(const Statement& s, int column) {
    const Condition* c = s.where ? keyComparison(*s.where, column) : nullptr;
    return c ? c->literal : QString();
}

qsizetype assignmentOffset(const Statement& s, int column) {
    for (const Assignment& a : s.assignments)
        if (a.column == column) return a.offset;
    return -1;
}

QString valueAfter(const Statement& s, const StoredRow& stored, int column) {
    for (const Assignment& a : s.assignments)
        if (a.column == column) return a.literal;
    return stored.value(column);
}

// Run this before trusting keyLiteral(): it proves that each key column has an equality that
// narrows the rows.
std::optional<RuleBreak> unkeyedWrite(const Statement& s) {
    const TableDef& t = *s.table;
    QStringList keys;
    for (int k : t.keyColumns) keys.append(QStringLiteral("%1='...'").arg(t.columns[k]));
    const QString shape =
        QStringLiteral("%1 of %2 names one row: WHERE %3, further conditions joined by AND only")
            .arg(QLatin1StringView(statementKindName(s.kind)), t.name, keys.join(QStringLiteral(" AND ")));
    if (!s.where) return refuse(s.tableOffset, shape);
    if (!conjunctionOnly(*s.where)) {
        // Moves once, to the first comparison visited, and then stays; with none visited the
        // table's offset remains.
        qsizetype at = s.tableOffset;
        s.where->forEachComparison([&](const Condition& c) { at = at == s.tableOffset ? c.offset : at; });
        return refuse(at, shape);
    }
    // One equality is needed per key column. A WHERE that is a single comparison can be pointed at
    // itself; for an AND the table's offset is used.
    for (int k : t.keyColumns)
        if (!keyComparison(*s.where, k))
            return refuse(s.where->kind == Condition::Kind::Compare ? s.where->offset : s.tableOffset, shape);
    return std::nullopt;
}

// Needs open before and not open after: "No" to "Yes" completes, "No" to "no" changes the text but
// does not.
bool completesProject(const Statement& s, const StoredRow& stored) {
    return changes(s, stored, kProCompleteFlag) && projectOpen(stored.value(kProCompleteFlag)) &&
           !projectOpen(valueAfter(s, stored, kProCompleteFlag));
}

bool projectCompleted(const QString& flag) { return !projectOpen(flag); }

// Flag, performer, note and read time are left out, so this test does not hold back workflow steps
// in a completed project.
bool reeditsTask(const Statement& s, const StoredRow& stored) {
    return changes(s, stored, kTaskContent) || changes(s, stored, kTaskCreateTime) ||
           changes(s, stored, kTaskCompleteTime) || changes(s, stored, kTaskCCList);
}

// Covers what the row alone can tell. That all tasks are approved is checked by projectRowBreak()
// after this has passed.
std::optional<RuleBreak> projectUpdateBreak(const Statement& s, const StoredRow& stored, const Actor& actor) {
    if (changes(s, stored, kProId))
        return refuse(assignmentOffset(s, kProId), QStringLiteral("a project's number never changes"));
    if (changes(s, stored, kProDemander))
        return refuse(assignmentOffset(s, kProDemander), QStringLiteral("a project's creator never changes"));
    if (changes(s, stored, kProCompleteTime) && !actor.privileged)
        return refuse(
            assignmentOffset(s, kProCompleteTime),
            QStringLiteral("only a privileged member changes a project's required completion time"));
    if (completesProject(s, stored) && !writtenBy(stored, kProDemander, actor, s.table->columns.size()))
        return refuse(assignmentOffset(s, kProCompleteFlag),
                      QStringLiteral("only the project's creator completes it"));
    return std::nullopt;
}

// Only ownership is judged here; projectRowBreak() then looks for remaining tasks.
std::optional<RuleBreak> projectDeleteBreak(const Statement& s, const StoredRow& stored, const Actor& actor) {
    if (!writtenBy(stored, kProDemander, actor, s.table->columns.size()))
        return refuse(s.tableOffset, QStringLiteral("only the project's creator deletes it"));
    return std::nullopt;
}

// Fixed columns and the read time come first, then the workflow rules, which apply only when flag,
// performer or note changes.
std::optional<RuleBreak> taskUpdateBreak(const Statement& s, const StoredRow& stored, const Actor& actor) {
    if (changes(s, stored, kTaskId))
        return refuse(assignmentOffset(s, kTaskId), QStringLiteral("a task's project never changes"));
    if (changes(s, stored, kTaskDemander))
        return refuse(assignmentOffset(s, kTaskDemander),
                      QStringLiteral("a task's dispatcher never changes"));
    if (changes(s, stored, kTaskCompleteTime) && !actor.privileged)
        return refuse(assignmentOffset(s, kTaskCompleteTime),
                      QStringLiteral("only a privileged member changes a task's required completion time"));
    // A stored read time of blanks alone still counts as empty.
    if (changes(s, stored, kTaskReadTime) && !trimmed(stored.value(kTaskReadTime)).isEmpty())
        return refuse(assignmentOffset(s, kTaskReadTime),
                      QStringLiteral("a task's read time is written only while it is empty"));
    // Both sides are trimmed, since readerOf() trims the name it cuts out.
    if (changes(s, stored, kTaskReadTime) &&
        readerOf(valueAfter(s, stored, kTaskReadTime)) != trimmed(actor.display))
        return refuse(assignmentOffset(s, kTaskReadTime),
                      QStringLiteral("a read receipt names the member who reads: the time, \"--\" and their "
                                     "own display name"));

    const bool flagChanges = changes(s, stored, kTaskCompleteFlag);
    const bool stateChanges =
        flagChanges || changes(s, stored, kTaskPerformer) || changes(s, stored, kTaskList);
    if (!stateChanges) return std::nullopt;
    // The stored flag is trimmed but the new one is not, so a changed flag must be exactly one of
    // the three characters.
    const QString from = trimmed(stored.value(kTaskCompleteFlag));
    const QString to = valueAfter(s, stored, kTaskCompleteFlag);
    // Without a flag change the first assignment is pointed at; there is one, because stateChanges
    // needs an assignment.
    const qsizetype flagAt =
        flagChanges ? assignmentOffset(s, kTaskCompleteFlag) : s.assignments.front().offset;
    // Any stored flag other than "0" or "1", an empty one included, is final, for performer and
    // note as well.
    if (from != QLatin1StringView("0") && from != QLatin1StringView("1"))
        return refuse(flagAt, QStringLiteral("an approved task's state never changes"));
    if (flagChanges && !isFlag(to))
        return refuse(flagAt, QStringLiteral("a task's flag is \"0\", \"1\" or \"2\""));
    // The name must equal the display name exactly, without trimming, because later checks by name
    // compare whole texts.
    if (changes(s, stored, kTaskPerformer)) {
        // Claiming: the first performer is the member who claims the task, and stays.
        if (!trimmed(stored.value(kTaskPerformer)).isEmpty())
            return refuse(assignmentOffset(s, kTaskPerformer),
                          QStringLiteral("a task is claimed only while it has no performer"));
        if (valueAfter(s, stored, kTaskPerformer) != actor.display)
            return refuse(assignmentOffset(s, kTaskPerformer),
                          QStringLiteral("a member claims a task only for themselves"));
    }
    // "0" to "2" stops here; "1" to "2" goes on.
    if (to == QLatin1StringView("2") && from != QLatin1StringView("1"))
        return refuse(flagAt, QStringLiteral("a task is approved only after its completion was applied for"));
    // The note may already be stored and need not be assigned again. The test also runs when the
    // flag merely stays "1", so the note cannot be blanked while an application is pending.
    if (to == QLatin1StringView("1") && trimmed(valueAfter(s, stored, kTaskList)).isEmpty())
        return refuse(flagAt, QStringLiteral("a completion is applied for only with a completion note"));
    // Only this step back asks who the dispatcher is.
    if (from == QLatin1StringView("1") && to == QLatin1StringView("0") &&
        !writtenBy(stored, kTaskDemander, actor, s.table->columns.size()))
        return refuse(flagAt, QStringLiteral("only the task's dispatcher sends it back"));
    return std::nullopt;
}

// The task's flag plays no part in deletion.
std::optional<RuleBreak> taskDeleteBreak(const Statement& s, const StoredRow& stored, const Actor& actor) {
    if (!writtenBy(stored, kTaskDemander, actor, s.table->columns.size()))
        return refuse(s.tableOffset, QStringLiteral("only the task's dispatcher deletes it"));
    return std::nullopt;
}

}  // namespace kiv::server::service
