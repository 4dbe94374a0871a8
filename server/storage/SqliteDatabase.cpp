#include "SqliteDatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "IdentityMigration.h"
#include "NoticeOrder.h"
#include "Schema.h"
#include "SqliteMemberRows.h"
#include "SqliteStorage.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

// Indexes for the statements the client sends: project numbers (also the LIKE prefix count of a
// day's numbers), creation and completion times, the task's project number, the notice time, and
// the member look-up at login. Login names are unique: a member's own row must be one row.
const char* const kIndexes[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS Login_UseName ON Login(UseName)",
    "CREATE INDEX IF NOT EXISTS Programe_ProId ON Programe(ProId)",
    "CREATE INDEX IF NOT EXISTS Programe_ProCreateTime ON Programe(ProCreateTime)",
    "CREATE INDEX IF NOT EXISTS Programe_ProCompleteTime ON Programe(ProCompleteTime)",
    "CREATE INDEX IF NOT EXISTS Programe_ProDemander ON Programe(ProDemander)",
    "CREATE INDEX IF NOT EXISTS Task_TaskId ON Task(TaskId)",
    "CREATE INDEX IF NOT EXISTS Task_TaskCompleteTime ON Task(TaskCompleteTime)",
    "CREATE INDEX IF NOT EXISTS Task_TaskDemander ON Task(TaskDemander)",
    "CREATE INDEX IF NOT EXISTS Notice_CreateTime ON Notice(CreateTime)",
};

// The keys that name one row: a project number, a task's project number, text and dispatcher
// (addKeyIndexes).
struct KeyIndex {
    const char* name;
    const char* table;
    const char* columns;
};
const KeyIndex kKeyIndexes[] = {
    {"Programe_ProId_key", "Programe", "ProId"},
    {"Task_key", "Task", "TaskId, TaskContent, TaskDemander"},
};

class Connection {
public:
    ~Connection() { sqlite3_close(mDb); }
    bool open(const QString& path, int flags, QString* error) {
        SqliteStorage::configureLibrary();
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &mDb, flags, nullptr);
        if (rc != SQLITE_OK) return fail(QStringLiteral("cannot open SQLite database %1").arg(path), error);
        sqlite3_busy_timeout(mDb, SqliteStorage::kBusyTimeoutMs);
        return true;
    }
    bool exec(const QString& sql, QString* error) {
        char* message = nullptr;
        if (sqlite3_exec(mDb, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(mDb));
        sqlite3_free(message);
        return false;
    }
    // The first column of every row of a query without parameters.
    std::optional<QStringList> column(const QString& sql, QString* error) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(mDb, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(mDb));
            return std::nullopt;
        }
        QStringList values;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            *error = QString::fromUtf8(sqlite3_errmsg(mDb));
            return std::nullopt;
        }
        return values;
    }
    bool fail(const QString& what, QString* error) {
        *error = QStringLiteral("%1: %2").arg(what,
                                              QString::fromUtf8(mDb ? sqlite3_errmsg(mDb) : "out of memory"));
        return false;
    }

private:
    sqlite3* mDb = nullptr;
};

QString hiddenColumnSql(const QByteArray& name) {
    if (name == kNoticeOrderColumn)
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(name),
                                           QLatin1StringView(kSqliteNoticeOrderType));
    return QStringLiteral("%1 TEXT NOT NULL DEFAULT ''").arg(QString::fromLatin1(name));
}

QString createTableSql(const TableDef& t) {
    QStringList columns;
    for (const QString& c : t.columns) columns.append(QStringLiteral("%1 TEXT NOT NULL").arg(c));
    for (const QByteArray& hidden : t.hiddenColumns()) columns.append(hiddenColumnSql(hidden));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1(%2)")
        .arg(t.name, columns.join(QStringLiteral(", ")));
}

std::optional<int> schemaVersion(Connection& c, QString* error) {
    const auto v = c.column(QStringLiteral("PRAGMA user_version"), error);
    if (!v || v->isEmpty()) return std::nullopt;
    return v->first().toInt();
}

// The columns of a table, in order; empty when there is no such table.
std::optional<QStringList> tableColumns(Connection& c, const TableDef& t, QString* error) {
    return c.column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(t.name), error);
}

// The columns a table of this schema has: its own, then the hidden ones.
QStringList expectedColumns(const TableDef& t) {
    QStringList expected = t.columns;
    for (const QByteArray& hidden : t.hiddenColumns()) expected.append(QString::fromLatin1(hidden));
    return expected;
}

// How many of the hidden columns the table has, in order after its own; -1 when its columns are not
// the table's own followed by the first so many hidden ones.
int hiddenColumnsPresent(const TableDef& t, const QStringList& columns) {
    const QStringList expected = expectedColumns(t);
    if (columns.size() < t.columns.size() || columns.size() > expected.size()) return -1;
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].compare(expected[i], Qt::CaseInsensitive) != 0) return -1;
    return int(columns.size() - t.columns.size());
}

// A table that exists must have the columns of the schema, in order, and the hidden columns after
// them; while initialising (`allowMissing`), a table may also be missing or lack hidden columns.
bool checkTables(Connection& c, const QString& path, bool allowMissing, QString* error) {
    for (const TableDef* t : allTables()) {
        const auto columns = tableColumns(c, *t, error);
        if (!columns) return false;
        if (columns->isEmpty() && allowMissing) continue;
        const int hidden = hiddenColumnsPresent(*t, *columns);
        const bool same = hidden >= 0 && (allowMissing || hidden == t->hiddenColumns().size());
        if (!same) {
            *error = QStringLiteral(
                         "%1 is not a KivProject database: table %2 has the columns (%3), expected (%4)")
                         .arg(path, t->name, columns->join(QStringLiteral(", ")),
                              expectedColumns(*t).join(QStringLiteral(", ")));
            return false;
        }
    }
    return true;
}

// Tables of schema version 1 get the author column, those of version 3 the identity columns, Login of
// version 4 the disabled flag; rows
// stored before a column have it empty.
bool addHiddenColumns(Connection& c, QString* error) {
    for (const TableDef* t : allTables()) {
        const auto columns = tableColumns(c, *t, error);
        if (!columns) return false;
        const QList<QByteArray> hidden = t->hiddenColumns();
        for (int i = std::max(0, hiddenColumnsPresent(*t, *columns)); i < hidden.size(); ++i)
            if (!c.exec(
                    QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(t->name, hiddenColumnSql(hidden[i])),
                    error))
                return false;
    }
    return true;
}

// A key value as a note shows it: quoted, a line break as \n.
QString shownKey(const QString& value) {
    QString v = value;
    v.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return u'"' + v + u'"';
}

// The unique key indexes. Where rows stored earlier share a key, that index is left out and *notes
// names them; the rows stay as they are (the server still refuses every new duplicate, in its write
// transaction), and the next init makes the index once they differ.
bool addKeyIndexes(Connection& c, QStringList* notes, QString* error) {
    for (const KeyIndex& k : kKeyIndexes) {
        const auto present =
            c.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name='%1'")
                         .arg(QLatin1StringView(k.name)),
                     error);
        if (!present) return false;
        if (!present->isEmpty()) continue;
        const QString columns = QLatin1StringView(k.columns);
        const QString keyText =
            QStringLiteral("%1 || char(31) || count(*)")
                .arg(QString(columns).replace(QStringLiteral(", "), QStringLiteral(" || char(31) || ")));
        const auto duplicates =
            c.column(QStringLiteral("SELECT %1 FROM %2 GROUP BY %3 HAVING count(*) > 1 ORDER BY %3")
                         .arg(keyText, QLatin1StringView(k.table), columns),
                     error);
        if (!duplicates) return false;
        if (duplicates->isEmpty()) {
            if (!c.exec(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2(%3)")
                            .arg(QLatin1StringView(k.name), QLatin1StringView(k.table), columns),
                        error))
                return false;
            continue;
        }
        for (const QString& d : *duplicates) {
            QStringList parts = d.split(QChar(31));
            const QString count = parts.takeLast();
            QStringList shown;
            for (const QString& p : parts) shown.append(shownKey(p));
            notes->append(
                QStringLiteral(
                    "%1 rows of %2 share the key %3 (%4); they are kept as they are, and %2 gets its "
                    "unique index %5 when kivserver init runs again after they differ")
                    .arg(count, QLatin1StringView(k.table), columns, shown.join(QStringLiteral(", ")),
                         QLatin1StringView(k.name)));
        }
    }
    return true;
}

// The member row table is built when it is missing, was built by another version, may be stale (the
// schema changed since, or a VACUUM renumbered rows) or `rebuild` asks; a current one is left as it
// is, since building it looks for every member's name in every row.
bool setUpMemberRows(Connection& c, bool rebuild, const InitProgress& progress, QString* why) {
    const auto hasState = c.column(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='kiv_member_rows_state'"), why);
    if (!hasState) return false;
    if (hasState->value(0) != QLatin1StringView("0")) {
        const auto version = c.column(QStringLiteral("SELECT version FROM kiv_member_rows_state"), why);
        if (!version) return false;
        rebuild = rebuild || version->value(0) != QString::number(kSqliteMemberRowVersion);
    } else {
        rebuild = true;  // a new file, or one set up before the table kept its record
    }
    if (rebuild)
        for (const QString& step : sqliteMemberRowDrop())
            if (!c.exec(step, why)) return false;
    for (const QString& step : sqliteMemberRowSchema())
        if (!c.exec(step, why)) return false;
    // The triggers created just now (one was missing) change the schema cookie, so the check fails then.
    const auto current = c.column(QString::fromLatin1(sqliteMemberRowsCurrent()), why);
    if (!current) return false;
    if (!rebuild && current->value(0) == QLatin1StringView("1")) return true;
    if (progress) {
        const auto projects = c.column(QStringLiteral("SELECT count(*) FROM Programe"), why);
        const auto tasks = projects ? c.column(QStringLiteral("SELECT count(*) FROM Task"), why) : projects;
        if (!projects || !tasks) return false;
        if (projects->value(0).toLongLong() + tasks->value(0).toLongLong() >= 100000)
            progress(QStringLiteral("filing each member's rows for the member lists (%1 projects, %2 tasks); "
                                    "this takes a while")
                         .arg(projects->value(0), tasks->value(0)));
    }
    for (const QString& step : sqliteMemberRowRebuild())
        if (!c.exec(step, why)) return false;
    return true;
}

}  // namespace

bool SqliteDatabase::initialise(const QString& path, QString* error, QStringList* notes,
                                bool rebuildMemberRows, const InitProgress& progress) {
    QStringList ignored;
    if (!notes) notes = &ignored;
    Connection c;
    if (!c.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return false;
    QString why;
    // WAL lets readers go on while one connection writes; the setting stays with the file.
    if (!c.exec(QStringLiteral("PRAGMA journal_mode=WAL"), &why)) {
        *error = QStringLiteral("cannot switch %1 to WAL mode: %2").arg(path, why);
        return false;
    }
    if (!c.exec(QStringLiteral("BEGIN IMMEDIATE"), &why)) {
        *error = QStringLiteral("cannot lock %1 to set up its schema: %2").arg(path, why);
        return false;
    }
    const auto version = schemaVersion(c, &why);
    bool ok = version.has_value();
    if (ok && *version > kSqliteSchemaVersion) {
        why = QStringLiteral("its schema version %1 is newer than this kivserver's (%2)")
                  .arg(*version)
                  .arg(kSqliteSchemaVersion);
        ok = false;
    }
    ok = ok && checkTables(c, path, true, &why);
    // Version 0 (a new file) to 1: the four tables and their indexes. 1 to 2: the author columns and
    // the unique keys of projects and tasks. 2 to 3: the audit trail; 3 to 4: the identities;
    // 4 to 5: Login's disabled flag (addHiddenColumns, empty for every member); 5 to 6: Notice's
    // order of storing (addHiddenColumns, then the numbers: NoticeOrder.h); 6 to 7: the member row
    // table of keys in place of the copies of the rows (setUpMemberRows). Later versions migrate
    // here, step by step.
    for (const TableDef* t : allTables()) ok = ok && c.exec(createTableSql(*t), &why);
    ok = ok && addHiddenColumns(c, &why);
    // 3 to 4: the identities of the members and of each stored row's writer.
    const SchemaSteps steps{[&c](const QString& sql, QString* e) { return c.exec(sql, e); },
                            [&c](const QString& sql, QString* e) { return c.column(sql, e); },
                            QString::fromLatin1(kSqliteRandomId), QStringLiteral("char(31)")};
    ok = ok && assignMemberIdentities(steps, &why);
    ok = ok && (*version >= 4 || assignWriterIdentities(steps, notes, &why));
    ok = ok && noteCollidingDisplayNames(steps, notes, &why);
    for (const char* index : kIndexes) ok = ok && c.exec(QString::fromLatin1(index), &why);
    ok = ok && addKeyIndexes(c, notes, &why);
    for (const QString& step : sqliteNoticeOrderSchema()) ok = ok && c.exec(step, &why);
    // The audit trail has no index of its own: every write adds an entry, and a page less to write at
    // each commit is worth more than a quick `kivserver audit --since` or hourly prune.
    ok = ok && c.exec(createTableSql(auditTable()), &why);
    // 6 to 7: the member row table's own version moved with it, so the copies, their encoding table
    // and their triggers are dropped and the table of keys built.
    ok = ok && setUpMemberRows(c, rebuildMemberRows, progress, &why);
    ok = ok && c.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSqliteSchemaVersion), &why);
    ok = ok && c.exec(QStringLiteral("COMMIT"), &why);
    if (!ok) {
        QString ignored;
        c.exec(QStringLiteral("ROLLBACK"), &ignored);
        *error =
            why.startsWith(path) ? why : QStringLiteral("cannot set up the schema of %1: %2").arg(path, why);
        return false;
    }
    return true;
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString& path, QString* error) {
    if (!QFileInfo::exists(path)) {
        *error =
            QStringLiteral("database %1 does not exist; create it with: kivserver init --db %1").arg(path);
        return nullptr;
    }
    Connection c;
    if (!c.open(path, SQLITE_OPEN_READWRITE, error)) return nullptr;
    QString why;
    const auto version = schemaVersion(c, &why);
    if (!version) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, why);
        return nullptr;
    }
    if (*version != kSqliteSchemaVersion) {
        *error =
            *version < kSqliteSchemaVersion
                ? QStringLiteral(
                      "database %1 has schema version %2; bring it up to date with: kivserver init --db %1")
                      .arg(path)
                      .arg(*version)
                : QStringLiteral("database %1 has schema version %2, newer than this kivserver's (%3)")
                      .arg(path)
                      .arg(*version)
                      .arg(kSqliteSchemaVersion);
        return nullptr;
    }
    if (!checkTables(c, path, false, error)) return nullptr;
    const auto memberRows =
        c.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name='kiv_member_rows_state'"), error);
    if (!memberRows) return nullptr;
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(path));
    // A file set up by an older kivserver reads its member lists by scanning until `init` runs again;
    // so does one whose table is stale (each read checks).
    database->mMemberRows = !memberRows->isEmpty();
    database->mWatch = SqliteChangeWatch::open(path, &database->mNoWatchReason);
    return database;
}

std::unique_ptr<Storage> SqliteDatabase::connect(QString* error) {
    return SqliteStorage::connect(mPath, mWriteLock, mUseGroupCommit ? &mGroupCommit : nullptr,
                                  mStatementTimeout, mMemberRows && mUseMemberRows, error, mWatch.get());
}

QString SqliteDatabase::describe() const { return QStringLiteral("SQLite database %1").arg(mPath); }

std::optional<QString> SqliteDatabase::unwritable() const {
    // SQLite writes the file and, beside it, the write-ahead log and its index.
    const QByteArray file = QFile::encodeName(mPath);
    if (::access(file.constData(), W_OK) != 0)
        return QStringLiteral("the database file %1 is not writable: %2")
            .arg(mPath, QString::fromLocal8Bit(std::strerror(errno)));
    const QString dir = QFileInfo(mPath).absolutePath();
    if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the folder %1 of the database is not writable: %2")
            .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

const ChangeWatch* SqliteDatabase::changeWatch(QString* why) const {
    if (!mWatch) *why = mNoWatchReason;
    return mWatch.get();
}

}  // namespace kiv::server::storage
