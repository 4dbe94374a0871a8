#include "SqliteMemberRows.h"

namespace kiv::server::storage {

namespace {

// The triggers of one table (number 1 Programe, 2 Task) and its performer column. instr() finds the
// name as a substring, case-sensitive, character by character: what `like '%name%'` matches (LIKE
// stops at a NUL inside a text where instr() does not, so instr() finds the same rows or more; the
// statement's own condition decides in the end).
QStringList tableTriggers(const QString& table, const QString& column, int number) {
    const QString n = QString::number(number);
    const QString fill =
        QStringLiteral(
            "INSERT OR IGNORE INTO kiv_member_rows(name, tbl, rowkey) SELECT DISTINCT Remark, %1, "
            "new.rowid FROM Login WHERE Remark<>'' AND instr(new.\"%2\", Remark)>0;")
            .arg(n, column);
    const QString clearNew =
        QStringLiteral("DELETE FROM kiv_member_rows WHERE tbl=%1 AND rowkey=new.rowid;").arg(n);
    const QString clearOld =
        QStringLiteral("DELETE FROM kiv_member_rows WHERE tbl=%1 AND rowkey=old.rowid;").arg(n);
    const QString lower = table.toLower();
    return {
        // A new row may reuse the key of a row deleted without its trigger (the table was emptied
        // by a tool): what was filed under the key goes first.
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_insert AFTER INSERT ON \"%2\" BEGIN %3 %4 END")
            .arg(lower, table, clearNew, fill),
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS kiv_%1_update AFTER UPDATE OF \"%2\" ON \"%3\" BEGIN %4 %5 END")
            .arg(lower, column, table, clearOld, fill),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_delete AFTER DELETE ON \"%2\" BEGIN %3 END")
            .arg(lower, table, clearOld),
    };
}

// The rows of both tables that hold `name` (an SQL expression), filed under it.
QString fillName(const QString& name) {
    return QStringLiteral(
               "INSERT OR IGNORE INTO kiv_member_rows(name, tbl, rowkey) SELECT %1, 1, rowid FROM Programe "
               "WHERE %1<>'' AND instr(ProPerformer, %1)>0; "
               "INSERT OR IGNORE INTO kiv_member_rows(name, tbl, rowkey) SELECT %1, 2, rowid FROM Task "
               "WHERE %1<>'' AND instr(TaskPerformer, %1)>0;")
        .arg(name);
}

// A display name that no member has any more takes its rows out of the table.
QString dropName(const QString& name) {
    return QStringLiteral(
               "DELETE FROM kiv_member_rows WHERE name=%1 AND NOT EXISTS "
               "(SELECT 1 FROM Login WHERE Remark=%1);")
        .arg(name);
}

const char* const kTriggers[] = {
    "kiv_programe_insert", "kiv_programe_update", "kiv_programe_delete",
    "kiv_task_insert",     "kiv_task_update",     "kiv_task_delete",
    "kiv_login_insert",    "kiv_login_update",    "kiv_login_delete",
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
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_rows");
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_rows_state");
        return s;
    }();
    return statements;
}

const QStringList& sqliteMemberRowSchema() {
    static const QStringList statements = [] {
        QStringList s{
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS kiv_member_rows(name TEXT NOT NULL, tbl INTEGER NOT NULL, "
                "rowkey INTEGER NOT NULL, PRIMARY KEY(name, tbl, rowkey)) WITHOUT ROWID"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS kiv_member_rows_row ON kiv_member_rows(tbl, rowkey)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS kiv_member_rows_state(version INTEGER NOT NULL, "
                           "schema_cookie INTEGER NOT NULL)"),
            // The plan asks whether a name is some member's display name.
            QStringLiteral("CREATE INDEX IF NOT EXISTS Login_Remark ON Login(Remark)"),
        };
        s += tableTriggers(QStringLiteral("Programe"), QStringLiteral("ProPerformer"), 1);
        s += tableTriggers(QStringLiteral("Task"), QStringLiteral("TaskPerformer"), 2);
        // A new member's name, or a changed one, is looked for in every row once; a name that is
        // still some other member's keeps its rows.
        s +=
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_login_insert AFTER INSERT ON Login BEGIN %1 END")
                .arg(fillName(QStringLiteral("new.Remark")));
        s += QStringLiteral(
                 "CREATE TRIGGER IF NOT EXISTS kiv_login_update AFTER UPDATE OF Remark ON Login "
                 "WHEN old.Remark IS NOT new.Remark BEGIN %1 %2 END")
                 .arg(dropName(QStringLiteral("old.Remark")), fillName(QStringLiteral("new.Remark")));
        s +=
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_login_delete AFTER DELETE ON Login BEGIN %1 END")
                .arg(dropName(QStringLiteral("old.Remark")));
        return s;
    }();
    return statements;
}

const QStringList& sqliteMemberRowRebuild() {
    static const QStringList statements{
        QStringLiteral("DELETE FROM kiv_member_rows"),
        QStringLiteral("INSERT OR IGNORE INTO kiv_member_rows(name, tbl, rowkey) SELECT l.Remark, 1, p.rowid "
                       "FROM (SELECT DISTINCT Remark FROM Login WHERE Remark<>'') l JOIN Programe p "
                       "ON instr(p.ProPerformer, l.Remark)>0"),
        QStringLiteral("INSERT OR IGNORE INTO kiv_member_rows(name, tbl, rowkey) SELECT l.Remark, 2, t.rowid "
                       "FROM (SELECT DISTINCT Remark FROM Login WHERE Remark<>'') l JOIN Task t "
                       "ON instr(t.TaskPerformer, l.Remark)>0"),
        QStringLiteral("DELETE FROM kiv_member_rows_state"),
        // Last: the schema cookie of the file as its schema now stands.
        QStringLiteral("INSERT INTO kiv_member_rows_state(version, schema_cookie) SELECT %1, schema_version "
                       "FROM pragma_schema_version")
            .arg(kSqliteMemberRowVersion),
    };
    return statements;
}

}  // namespace kiv::server::storage
