// kivserver backup: a consistent copy of a SQLite database, also while a server writes to it.
//
// SQLite's online backup copies every page inside one read transaction of the source, so the copy is
// the database as one moment left it, whatever the writers do meanwhile (WAL lets them go on). The copy
// goes into a new file of the owner's alone (0600: it holds the password hashes) beside the target,
// is checked and synced, and only then takes the target's name: an interrupted backup leaves no file
// that looks like a good one. PostgreSQL databases are backed up with pg_dump (docs/operations.md).

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"

namespace kiv::server::admin {

namespace {

CommandLine backupCommandLine() {
    return CommandLine(
        QStringLiteral("backup"), QStringLiteral("FILE"),
        QStringLiteral(
            "Writes a consistent copy of a SQLite database to FILE, also while a server is serving it. "
            "FILE must not exist yet; it is created readable by its owner alone (mode 0600). For a "
            "PostgreSQL database use pg_dump, as docs/operations.md shows."),
        {{QStringLiteral("db"), QStringLiteral("PATH"),
          QStringLiteral("the SQLite database file; required")}});
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString sqliteError(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

struct SqliteHandle {
    sqlite3* db = nullptr;
    ~SqliteHandle() { sqlite3_close_v2(db); }
};

// Opens `path` with the flags; the reason otherwise.
bool openSqlite(const QString& path, int flags, SqliteHandle* handle, QString* error) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &handle->db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(handle->db, 10000);
        return true;
    }
    *error = QStringLiteral("cannot open %1: %2")
                 .arg(path, handle->db ? sqliteError(handle->db) : QString::fromUtf8(sqlite3_errstr(rc)));
    return false;
}

// Copies every page of `source` into `target` in one step, so one read transaction of the source
// covers the whole copy.
bool copyPages(sqlite3* source, sqlite3* target, int* pages, QString* error) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) {
        *error = QStringLiteral("cannot start the copy: %1").arg(sqliteError(target));
        return false;
    }
    int rc = SQLITE_OK;
    do {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
    } while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK);
    *pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = QStringLiteral("the copy failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return false;
    }
    return true;
}

// "ok", or what SQLite's integrity check found first.
QString checkCopy(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &stmt, nullptr) != SQLITE_OK)
        return sqliteError(db);
    QString result = sqlite3_step(stmt) == SQLITE_ROW
                         ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))
                         : sqliteError(db);
    sqlite3_finalize(stmt);
    return result;
}

bool syncFile(const QString& path, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok) *error = QStringLiteral("cannot sync %1: %2").arg(path, systemError());
    if (fd >= 0) ::close(fd);
    return ok;
}

// Writes the copy under a name of its own beside `target`, then gives it the target's name.
bool backUp(const QString& sourcePath, const QString& target, int* pages, QString* error) {
    const QString partial = target + QStringLiteral(".partial");
    const QByteArray partialName = QFile::encodeName(partial);
    const int fd = ::open(partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(partial, systemError());
        return false;
    }
    const bool privateFile = ::fchmod(fd, 0600) == 0;  // whatever the umask took
    ::close(fd);
    bool ok = privateFile;
    if (!ok) *error = QStringLiteral("cannot make %1 private: %2").arg(partial, systemError());
    {
        SqliteHandle source, copy;
        ok = ok && openSqlite(sourcePath, SQLITE_OPEN_READONLY, &source, error) &&
             openSqlite(partial, SQLITE_OPEN_READWRITE, &copy, error) &&
             copyPages(source.db, copy.db, pages, error);
        if (ok) {
            // A copy of a WAL database is one too; as a file of its own it is simpler in rollback
            // mode, which needs no -wal and -shm beside it to be read or restored.
            sqlite3_exec(copy.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
            const QString check = checkCopy(copy.db);
            if (check != QLatin1StringView("ok")) {
                *error = QStringLiteral("the copy does not pass SQLite's integrity check: %1").arg(check);
                ok = false;
            }
        }
    }
    ok = ok && syncFile(partial, error);
    if (ok && ::link(partialName.constData(), QFile::encodeName(target).constData()) != 0) {
        // link() rather than rename(): a file that appeared under the target's name meanwhile stays.
        *error = QStringLiteral("cannot name the copy %1: %2").arg(target, systemError());
        ok = false;
    }
    ::unlink(partialName.constData());
    if (ok) {
        QString dirError;
        const QString dir = QFileInfo(target).absolutePath();
        if (!syncFile(dir, &dirError)) *error = dirError;  // the copy is whole; its name may not be durable
    }
    return ok;
}

}  // namespace

int runBackup(const QStringList& args) {
    const QString command = QStringLiteral("backup");
    CommandLine parser = backupCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> url = requiredDatabase(parser, command, &exitCode);
    if (!url) return exitCode;
    if (url->kind != storage::DatabaseUrl::Kind::SqliteFile)
        return usageError(command,
                          QStringLiteral("backup copies a SQLite file; back up PostgreSQL with pg_dump "
                                         "(umask 077; pg_dump -Fc -f FILE DBNAME)"));
    const QStringList files = parser.positional();
    if (files.size() != 1)
        return usageError(command, QStringLiteral("expected one FILE to write the copy to"));
    const QString& target = files.first();
    if (!QFileInfo::exists(url->path))
        return failure(command, QStringLiteral("there is no database file %1").arg(url->path));
    if (QFileInfo::exists(target))
        return failure(command,
                       QStringLiteral("%1 exists already; a backup never overwrites a file").arg(target));
    QString error;
    int pages = 0;
    if (!backUp(url->path, target, &pages, &error)) return failure(command, error);
    if (!error.isEmpty()) printOut(QStringLiteral("warning: %1\n").arg(error));
    printOut(QStringLiteral("copied %1 pages of %2 to %3 (mode 0600)\n").arg(pages).arg(url->path, target));
    return kExitOk;
}

}  // namespace kiv::server::admin
