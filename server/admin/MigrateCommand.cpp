/*
 * Moves the contents of a SQLite file into a PostgreSQL database in three steps: copy the rows,
 * build the member rows, record the move in the new audit trail. Each step needs the one before
 * it, and each can fail by itself, so the messages say how far the move got. The row counts from
 * the copy are used twice, for the console and for the audit entry.
 */
#include "AuditLog.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleAudit.h"
#include "DatabaseUrl.h"
#include "SqliteToPostgres.h"

namespace kiv::server::admin {

namespace {

CommandLine migrateCommandLine() {
    return CommandLine(
        QStringLiteral("migrate"), {},
        QStringLiteral(
            "Moves a SQLite database to PostgreSQL: every table with what the clients never see (the "
            "authors and identities of rows, the members' identities and disabled flags, and so the "
            "display names stored rows keep reserved) and the audit trail, each in the order its rows "
            "were stored, in one transaction. The PostgreSQL database must have been prepared with "
            "kivserver init and hold no rows yet; the SQLite file must be at this kivserver's schema "
            "(kivserver init brings it there). Stop the server on the file first: writes made during the "
            "copy are not moved. Afterwards the member rows are built as init builds them, and the move "
            "is recorded in the new database's audit trail."),
        {{QStringLiteral("from"), QStringLiteral("FILE"),
          QStringLiteral("the SQLite database file; required")},
         {QStringLiteral("to"), QStringLiteral("URL"),
          QStringLiteral("the PostgreSQL database, postgresql://user@host:port/dbname[?sslmode=...] (the "
                         "password comes from ~/.pgpass or PGPASSWORD); required")}});
}

}  // namespace

int runMigrate(const QStringList& args) {
    const QString command = QStringLiteral("migrate");
    CommandLine parser = migrateCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    const std::optional<QString> from = parser.value(QStringLiteral("from"));
    const std::optional<QString> to = parser.value(QStringLiteral("to"));
    // An option that is given but empty is treated like one left out.
    if (!from || from->isEmpty()) return usageError(command, QStringLiteral("--from FILE is required"));
    if (!to || to->isEmpty()) return usageError(command, QStringLiteral("--to URL is required"));
    QString error;
    // Both addresses are parsed and their kinds checked before the copy starts, so a mixed-up
    // --from and --to ends as a usage error with nothing written.
    const storage::DatabaseUrl source = storage::parseDatabaseUrl(*from);
    if (source.kind != storage::DatabaseUrl::Kind::SqliteFile)
        return usageError(command, QStringLiteral("--from is a SQLite database file"));
    const storage::DatabaseUrl target = storage::parseDatabaseUrl(*to);
    // Tested before the general check below because an unsupported URL brings its own, more exact
    // reason.
    if (target.kind == storage::DatabaseUrl::Kind::Unsupported) return usageError(command, target.reason);
    // `target.postgres` is dereferenced for the copy and the last message, so it has to be present
    // as well as the kind being right.
    if (target.kind != storage::DatabaseUrl::Kind::Postgres || !target.postgres)
        return usageError(command, QStringLiteral("--to is a postgresql:// URL"));

    const auto copied = storage::copySqliteToPostgres(source.path, *target.postgres, &error);
    if (!copied) return failure(command, error);
    QStringList counts;
    // Two tables a and b with 3 and 5 rows give "a 3, b 5" once joined.
    for (const auto& [table, rows] : *copied) counts.append(QStringLiteral("%1 %2").arg(table).arg(rows));
    printOut(QStringLiteral("copied %1\n").arg(counts.join(QStringLiteral(", "))));

    const auto progress = [](const QString& step) { printOut(QStringLiteral("%1...\n").arg(step)); };
    QStringList notes;
    // From here on the rows are in the target, so a failure must not read as if nothing had
    // happened: the message names the command that finishes the job.
    if (!storage::initialiseDatabase(target, &error, &notes, true, progress))
        return failure(command,
                       QStringLiteral("the rows are copied, but building the member rows failed (run "
                                      "kivserver init --rebuild-member-rows on it): %1")
                           .arg(error));
    for (const QString& note : notes) printOut(QStringLiteral("note: %1\n").arg(note));
    const std::unique_ptr<storage::Database> database = storage::openDatabase(target, &error);
    // Declared after `database`, so the connection is destroyed before the database object it came
    // from. If opening failed, no connection is tried and `error` keeps the reason.
    const std::unique_ptr<storage::Storage> storage = database ? database->connect(&error) : nullptr;
    service::AuditLog audit;
    std::optional<storage::StorageError> failed;
    if (storage)
        failed = audit.recordAlone(
            *storage,
            consoleAuditEntry(command, QString(), source.path,
                              QStringLiteral("moved here: %1").arg(counts.join(QStringLiteral(", ")))));
    // Two different failures meet here: without a connection `failed` is empty and the reason is
    // in `error`; when the entry was refused, the reason is in `failed`.
    if (!storage || failed)
        return failure(command,
                       QStringLiteral("the database is moved, but the audit trail cannot record it: %1")
                           .arg(failed ? failed->message : error));
    printOut(QStringLiteral("moved %1 to %2\n").arg(source.path, target.postgres->describe()));
    return kExitOk;
}

}  // namespace kiv::server::admin
