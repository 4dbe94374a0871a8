/*
 * Copies the rows of a SQLite database into a prepared but empty PostgreSQL database, table by
 * table, and reports how many rows each table had. The source file and its schema version are
 * checked first; then a transaction is opened on each side, the target is checked inside its own,
 * and the tables follow. Values travel as text: copyTable gathers them in one flat list, and flush
 * turns that list into an INSERT with numbered parameters. A failure puts its reason in *error and
 * ends the copy with nothing committed.
 */
#include "SqliteToPostgres.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <memory>

#include "PostgresConnection.h"
#include "PostgresSchema.h"
#include "Schema.h"
#include "SqliteDatabase.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

// Rows sent in one INSERT: few round trips, and well within PostgreSQL's 65,535 parameters.
constexpr int kRowsPerInsert = 200;

struct SqliteCloser {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so every
    // statement's owner must be gone first; here each lives only inside a helper function. Closing
    // also drops the read transaction left open on the source.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// The tables in the order they are copied, the audit trail last.
QList<const TableDef*> copiedTables() {
    QList<const TableDef*> tables = allTables();
    tables.append(&auditTable());
    return tables;
}

// The columns a table stores: its own, then the hidden ones.
QStringList storedColumns(const TableDef& t) {
    QStringList columns = t.columns;
    // SELECT and INSERT both take their columns from here, so the n-th value read belongs to the
    // n-th column written.
    for (const QByteArray& hidden : t.hiddenColumns()) columns.append(QString::fromLatin1(hidden));
    return columns;
}

// PostgreSQL folds unquoted names to lower case, so a name like Method is found only when quoted.
QString quotedList(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted.append(u'"' + n + u'"');
    return quoted.join(u',');
}

// A file whose user_version was never set gives 0, which is a version like any other and not a
// failure.
std::optional<int> sqliteVersion(sqlite3* db, QString* error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return std::nullopt;
    }
    std::unique_ptr<sqlite3_stmt, StatementCloser> st(raw);
    if (sqlite3_step(st.get()) != SQLITE_ROW) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return std::nullopt;
    }
    return sqlite3_column_int(st.get(), 0);
}

// Sends the rows gathered so far as one INSERT; clears them.
std::optional<PgFailure> flush(PostgresConnection& c, const TableDef& t, int columnCount,
                               QStringList* values) {
    // copyTable calls this once more after its loop, when nothing may be left: an empty table, or
    // exactly 200 rows. An INSERT without tuples would be a syntax error.
    if (values->isEmpty()) return std::nullopt;
    const qsizetype rows = values->size() / columnCount;
    QStringList tuples;
    for (qsizetype r = 0; r < rows; ++r) {
        QStringList params;
        // Parameters are numbered from 1 through the whole statement. With 3 columns, the second
        // row (r = 1) gets $4, $5 and $6, which stand for the list's values at index 3 to 5.
        for (int i = 0; i < columnCount; ++i)
            params.append(QStringLiteral("$%1").arg(r * columnCount + i + 1));
        tuples.append(u'(' + params.join(u',') + u')');
    }
    const QString sql = QStringLiteral("INSERT INTO \"%1\"(%2) VALUES %3")
                            .arg(t.name, quotedList(storedColumns(t)), tuples.join(u','));
    std::optional<PgFailure> failed = c.run(sql, *values);
    values->clear();
    return failed;
}

// Copies one table in rowid order; the number of rows, or nullopt with the reason.
std::optional<qint64> copyTable(sqlite3* source, PostgresConnection& target, const TableDef& t,
                                QString* error) {
    const QStringList columns = storedColumns(t);
    // The order is explicit because SQL promises none without it; it needs every copied table to
    // have a rowid.
    const QByteArray select =
        QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(quotedList(columns), t.name).toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(source, select.constData(), -1, &raw, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot read the table %1: %2")
                     .arg(t.name, QString::fromUtf8(sqlite3_errmsg(source)));
        return std::nullopt;
    }
    std::unique_ptr<sqlite3_stmt, StatementCloser> st(raw);
    const int count = int(columns.size());
    QStringList values;
    qint64 copied = 0;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        // SQLite converts any value to text here, so the integer 42 becomes "42". A NULL comes as
        // a null pointer and gives a null QString, while empty text gives an empty one that is not
        // null.
        for (int i = 0; i < count; ++i)
            values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i)),
                                            sqlite3_column_bytes(st.get(), i)));
        ++copied;
        // The list counts values, not rows: with 3 columns it is sent at 600 values. 450 rows go
        // out as 200, 200 and, after the loop, 50. A full batch stays within the parameter limit
        // up to 327 columns.
        if (values.size() >= qsizetype(kRowsPerInsert) * count)
            if (const auto failed = flush(target, t, count, &values)) {
                *error = QStringLiteral("cannot store the rows of %1: %2").arg(t.name, failed->message);
                return std::nullopt;
            }
    }
    // The loop ends on any code but SQLITE_ROW. Without this check, a read error halfway would
    // pass for the end of the table and rows would be missing unnoticed.
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("cannot read the table %1: %2")
                     .arg(t.name, QString::fromUtf8(sqlite3_errmsg(source)));
        return std::nullopt;
    }
    if (const auto failed = flush(target, t, count, &values)) {
        *error = QStringLiteral("cannot store the rows of %1: %2").arg(t.name, failed->message);
        return std::nullopt;
    }
    return copied;
}

// The target must be at this kivserver's schema version and hold no rows in any copied table.
bool checkTarget(PostgresConnection& c, QString* error) {
    const QString database = c.info().describe();
    PgFailure f;
    // to_regclass gives NULL for a missing table, where selecting from it would raise an error and
    // abort the transaction this runs in.
    const auto present = c.column(QStringLiteral("SELECT to_regclass('kiv_schema') IS NOT NULL"), {}, &f);
    if (!present) {
        *error = QStringLiteral("cannot read %1: %2").arg(database, f.message);
        return false;
    }
    // A missing version table counts as version 0. An existing one without rows gives no number;
    // toInt() makes that 0 too, and the message calls it "none".
    const auto version = present->value(0) == QLatin1StringView("t")
                             ? c.column(QStringLiteral("SELECT max(version) FROM kiv_schema"), {}, &f)
                             : std::optional<QStringList>(QStringList{QStringLiteral("0")});
    if (!version) {
        *error = QStringLiteral("cannot read the schema version of %1: %2").arg(database, f.message);
        return false;
    }
    if (version->value(0).toInt() != kPostgresSchemaVersion) {
        *error = QStringLiteral(
                     "%1 is not prepared for this kivserver (schema version %2, expected %3): run "
                     "kivserver init --db on it first")
                     .arg(database, version->value(0).isEmpty() ? QStringLiteral("none") : version->value(0))
                     .arg(kPostgresSchemaVersion);
        return false;
    }
    for (const TableDef* t : copiedTables()) {
        // The trail may hold the entries of the init that prepared the database: they stay, before the
        // moved ones.
        const QString initEntries =
            t->id == TableId::Audit ? QStringLiteral(" WHERE \"Method\" <> 'init'") : QString();
        // The inner LIMIT 1 stops at the first row found, so the answer is 0 or 1 however large
        // the table is.
        const auto any = c.column(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM \"%1\"%2 LIMIT 1) AS t")
                                      .arg(t->name, initEntries),
                                  {}, &f);
        if (!any) {
            *error = QStringLiteral("cannot read the table %1 of %2: %3").arg(t->name, database, f.message);
            return false;
        }
        if (any->value(0) != QLatin1StringView("0")) {
            *error =
                QStringLiteral("%1 holds rows already (table %2): a database is moved only into an empty one")
                    .arg(database, t->name);
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<QList<std::pair<QString, qint64>>> copySqliteToPostgres(const QString& file,
                                                                      const PostgresConnInfo& target,
                                                                      QString* error) {
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("the SQLite database %1 does not exist").arg(file);
        return std::nullopt;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result is checked: SQLite usually hands out a connection even when opening
    // fails. It carries the error message and must still be closed; it is null only when memory
    // ran out.
    std::unique_ptr<sqlite3, SqliteCloser> source(raw);
    if (opened != SQLITE_OK) {
        *error = QStringLiteral("cannot open the SQLite database %1: %2")
                     .arg(file, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : "out of memory"));
        return std::nullopt;
    }
    // Waits up to five seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(source.get(), 5000);
    QString why;
    const std::optional<int> version = sqliteVersion(source.get(), &why);
    if (!version) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, why);
        return std::nullopt;
    }
    // The SELECTs name the columns of this program's own table definitions, so an older and a
    // newer file are both refused.
    if (*version != kSqliteSchemaVersion) {
        *error = QStringLiteral(
                     "%1 has schema version %2, not this kivserver's %3: run kivserver init --db %1 "
                     "first")
                     .arg(file)
                     .arg(*version)
                     .arg(kSqliteSchemaVersion);
        return std::nullopt;
    }
    const std::unique_ptr<PostgresConnection> c = PostgresConnection::open(target, error);
    if (!c) return std::nullopt;
    // One snapshot of the source, however long the copy takes; one transaction on the target.
    char* message = nullptr;
    // A plain BEGIN takes no snapshot yet; the first table's SELECT does, and the later tables are
    // read from that same state.
    if (sqlite3_exec(source.get(), "BEGIN", nullptr, nullptr, &message) != SQLITE_OK) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, QString::fromUtf8(message ? message : ""));
        sqlite3_free(message);
        return std::nullopt;
    }
    if (const auto failed = c->run(QStringLiteral("BEGIN"))) {
        *error = QStringLiteral("cannot begin on %1: %2").arg(c->info().describe(), failed->message);
        return std::nullopt;
    }
    QList<std::pair<QString, qint64>> copied;
    // When the check fails, ok is false and the loop ends before the first table is copied.
    bool ok = checkTarget(*c, error);
    for (const TableDef* t : copiedTables()) {
        if (!ok) break;
        const std::optional<qint64> rows = copyTable(source.get(), *c, *t, error);
        ok = rows.has_value();
        if (ok) copied.append({t->name, *rows});
    }
    if (ok)
        if (const auto failed = c->run(QStringLiteral("COMMIT"))) {
            *error = QStringLiteral("cannot commit on %1: %2").arg(c->info().describe(), failed->message);
            ok = false;
        }
    // The result of the ROLLBACK is ignored because *error already holds the reason that matters,
    // and PostgreSQL discards an uncommitted transaction when its connection ends.
    if (!ok) {
        (void)c->run(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    }
    return copied;
}

}  // namespace kiv::server::storage
