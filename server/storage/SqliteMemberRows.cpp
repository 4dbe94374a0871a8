#include "SqliteMemberRows.h"

#include "MemberRows.h"
#include "SqlRenderer.h"

namespace kiv::server::storage {

namespace {

// The two tables whose performer texts are covered, and their performer column.
struct CoveredTable {
    const char* table;
    const char* performer;
    int number;  // memberRowTableNumber
};
constexpr CoveredTable kCovered[] = {
    {"Programe", "ProPerformer", 1},
    {"Task", "TaskPerformer", 2},
};

// Whether the name (an SQL expression) is filed for the row whose performer text is `performer` (an
// SQL expression). instr() finds the name as a substring, case-sensitive, character by character:
// what `like '%name%'` matches (LIKE stops at a NUL inside a text where instr() does not, so instr()
// files the same rows or more; the statement's own condition decides in the end).
QString holds(const QString& performer, const QString& name) {
    return QStringLiteral("instr(%1, %2)>0").arg(performer, name);
}

QString performerOf(const CoveredTable& c, const char* row) {
    return QStringLiteral("%1.\"%2\"").arg(QLatin1StringView(row), QLatin1StringView(c.performer));
}

// Files the row `new` under every member's display name its performer text holds. A key left by a
// row deleted while the triggers were missing is kept as it is.
QString fileRow(const CoveredTable& c) {
    return QStringLiteral(
               "INSERT OR IGNORE INTO %1(name, tbl, rowkey) SELECT DISTINCT Remark, %2, new.rowid FROM Login "
               "WHERE Remark<>'' AND %3;")
        .arg(QLatin1StringView(kMemberRowTable), QString::number(c.number),
             holds(performerOf(c, "new"), QStringLiteral("Remark")));
}

// Takes the row `old` out: its keys are under the names its performer text holds, since the member
// triggers keep the table's names those of the members, so no index by row is needed.
QString unfileRow(const CoveredTable& c) {
    return QStringLiteral(
               "DELETE FROM %1 WHERE name IN (SELECT Remark FROM Login WHERE Remark<>'' AND %2) AND tbl=%3 "
               "AND rowkey=old.rowid;")
        .arg(QLatin1StringView(kMemberRowTable), holds(performerOf(c, "old"), QStringLiteral("Remark")),
             QString::number(c.number));
}

QStringList tableTriggers(const CoveredTable& c) {
    const QString lower = QString::fromLatin1(c.table).toLower();
    const QString table = QLatin1StringView(c.table);
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_insert AFTER INSERT ON \"%2\" BEGIN %3 END")
            .arg(lower, table, fileRow(c)),
        // Only a change of the performer text (or of the key) moves the row's entries.
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS kiv_%1_update AFTER UPDATE ON \"%2\" WHEN old.\"%3\" IS NOT "
            "new.\"%3\" OR old.rowid IS NOT new.rowid BEGIN %4 %5 END")
            .arg(lower, table, QLatin1StringView(c.performer), unfileRow(c), fileRow(c)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_delete AFTER DELETE ON \"%2\" BEGIN %3 END")
            .arg(lower, table, unfileRow(c)),
    };
}

// Files under `name` (an SQL expression) every row of both tables whose performer text holds it.
QString fileName(const QString& name) {
    QString out;
    for (const CoveredTable& c : kCovered)
        out +=
            QStringLiteral(
                "INSERT OR IGNORE INTO %1(name, tbl, rowkey) SELECT %2, %3, rowid FROM \"%4\" WHERE %2<>'' "
                "AND %5;")
                .arg(QLatin1StringView(kMemberRowTable), name, QString::number(c.number),
                     QLatin1StringView(c.table),
                     holds(QStringLiteral("\"%1\"").arg(QLatin1StringView(c.performer)), name));
    return out;
}

// A display name that no member has any more takes its entries away.
QString dropName(const QString& name) {
    return QStringLiteral(
               "DELETE FROM %1 WHERE name=%2 AND NOT EXISTS (SELECT 1 FROM Login WHERE Remark=%2);")
        .arg(QLatin1StringView(kMemberRowTable), name);
}

// The triggers of this version and of the earlier ones.
const char* const kTriggers[] = {
    "kiv_programe_insert", "kiv_programe_update_in_place",
    "kiv_programe_update", "kiv_programe_delete",
    "kiv_task_insert",     "kiv_task_update_in_place",
    "kiv_task_update",     "kiv_task_delete",
    "kiv_login_insert",    "kiv_login_update",
    "kiv_login_delete",
};

}  // namespace

const QByteArray& sqliteMemberRowsCurrent() {
    static const QByteArray query =
        QByteArrayLiteral("SELECT count(*) FROM kiv_member_rows_state WHERE version=") +
        QByteArray::number(kSqliteMemberRowVersion) +
        QByteArrayLiteral(" AND schema_cookie=(SELECT schema_version FROM pragma_schema_version)");
    return query;
}

const QStringList& sqliteMemberRowDrop() {
    static const QStringList statements = [] {
        QStringList s;
        for (const char* trigger : kTriggers)
            s += QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1StringView(trigger));
        s += QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1StringView(kMemberRowTable));
        // The copies of the rows under each name and the bytes they were encoded with (versions 2
        // to 6).
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_programe");
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_task");
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_cbor_byte");
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_rows_state");
        return s;
    }();
    return statements;
}

const QStringList& sqliteMemberRowSchema() {
    static const QStringList statements = [] {
        QStringList s;
        // A member's keys for one table are one range of the primary key.
        s += QStringLiteral(
                 "CREATE TABLE IF NOT EXISTS %1(name TEXT NOT NULL, tbl INTEGER NOT NULL, rowkey INTEGER NOT "
                 "NULL, PRIMARY KEY(name, tbl, rowkey)) WITHOUT ROWID")
                 .arg(QLatin1StringView(kMemberRowTable));
        s += QStringLiteral(
            "CREATE TABLE IF NOT EXISTS kiv_member_rows_state(version INTEGER NOT NULL, "
            "schema_cookie INTEGER NOT NULL)");
        // The storage asks whether a name is some member's display name.
        s += QStringLiteral("CREATE INDEX IF NOT EXISTS Login_Remark ON Login(Remark)");
        for (const CoveredTable& c : kCovered) s += tableTriggers(c);
        // A new member's name, or a changed one, is looked for in every row once; a name that is
        // still some other member's keeps its rows.
        s +=
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_login_insert AFTER INSERT ON Login BEGIN %1 END")
                .arg(fileName(QStringLiteral("new.Remark")));
        s += QStringLiteral(
                 "CREATE TRIGGER IF NOT EXISTS kiv_login_update AFTER UPDATE OF Remark ON Login "
                 "WHEN old.Remark IS NOT new.Remark BEGIN %1 %2 END")
                 .arg(dropName(QStringLiteral("old.Remark")), fileName(QStringLiteral("new.Remark")));
        s +=
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_login_delete AFTER DELETE ON Login BEGIN %1 END")
                .arg(dropName(QStringLiteral("old.Remark")));
        return s;
    }();
    return statements;
}

const QStringList& sqliteMemberRowRebuild() {
    static const QStringList statements = [] {
        QStringList s;
        s += QStringLiteral("DELETE FROM %1").arg(QLatin1StringView(kMemberRowTable));
        // In the order of the key, so that its pages are filled one after another.
        for (const CoveredTable& c : kCovered)
            s += QStringLiteral(
                     "INSERT OR IGNORE INTO %1(name, tbl, rowkey) SELECT l.Remark, %2, t.rowid FROM (SELECT "
                     "DISTINCT Remark FROM Login WHERE Remark<>'') l JOIN \"%3\" t ON %4 ORDER BY 1, 3")
                     .arg(QLatin1StringView(kMemberRowTable), QString::number(c.number),
                          QLatin1StringView(c.table), holds(performerOf(c, "t"), QStringLiteral("l.Remark")));
        s += QStringLiteral("DELETE FROM kiv_member_rows_state");
        // Last: the schema cookie of the file as its schema now stands.
        s += QStringLiteral(
                 "INSERT INTO kiv_member_rows_state(version, schema_cookie) SELECT %1, schema_version "
                 "FROM pragma_schema_version")
                 .arg(kSqliteMemberRowVersion);
        return s;
    }();
    return statements;
}

}  // namespace kiv::server::storage
