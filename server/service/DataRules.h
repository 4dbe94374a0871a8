#pragma once
// The rules of the Programe and Task tables, checked by the server against the rows as stored. Each
// check takes the statement and the stored row it would change and says which rule, if any, the
// change breaks. The checks read nothing themselves: CheckedWrite.cpp reads the rows inside the
// write's transaction and hands them over, so what is checked is what gets written.
//
//   Programe  UPDATE/DELETE name their row: WHERE ... AND ProId='..' AND ...   (no OR)
//             INSERT: the creator is the session's member; the number is not stored yet
//             the number and the creator never change; a required completion time changes only
//             for a privileged member; completion ("No" to another flag) is for the creator, once
//             every task of the project is approved; deletion is for the creator, without tasks
//   Task      UPDATE/DELETE name their row by TaskId, TaskContent and TaskDemander (no OR)
//             INSERT: the dispatcher is the session's member; the project exists and is not
//             completed; the key is new; a task of a completed project is not re-edited (its text,
//             times and candidates stay)
//             the project and the dispatcher never change; a new text is not another task's key;
//             a required completion time changes only for a privileged member; the flag moves
//             along the workflow (below); the read time is written only while it is empty;
//             deletion is for the dispatcher
//
//   flag "0" -> "1"  application, with a completion note        "1" -> "0"  send-back, the dispatcher only
//   flag "1" -> "2"  approval                                   "2"         nothing changes any more
//   performer        set only while empty, to the member who claims the task
//   read time        written once, naming the member who reads
//
// Creator and dispatcher go by the writer's identity that the row keeps, the claimer and the reader
// by the session's display name, which no other member can carry (DisplayNames.h).

#include <QString>
#include <QStringList>
#include <optional>

#include "Message.h"
#include "Statement.h"

namespace kiv::server::service {

// Who writes: the session's member.
struct Actor {
    QString login;
    QString display;
    QString id;  // the member's identity (MemberIdentity.h)
    bool privileged = false;
};

// A rule a statement breaks: where in the statement, the code for the client and the rule's words.
struct RuleBreak {
    qsizetype offset = 0;
    protocol::ErrorCode code = protocol::ErrorCode::RuleRefused;
    QString rule;
};

// An UPDATE or DELETE of Programe or Task must name its row: a WHERE of comparisons joined by AND
// only, with `key = 'literal'` for every key column of the table.
std::optional<RuleBreak> unkeyedWrite(const sql::Statement& s);
// The literal the WHERE compares the key column with (the first such comparison).
QString keyLiteral(const sql::Statement& s, int column);

// A stored row, its cells in table column order; read for a check, the writer's identity after them
// (Statement::withIdentity).
using StoredRow = QStringList;

// The writer's identity of the rows whose name an administrator freed (`kivserver member
// release-name`): their name no longer keeps anyone from taking it, and, like rows whose writer is
// not known, they go by the display name: whoever carries it has the rights on them.
inline constexpr const char* kReleasedWriter = "-";

// The reader a read receipt ("time--display name") names, trimmed; empty when it names none.
QString readerOf(const QString& readTime);

std::optional<RuleBreak> projectUpdateBreak(const sql::Statement& s, const StoredRow& stored,
                                            const Actor& actor);
// True when the UPDATE completes the project (its flag from "No" to anything else).
bool completesProject(const sql::Statement& s, const StoredRow& stored);
// True for a project's flag once it is completed (anything but "No", in any letter case).
bool projectCompleted(const QString& flag);
// True when the UPDATE re-edits the task: changes its text, either time or its candidates.
bool reeditsTask(const sql::Statement& s, const StoredRow& stored);
std::optional<RuleBreak> projectDeleteBreak(const sql::Statement& s, const StoredRow& stored,
                                            const Actor& actor);

std::optional<RuleBreak> taskUpdateBreak(const sql::Statement& s, const StoredRow& stored,
                                         const Actor& actor);
std::optional<RuleBreak> taskDeleteBreak(const sql::Statement& s, const StoredRow& stored,
                                         const Actor& actor);

// The value the row holds for the column after the UPDATE: the assigned literal, or the stored one.
QString valueAfter(const sql::Statement& s, const StoredRow& stored, int column);
// Where the UPDATE assigns the column, or -1.
qsizetype assignmentOffset(const sql::Statement& s, int column);

}  // namespace kiv::server::service
