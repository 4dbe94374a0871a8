#include "PostgresSchema.h"

#include "IdentityMigration.h"
#include "NoticeOrder.h"
#include "PostgresMemberRows.h"
#include "PostgresStorage.h"
#include "Schema.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

struct IndexDef {
    const char* name;
    const char* table;
    const char* column;
    bool unique;
};

// The indexes of the SQLite file: project numbers (also the LIKE prefix count of a day's numbers),
// creation and completion times, the task's project number, the notice time, and the member look-up
// at login. Login names are unique: a member's own row must be one row.
const IndexDef kIndexes[] = {
    {"Login_UseName", "Login", "UseName", true},
    {"Programe_ProId", "Programe", "ProId", false},
    {"Programe_ProCreateTime", "Programe", "ProCreateTime", false},
    {"Programe_ProCompleteTime", "Programe", "ProCompleteTime", false},
    {"Programe_ProDemander", "Programe", "ProDemander", false},
    {"Task_TaskId", "Task", "TaskId", false},
    {"Task_TaskCompleteTime", "Task", "TaskCompleteTime", false},
    {"Task_TaskDemander", "Task", "TaskDemander", false},
    {"Notice_CreateTime", "Notice", "CreateTime", false},
};

// The '%name%' searches of the clients: who performs a project or a task.
const IndexDef kTrigramIndexes[] = {
    {"Programe_ProPerformer_trgm", "Programe", "ProPerformer", false},
    {"Task_TaskPerformer_trgm", "Task", "TaskPerformer", false},
};

// The keys that name one row (addKeyIndexes).
struct KeyIndex {
    const char* name;
    const char* table;
    QList<const char*> columns;
};
const KeyIndex kKeyIndexes[] = {
    {"Programe_ProId_key", "Programe", {"ProId"}},
    {"Task_key", "Task", {"TaskId", "TaskContent", "TaskDemander"}},
};

// Any fixed number: concurrent `kivserver init` runs on one database take turns.
constexpr const char* kInitLock = "7010597418";

QString quoted(const char* name) { return QStringLiteral("\"%1\"").arg(QLatin1StringView(name)); }
QString quoted(const QString& name) { return QStringLiteral("\"%1\"").arg(name); }

// A hidden column: text like the table's own, but for Notice's order of storing, a number.
QString hiddenColumnSql(const QByteArray& name) {
    if (name == kNoticeOrderColumn)
        return QStringLiteral("%1 %2").arg(quoted(QString::fromLatin1(name)),
                                           QLatin1StringView(kPostgresNoticeOrderType));
    return QStringLiteral("%1 text COLLATE \"C\" NOT NULL DEFAULT ''").arg(quoted(QString::fromLatin1(name)));
}

QString createTableSql(const TableDef& t) {
    QStringList columns;
    for (const QString& c : t.columns)
        columns.append(QStringLiteral("%1 text COLLATE \"C\" NOT NULL").arg(quoted(c)));
    for (const QByteArray& hidden : t.hiddenColumns()) columns.append(hiddenColumnSql(hidden));
    columns.append(
        QStringLiteral("%1 bigint GENERATED ALWAYS AS IDENTITY").arg(quoted(kPostgresSequenceColumn)));
    return QStringLiteral("CREATE TABLE %1(%2)").arg(quoted(t.name), columns.join(QStringLiteral(", ")));
}

QString createIndexSql(const IndexDef& i, const QString& method = {}) {
    return QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3%4(%5%6)")
        .arg(i.unique ? QStringLiteral("UNIQUE ") : QString(), quoted(i.name), quoted(i.table),
             method.isEmpty() ? QString() : QStringLiteral(" USING gin"), quoted(i.column), method);
}

// A failed step of the schema work, as "what: why".
bool fail(const QString& what, const PgFailure& f, QString* error) {
    *error = QStringLiteral("%1: %2").arg(what, f.message);
    return false;
}

struct ColumnInfo {
    QString name, type, collation;
};

// The columns of a table in the current schema, in order; empty when there is no such table.
std::optional<QList<ColumnInfo>> tableColumns(PostgresConnection& c, const QString& table,
                                              PgFailure* failure) {
    const auto rows = c.rows(
        QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod), coalesce(co.collname, '') "
                       "FROM pg_attribute a LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                       "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
                       "ORDER BY a.attnum"),
        {quoted(table)}, failure);
    if (!rows) return std::nullopt;
    QList<ColumnInfo> columns;
    for (const QStringList& r : *rows) columns.append({r.value(0), r.value(1), r.value(2)});
    return columns;
}

// The schema version, 0 when the database has none.
std::optional<int> schemaVersion(PostgresConnection& c, PgFailure* failure) {
    const auto present =
        c.column(QStringLiteral("SELECT to_regclass('kiv_schema') IS NOT NULL"), {}, failure);
    if (!present) return std::nullopt;
    if (present->value(0) != QLatin1StringView("t")) return 0;
    const auto version = c.column(QStringLiteral("SELECT max(version) FROM kiv_schema"), {}, failure);
    if (!version) return std::nullopt;
    return version->value(0).toInt();
}

// The user's columns of an existing table must be the schema's, in order (the names are case-sensitive
// on PostgreSQL, as the server quotes them).
bool sameColumns(const TableDef& t, const QList<ColumnInfo>& columns, const QString& database,
                 QString* error) {
    QStringList found;
    for (const ColumnInfo& c : columns)
        if (c.name != QLatin1StringView(kPostgresSequenceColumn) &&
            !t.hiddenColumns().contains(c.name.toUtf8()))
            found.append(c.name);
    if (found == t.columns) return true;
    *error =
        QStringLiteral("%1 is not a KivProject database: table %2 has the columns (%3), expected (%4)")
            .arg(database, t.name, found.join(QStringLiteral(", ")), t.columns.join(QStringLiteral(", ")));
    return false;
}

// A table that exists already gets text columns with the C collation and the insertion sequence.
bool upgradeTable(PostgresConnection& c, const TableDef& t, const QList<ColumnInfo>& columns,
                  QString* error) {
    bool hasSequence = false;
    QList<QByteArray> missingHidden = t.hiddenColumns();
    for (const ColumnInfo& col : columns) {
        if (col.name == QLatin1StringView(kPostgresSequenceColumn)) {
            hasSequence = true;
            continue;
        }
        if (missingHidden.removeAll(col.name.toUtf8()) > 0) continue;
        if (col.type == QLatin1StringView("text") && col.collation == QLatin1StringView("C")) continue;
        const QString sql =
            QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE text COLLATE \"C\" USING %2::text")
                .arg(quoted(t.name), quoted(col.name));
        if (auto f = c.run(sql))
            return fail(
                QStringLiteral("cannot make %1.%2 a text column with the C collation").arg(t.name, col.name),
                *f, error);
    }
    for (const QByteArray& hidden : missingHidden) {
        // Rows stored before the column have it empty (no author, no identity) or 0 (no order yet).
        const QString sql =
            QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoted(t.name), hiddenColumnSql(hidden));
        if (auto f = c.run(sql))
            return fail(
                QStringLiteral("cannot add the column %1 to %2").arg(QString::fromLatin1(hidden), t.name), *f,
                error);
    }
    if (hasSequence) return true;
    // Rows that are there already are numbered in the order the table holds them.
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 bigint GENERATED ALWAYS AS IDENTITY")
                            .arg(quoted(t.name), quoted(kPostgresSequenceColumn));
    if (auto f = c.run(sql))
        return fail(QStringLiteral("cannot add the insertion sequence to %1").arg(t.name), *f, error);
    return true;
}

// pg_trgm and its indexes, inside a savepoint so that a server without the extension (or a user
// who may not create it) leaves the rest of the schema work standing.
void addTrigramIndexes(PostgresConnection& c, QStringList* notes) {
    if (c.run(QStringLiteral("SAVEPOINT trigram"))) return;
    PgFailure f;
    auto skip = [&](const QString& why) {
        (void)c.run(QStringLiteral("ROLLBACK TO SAVEPOINT trigram"));
        notes->append(
            QStringLiteral(
                "no trigram indexes for the performer searches (%1); they still work, without an index")
                .arg(why));
    };
    const auto available = c.column(
        QStringLiteral("SELECT count(*) FROM pg_available_extensions WHERE name = 'pg_trgm'"), {}, &f);
    if (!available) return skip(f.message);
    if (available->value(0) == QLatin1StringView("0"))
        return skip(QStringLiteral("the server has no pg_trgm extension; it comes with postgresql-contrib"));
    if (auto failed = c.run(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm")))
        return skip(QStringLiteral("cannot create the extension pg_trgm: %1").arg(failed->message));
    // The operator class lives in the extension's schema, which need not be on the search path.
    const auto schema = c.column(
        QStringLiteral("SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace "
                       "WHERE e.extname = 'pg_trgm'"),
        {}, &f);
    if (!schema || schema->isEmpty())
        return skip(schema ? QStringLiteral("pg_trgm is not installed") : f.message);
    const QString opclass = QStringLiteral(" %1.gin_trgm_ops").arg(c.quoteIdentifier(schema->first()));
    for (const IndexDef& i : kTrigramIndexes)
        if (auto failed = c.run(createIndexSql(i, opclass)))
            return skip(
                QStringLiteral("cannot create %1: %2").arg(QLatin1StringView(i.name), failed->message));
    (void)c.run(QStringLiteral("RELEASE SAVEPOINT trigram"));
}

QString shownKey(const QString& value) {
    QString v = value;
    v.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return u'"' + v + u'"';
}

// The unique key indexes. Where rows stored earlier share a key, the index covers only the rows
// added from now on (kiv_seq above the highest so far), *notes names the shared keys, and the rows
// stay as they are; the server refuses every new duplicate in its write transaction. The next init
// after they differ makes the index whole.
bool addKeyIndexes(PostgresConnection& c, QStringList* notes, QString* error) {
    for (const KeyIndex& k : kKeyIndexes) {
        QStringList columns;
        for (const char* column : k.columns) columns.append(quoted(column));
        const QString list = columns.join(u',');
        PgFailure f;
        const auto duplicates =
            c.rows(QStringLiteral("SELECT %1, count(*) FROM %2 GROUP BY %1 HAVING count(*) > 1 ORDER BY %1")
                       .arg(list, quoted(k.table)),
                   {}, &f);
        if (!duplicates)
            return fail(QStringLiteral("cannot look for shared keys in %1").arg(QLatin1StringView(k.table)),
                        f, error);
        const auto partial = c.column(
            QStringLiteral("SELECT indpred IS NOT NULL FROM pg_index WHERE indexrelid = to_regclass($1)"),
            {quoted(k.name)}, &f);
        if (!partial)
            return fail(QStringLiteral("cannot read the index %1").arg(QLatin1StringView(k.name)), f, error);
        const bool exists = !partial->isEmpty();
        const bool whole = exists && partial->value(0) == QLatin1StringView("f");
        if (whole) continue;
        if (duplicates->isEmpty()) {
            if (exists)
                if (auto failed = c.run(QStringLiteral("DROP INDEX %1").arg(quoted(k.name))))
                    return fail(QStringLiteral("cannot replace the index %1").arg(QLatin1StringView(k.name)),
                                *failed, error);
            if (auto failed = c.run(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2(%3)")
                                        .arg(quoted(k.name), quoted(k.table), list)))
                return fail(QStringLiteral("cannot create the index %1").arg(QLatin1StringView(k.name)),
                            *failed, error);
            continue;
        }
        for (const QStringList& d : *duplicates) {
            QStringList shown;
            for (qsizetype i = 0; i + 1 < d.size(); ++i) shown.append(shownKey(d[i]));
            notes->append(
                QStringLiteral(
                    "%1 rows of %2 share the key %3 (%4); they are kept as they are, and the unique index "
                    "%5 covers the rows added from now on until kivserver init runs again after they differ")
                    .arg(d.last(), QLatin1StringView(k.table), columns.join(QStringLiteral(", ")),
                         shown.join(QStringLiteral(", ")), QLatin1StringView(k.name)));
        }
        if (exists) continue;
        const auto highest = c.column(QStringLiteral("SELECT coalesce(max(%1), 0) FROM %2")
                                          .arg(quoted(kPostgresSequenceColumn), quoted(k.table)),
                                      {}, &f);
        if (!highest) return fail(QStringLiteral("cannot read %1").arg(QLatin1StringView(k.table)), f, error);
        if (auto failed =
                c.run(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2(%3) WHERE %4 > %5")
                          .arg(quoted(k.name), quoted(k.table), list, quoted(kPostgresSequenceColumn),
                               QString::number(highest->value(0).toLongLong()))))
            return fail(QStringLiteral("cannot create the index %1").arg(QLatin1StringView(k.name)), *failed,
                        error);
    }
    return true;
}

// A schema written by a later kivserver is never touched or served by this one.
bool isNewerSchema(const QString& database, int version, QString* error) {
    if (version <= kPostgresSchemaVersion) return false;
    *error = QStringLiteral("%1 has schema version %2, newer than this kivserver's (%3)")
                 .arg(database)
                 .arg(version)
                 .arg(kPostgresSchemaVersion);
    return true;
}

bool migrateInTransaction(PostgresConnection& c, QString* error, QStringList* notes, bool rebuildMemberRows) {
    const QString database = c.info().describe();
    PgFailure f;
    if (auto failed =
            c.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(QLatin1StringView(kInitLock))))
        return fail(QStringLiteral("cannot lock %1 to set up its schema").arg(database), *failed, error);
    const auto encoding = c.column(QStringLiteral("SHOW server_encoding"), {}, &f);
    if (!encoding) return fail(QStringLiteral("cannot read the encoding of %1").arg(database), f, error);
    if (encoding->value(0) != QLatin1StringView("UTF8")) {
        *error = QStringLiteral("%1 uses the encoding %2; KivProject needs a UTF8 database")
                     .arg(database, encoding->value(0));
        return false;
    }
    const std::optional<int> version = schemaVersion(c, &f);
    if (!version) return fail(QStringLiteral("cannot read the schema version of %1").arg(database), f, error);
    if (isNewerSchema(database, *version, error)) return false;
    // Version 0 (nothing, or tables made by hand) to 1; 1 to 2: the author columns and the unique
    // keys; 2 to 3: the audit trail; 3 to 4: the identities; 4 to 5: the disabled flag of
    // Login (upgradeTable adds it, empty for every member); 5 to 6: Notice's order of storing
    // (upgradeTable adds it, then the numbers: NoticeOrder.h). Later versions migrate here, step by step.
    for (const TableDef* t : allTables()) {
        const auto columns = tableColumns(c, t->name, &f);
        if (!columns)
            return fail(QStringLiteral("cannot read the table %1 of %2").arg(t->name, database), f, error);
        if (columns->isEmpty()) {
            if (auto failed = c.run(createTableSql(*t)))
                return fail(QStringLiteral("cannot create the table %1").arg(t->name), *failed, error);
            continue;
        }
        if (!sameColumns(*t, *columns, database, error)) return false;
        if (!upgradeTable(c, *t, *columns, error)) return false;
    }
    // 3 to 4: the identities of the members and of each stored row's writer.
    const SchemaSteps steps{[&c](const QString& sql, QString* e) {
                                if (auto failed = c.run(sql)) {
                                    *e = failed->message;
                                    return false;
                                }
                                return true;
                            },
                            [&c](const QString& sql, QString* e) {
                                PgFailure failed;
                                auto values = c.column(sql, {}, &failed);
                                if (!values) *e = failed.message;
                                return values;
                            },
                            QString::fromLatin1(kPostgresRandomId), QStringLiteral("chr(31)")};
    QString why;
    if (!assignMemberIdentities(steps, &why) ||
        (*version < 4 && !assignWriterIdentities(steps, notes, &why)) ||
        !noteCollidingDisplayNames(steps, notes, &why)) {
        *error = QStringLiteral("cannot give %1's members and rows their identities: %2").arg(database, why);
        return false;
    }
    for (const IndexDef& i : kIndexes)
        if (auto failed = c.run(createIndexSql(i)))
            return fail(QStringLiteral("cannot create the index %1").arg(QLatin1StringView(i.name)), *failed,
                        error);
    if (!addKeyIndexes(c, notes, error)) return false;
    for (const QString& step : postgresNoticeOrderSchema())
        if (auto failed = c.run(step))
            return fail(QStringLiteral("cannot set up the order of the notices of %1").arg(database), *failed,
                        error);
    const auto audit = tableColumns(c, auditTable().name, &f);
    if (!audit) return fail(QStringLiteral("cannot read the table kiv_audit of %1").arg(database), f, error);
    if (audit->isEmpty())
        if (auto failed = c.run(createTableSql(auditTable())))
            return fail(QStringLiteral("cannot create the audit table"), *failed, error);
    addTrigramIndexes(c, notes);
    // The member row table is built when it is not current or asked for, never just because init runs:
    // building it looks for every member's name in every row.
    const std::optional<bool> current = postgresMemberRowsCurrent(c, &f);
    if (!current)
        return fail(QStringLiteral("cannot read the member row table of %1").arg(database), f, error);
    QStringList memberRowSteps = postgresMemberRowSchema();
    if (!*current || rebuildMemberRows) memberRowSteps += postgresMemberRowRebuild();
    for (const QString& step : memberRowSteps)
        if (auto failed = c.run(step))
            return fail(QStringLiteral("cannot set up the member row table of %1").arg(database), *failed,
                        error);
    for (const char* step :
         {"CREATE TABLE IF NOT EXISTS kiv_schema(version integer NOT NULL)", "DELETE FROM kiv_schema"})
        if (auto failed = c.run(QString::fromLatin1(step)))
            return fail(QStringLiteral("cannot record the schema version"), *failed, error);
    if (auto failed = c.run(QStringLiteral("INSERT INTO kiv_schema(version) VALUES($1)"),
                            {QString::number(kPostgresSchemaVersion)}))
        return fail(QStringLiteral("cannot record the schema version"), *failed, error);
    return true;
}

}  // namespace

std::unique_ptr<PostgresConnection> connectCreatingDatabase(const PostgresConnInfo& info, QString* error) {
    std::unique_ptr<PostgresConnection> target = PostgresConnection::open(info, error);
    if (target) return target;
    // The connection failure in *error says why; only a database that is not there is ours to mend.
    QString ignored;
    std::unique_ptr<PostgresConnection> maintenance =
        PostgresConnection::open(info.withDatabase(QStringLiteral("postgres")), &ignored);
    if (!maintenance)
        maintenance = PostgresConnection::open(info.withDatabase(QStringLiteral("template1")), &ignored);
    if (!maintenance) return nullptr;
    PgFailure f;
    const auto exists = maintenance->column(
        QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = $1"), {info.database()}, &f);
    if (!exists) return nullptr;
    // There now: another init has just created it (or it refuses us for another reason, which the
    // second attempt reports).
    if (exists->value(0) != QLatin1StringView("0")) return PostgresConnection::open(info, error);

    // template0 lets the new database have its own encoding and collation.
    const QString create =
        QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C'")
            .arg(maintenance->quoteIdentifier(info.database()));
    std::optional<PgFailure> failed = maintenance->run(create);
    // A cluster whose locale does not suit UTF-8 still allows the C character classes.
    if (failed && failed->sqlState == "22023")
        failed = maintenance->run(create + QStringLiteral(" LC_CTYPE 'C'"));
    // Another init has just created it: 42P04, or 23505 when both got as far as the catalogue.
    if (failed && failed->sqlState != "42P04" && failed->sqlState != "23505") {
        *error = failed->sqlState == "42501"
                     ? QStringLiteral(
                           "%1 does not exist and this user may not create databases; create it "
                           "(for example: createdb %2) and run kivserver init again")
                           .arg(info.describe(), info.database())
                     : QStringLiteral("cannot create %1: %2").arg(info.describe(), failed->message);
        return nullptr;
    }
    return PostgresConnection::open(info, error);
}

bool migrateSchema(PostgresConnection& c, QString* error, QStringList* notes, bool rebuildMemberRows) {
    if (auto failed = c.run(QStringLiteral("BEGIN")))
        return fail(QStringLiteral("cannot set up the schema of %1").arg(c.info().describe()), *failed,
                    error);
    if (!migrateInTransaction(c, error, notes, rebuildMemberRows)) {
        (void)c.run(QStringLiteral("ROLLBACK"));
        return false;
    }
    if (auto failed = c.run(QStringLiteral("COMMIT")))
        return fail(QStringLiteral("cannot set up the schema of %1").arg(c.info().describe()), *failed,
                    error);
    return true;
}

bool checkSchema(PostgresConnection& c, QString* error) {
    const QString database = c.info().describe();
    PgFailure f;
    const std::optional<int> version = schemaVersion(c, &f);
    if (!version) return fail(QStringLiteral("cannot read the schema version of %1").arg(database), f, error);
    if (*version == 0) {
        *error = QStringLiteral("%1 has no KivProject schema; create it with: kivserver init --db %2")
                     .arg(database, c.info().url());
        return false;
    }
    if (*version < kPostgresSchemaVersion) {
        *error = QStringLiteral("%1 has schema version %2; bring it up to date with: kivserver init --db %3")
                     .arg(database)
                     .arg(*version)
                     .arg(c.info().url());
        return false;
    }
    if (isNewerSchema(database, *version, error)) return false;
    for (const TableDef* t : allTables()) {
        const auto columns = tableColumns(c, t->name, &f);
        if (!columns)
            return fail(QStringLiteral("cannot read the table %1 of %2").arg(t->name, database), f, error);
        if (columns->isEmpty()) {
            *error = QStringLiteral("%1 has no table %2; bring it up to date with: kivserver init --db %3")
                         .arg(database, t->name, c.info().url());
            return false;
        }
        if (!sameColumns(*t, *columns, database, error)) return false;
    }
    return true;
}

}  // namespace kiv::server::storage
