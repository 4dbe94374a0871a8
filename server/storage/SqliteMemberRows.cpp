#include "SqliteMemberRows.h"

#include "Schema.h"
#include "SqliteCborRow.h"

namespace kiv::server::storage {

namespace {

using sql::TableDef;
using sql::TableId;

// The two tables whose performer texts are covered, their demander column, the column the member
// lists sort by, and the completion flag the reminders ask for. These are the columns the copies
// keep beside the encoded row: what the lists and reminders test and sort by. The sort column comes
// first in each copy's key after the name, so a list reads its copies in its order.
struct CoveredTable {
    TableId id;
    const char* performer;
    const char* demander;
    const char* sortColumn;
    const char* flag;
};
constexpr CoveredTable kCovered[] = {
    {TableId::Programe, "ProPerformer", "ProDemander", "ProCompleteTime", "ProCompleteFlag"},
    {TableId::Task, "TaskPerformer", "TaskDemander", "TaskCompleteTime", "TaskCompleteFlag"},
};

const CoveredTable* covered(TableId table) {
    for (const CoveredTable& c : kCovered)
        if (c.id == table) return &c;
    return nullptr;
}

bool keeps(const CoveredTable& c, const QString& column) {
    return column == QLatin1StringView(c.performer) || column == QLatin1StringView(c.demander) ||
           column == QLatin1StringView(c.sortColumn) || column == QLatin1StringView(c.flag);
}

// The table's columns a copy keeps, in the table's order.
QStringList keptColumns(const CoveredTable& c) {
    QStringList out;
    for (const QString& column : sql::tableDef(c.id).columns)
        if (keeps(c, column)) out.append(column);
    return out;
}

// Whether the name (an SQL expression) is one the row (a prefix: "new.", "t.", or none) is copied
// under: its performer text holds the name, or the name demanded it. instr() finds the name as a
// substring, case-sensitive, character by character: what `like '%name%'` matches (LIKE stops at a
// NUL inside a text where instr() does not, so instr() finds the same rows or more; the statement's
// own condition decides in the end).
QString copiedUnder(const CoveredTable& c, const QString& row, const QString& name) {
    return QStringLiteral("(instr(%1\"%2\", %3)>0 OR %1\"%4\"=%3)")
        .arg(row, QLatin1StringView(c.performer), name, QLatin1StringView(c.demander));
}

QString copyTable(const TableDef& t) { return QString::fromLatin1(sqliteMemberCopyTable(t.id)); }

// The kept columns, quoted, each after `prefix` ("new.", "t.", or none).
QString columnList(const CoveredTable& c, const QString& prefix) {
    QStringList out;
    for (const QString& column : keptColumns(c)) out.append(QStringLiteral("%1\"%2\"").arg(prefix, column));
    return out.join(u',');
}

QString copyColumns(const CoveredTable& c) {
    return QStringLiteral("name,rowkey,") + columnList(c, QString()) + QStringLiteral(",wire");
}

// The columns of a copy of the row whose columns are read after `row` ("new.", "t.", or none): the
// kept columns, then the whole row encoded for the reply.
QString copyValues(const CoveredTable& c, const QString& row) {
    return columnList(c, row) + QLatin1Char(',') + sqliteCborRow(sql::tableDef(c.id), row);
}

// Files a copy of the row `new` under every member's display name it is copied under. A copy left
// under the same key (by a row deleted while the triggers were missing) is replaced.
QString fillRow(const TableDef& t, const CoveredTable& c) {
    return QStringLiteral(
               "INSERT OR REPLACE INTO %1(%2) SELECT DISTINCT Remark, new.rowid, %3 FROM Login "
               "WHERE Remark<>'' AND %4;")
        .arg(copyTable(t), copyColumns(c), copyValues(c, QStringLiteral("new.")),
             copiedUnder(c, QStringLiteral("new."), QStringLiteral("Remark")));
}

// The copies of the row `which` ("old" or "new"): by their key, under the names the row is copied
// under. The member triggers keep the copies in step with the members' names, so these are all of
// them, and no index by row is needed.
QString rowCopies(const CoveredTable& c, const char* which) {
    const QString row = QLatin1StringView(which) + QLatin1Char('.');
    return QStringLiteral(
               "name IN (SELECT Remark FROM Login WHERE Remark<>'' AND %1) AND \"%2\"=%3\"%2\" AND "
               "rowkey=%3rowid")
        .arg(copiedUnder(c, row, QStringLiteral("Remark")), QLatin1StringView(c.sortColumn), row);
}

QString clearRow(const TableDef& t, const CoveredTable& c) {
    return QStringLiteral("DELETE FROM %1 WHERE %2;").arg(copyTable(t), rowCopies(c, "old"));
}

// Whether an update leaves the row under the same names and the same key of its copies.
QString sameCopies(const CoveredTable& c) {
    return QStringLiteral(
               "old.rowid=new.rowid AND old.\"%1\" IS new.\"%1\" AND old.\"%2\" IS new.\"%2\" AND "
               "old.\"%3\" IS new.\"%3\"")
        .arg(QLatin1StringView(c.performer), QLatin1StringView(c.demander), QLatin1StringView(c.sortColumn));
}

QStringList tableTriggers(const CoveredTable& c) {
    const TableDef& t = sql::tableDef(c.id);
    const QString lower = t.name.toLower();
    // What an update in place writes: the flag and the encoded row. The other kept columns are those
    // it keeps, one of which is in the copies' key (SQLite moves a row whose key columns are written,
    // even to the same values).
    QStringList assignments{QStringLiteral("\"%1\"=new.\"%1\"").arg(QLatin1StringView(c.flag))};
    assignments.append(QStringLiteral("wire=") + sqliteCborRow(t, QStringLiteral("new.")));
    return {
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_insert AFTER INSERT ON \"%2\" BEGIN %3 END")
            .arg(lower, t.name, fillRow(t, c)),
        // A change that keeps the names and the copies' key (the workflow's flags, lists and times)
        // writes them in place; any other files the row anew.
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS kiv_%1_update_in_place AFTER UPDATE ON \"%2\" WHEN %3 BEGIN "
            "UPDATE %4 SET %5 WHERE %6; END")
            .arg(lower, t.name, sameCopies(c), copyTable(t), assignments.join(u','), rowCopies(c, "new")),
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS kiv_%1_update AFTER UPDATE ON \"%2\" WHEN NOT (%3) BEGIN %4 %5 END")
            .arg(lower, t.name, sameCopies(c), clearRow(t, c), fillRow(t, c)),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS kiv_%1_delete AFTER DELETE ON \"%2\" BEGIN %3 END")
            .arg(lower, t.name, clearRow(t, c)),
    };
}

// Copies under `name` (an SQL expression) every row of both tables that is copied under it.
QString fillName(const QString& name) {
    QString out;
    for (const CoveredTable& c : kCovered) {
        const TableDef& t = sql::tableDef(c.id);
        out += QStringLiteral(
                   "INSERT OR IGNORE INTO %1(%2) SELECT %3, rowid, %4 FROM \"%5\" WHERE %3<>'' AND %6 "
                   "ORDER BY \"%7\" DESC, rowid;")
                   .arg(copyTable(t), copyColumns(c), name, copyValues(c, QString()), t.name,
                        copiedUnder(c, QString(), name), QLatin1StringView(c.sortColumn));
    }
    return out;
}

// A display name that no member has any more takes its copies away.
QString dropName(const QString& name) {
    QString out;
    for (const CoveredTable& c : kCovered)
        out += QStringLiteral(
                   "DELETE FROM %1 WHERE name=%2 AND NOT EXISTS (SELECT 1 FROM Login WHERE Remark=%2);")
                   .arg(copyTable(sql::tableDef(c.id)), name);
    return out;
}

const char* const kTriggers[] = {
    "kiv_programe_insert", "kiv_programe_update_in_place",
    "kiv_programe_update", "kiv_programe_delete",
    "kiv_task_insert",     "kiv_task_update_in_place",
    "kiv_task_update",     "kiv_task_delete",
    "kiv_login_insert",    "kiv_login_update",
    "kiv_login_delete",
};

}  // namespace

const QByteArray& sqliteMemberCopyWire(sql::TableId table) {
    static const QByteArray programe = sqliteCborRow(sql::tableDef(TableId::Programe), QString()).toUtf8();
    static const QByteArray task = sqliteCborRow(sql::tableDef(TableId::Task), QString()).toUtf8();
    return table == TableId::Programe ? programe : task;
}

const char* sqliteMemberCopyTable(sql::TableId table) {
    switch (table) {
        case TableId::Programe:
            return "kiv_member_programe";
        case TableId::Task:
            return "kiv_member_task";
        default:
            return nullptr;
    }
}

int sqliteMemberCopyDemander(sql::TableId table) {
    const CoveredTable* c = covered(table);
    return c ? sql::tableDef(table).columnIndex(QString::fromLatin1(c->demander)) : -1;
}

bool sqliteMemberCopyKeeps(sql::TableId table, int column) {
    const CoveredTable* c = covered(table);
    return c && column >= 0 && column < sql::tableDef(table).columns.size() &&
           keeps(*c, sql::tableDef(table).columns[column]);
}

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
        // Version 1 kept the keys of the rows alone, in one table.
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_rows");
        for (const CoveredTable& c : kCovered)
            s += QStringLiteral("DROP TABLE IF EXISTS %1").arg(copyTable(sql::tableDef(c.id)));
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_member_rows_state");
        s += QStringLiteral("DROP TABLE IF EXISTS kiv_cbor_byte");
        return s;
    }();
    return statements;
}

const QStringList& sqliteMemberRowSchema() {
    static const QStringList statements = [] {
        QStringList s = sqliteCborByteSchema();
        for (const CoveredTable& c : kCovered) {
            // Clustered by name, then newest completion first as the member lists sort: a member's
            // list is one range of the copy, read in its order.
            const TableDef& t = sql::tableDef(c.id);
            QStringList columns{QStringLiteral("name TEXT NOT NULL"),
                                QStringLiteral("rowkey INTEGER NOT NULL")};
            for (const QString& column : keptColumns(c))
                columns.append(QStringLiteral("\"%1\" TEXT NOT NULL").arg(column));
            columns.append(QStringLiteral("wire BLOB NOT NULL"));
            s +=
                QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS %1(%2, PRIMARY KEY(name, \"%3\" DESC, rowkey)) WITHOUT ROWID")
                    .arg(copyTable(t), columns.join(QStringLiteral(", ")), QLatin1StringView(c.sortColumn));
        }
        s += QStringLiteral(
            "CREATE TABLE IF NOT EXISTS kiv_member_rows_state(version INTEGER NOT NULL, "
            "schema_cookie INTEGER NOT NULL)");
        // The plan asks whether a name is some member's display name.
        s += QStringLiteral("CREATE INDEX IF NOT EXISTS Login_Remark ON Login(Remark)");
        for (const CoveredTable& c : kCovered) s += tableTriggers(c);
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
    static const QStringList statements = [] {
        QStringList s;
        // In the order of the copies' key, so that their pages are filled one after another.
        for (const CoveredTable& c : kCovered) {
            const TableDef& t = sql::tableDef(c.id);
            s += QStringLiteral("DELETE FROM %1").arg(copyTable(t));
            s += QStringLiteral(
                     "INSERT OR IGNORE INTO %1(%2) SELECT l.Remark, t.rowid, %3 FROM (SELECT DISTINCT Remark "
                     "FROM Login WHERE Remark<>'') l JOIN \"%4\" t ON %5 "
                     "ORDER BY l.Remark, t.\"%6\" DESC, t.rowid")
                     .arg(copyTable(t), copyColumns(c), copyValues(c, QStringLiteral("t.")), t.name,
                          copiedUnder(c, QStringLiteral("t."), QStringLiteral("l.Remark")),
                          QLatin1StringView(c.sortColumn));
        }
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
