/*
 * Prepares a database from the command line: makes the SQLite file when that is the kind asked
 * for, creates or updates the schema, and records the run in the audit trail. The order matters,
 * since the file's access is settled before the schema is written, and the audit entry goes
 * through a connection to the finished database. The look for notices dated ahead comes last and
 * cannot change the exit code.
 */
#include "AuditLog.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConsoleAudit.h"
#include "DatabaseUrl.h"
#include "FutureNotices.h"
#include "PrivateFile.h"

namespace kiv::server::admin {

namespace {

// Only --db is required; --group applies to SQLite files alone, which runInit checks once the URL
// is parsed.
CommandLine initCommandLine() {
    return CommandLine(
        QStringLiteral("init"), {},
        QStringLiteral("Creates the database and its schema (tables Login, Programe, Task, Notice and "
                       "their indexes), or brings an older schema up to date. Running it again "
                       "changes nothing."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database: a SQLite file path (created when missing), or a PostgreSQL URL "
                         "postgresql://user@host:port/dbname[?sslmode=...] (the database is created "
                         "when missing and the user may create databases; the password comes from "
                         "~/.pgpass); required")},
         {QStringLiteral("group"), QStringLiteral("NAME"),
          QStringLiteral("SQLite: a new database file belongs to this group and its members may read "
                         "it (mode 0640); without it the file is the owner's alone (mode 0600)")},
         {QStringLiteral("rebuild-member-rows"),
          {},
          QStringLiteral("build anew the member rows (which rows hold which member's display name, "
                         "as keys), also when they are current (init builds them by itself when they "
                         "are missing or may be stale, as after a VACUUM of a SQLite file)")}});
}

// The init in the audit trail, as the server console's.
bool recordInit(const storage::DatabaseUrl& url, bool rebuiltMemberRows, qsizetype notes, QString* error) {
    // Opens a connection of its own, which ends with this function.
    const std::unique_ptr<storage::Database> database = storage::openDatabase(url, error);
    // When the database did not open, connect is skipped and the reason openDatabase gave stays in
    // *error.
    const std::unique_ptr<storage::Storage> storage = database ? database->connect(error) : nullptr;
    if (!storage) return false;
    // Rebuilt rows and notes are mentioned only when there are any, so a plain run records just
    // the schema version, and one with two notes adds ", 2 notes".
    QString outcome = QStringLiteral("schema version %1").arg(storage::schemaVersion(url));
    if (rebuiltMemberRows) outcome += QStringLiteral(", member rows rebuilt");
    if (notes > 0) outcome += QStringLiteral(", %1 notes").arg(notes);
    service::AuditLog audit;
    // Table and key stay empty because an init concerns no single row.
    if (const auto failed = audit.recordAlone(
            *storage, consoleAuditEntry(QStringLiteral("init"), QString(), QString(), outcome))) {
        *error = failed->message;
        return false;
    }
    return true;
}

}  // namespace

int runInit(const QStringList& args) {
    const QString command = QStringLiteral("init");
    CommandLine parser = initCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const storage::DatabaseUrl& url = *databaseUrl;
    const std::optional<QString> group = parser.value(QStringLiteral("group"));
    // Refused instead of ignored, so nobody believes that a group was given access to a PostgreSQL
    // database.
    if (group && url.kind != storage::DatabaseUrl::Kind::SqliteFile)
        return usageError(command, QStringLiteral("--group is for a SQLite database file"));
    // Comes before initialiseDatabase, so that SQLite finds a file whose owner, group and mode are
    // already set. A PostgreSQL URL has no file to prepare.
    if (url.kind == storage::DatabaseUrl::Kind::SqliteFile && !createPrivateFile(url.path, group, &error))
        return failure(command, error);
    QStringList notes;
    const bool rebuildMemberRows = parser.isSet(QStringLiteral("rebuild-member-rows"));
    // Prints each step as it is reported, so a long update of the schema shows that it is moving.
    const auto progress = [](const QString& step) { printOut(QStringLiteral("%1...\n").arg(step)); };
    if (!storage::initialiseDatabase(url, &error, &notes, rebuildMemberRows, progress))
        return failure(command, error);
    for (const QString& note : notes) printOut(QStringLiteral("note: %1\n").arg(note));
    // A failure here leaves the finished schema in place but still ends the command with an error,
    // and the message says both.
    if (!recordInit(url, rebuildMemberRows, notes.size(), &error))
        return failure(
            command,
            QStringLiteral("the schema is ready, but the audit trail cannot record it: %1").arg(error));
    reportFutureNotices(url);
    // Shows the database as it was typed. The value can be dereferenced because requiredDatabase
    // has already ended a run without one.
    printOut(QStringLiteral("database %1 is ready (schema version %2)\n")
                 .arg(*parser.value(QStringLiteral("db")))
                 .arg(storage::schemaVersion(url)));
    return kExitOk;
}

}  // namespace kiv::server::admin
