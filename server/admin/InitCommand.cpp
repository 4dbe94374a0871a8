#include "ArgParser.h"
#include "Commands.h"
#include "DatabaseUrl.h"

namespace kiv::server::admin {

namespace {

const char* const kInitHelp =
    "Usage: kivserver init --db URL\n"
    "\n"
    "Creates the database and its schema (tables Login, Programe, Task, Notice and their indexes),\n"
    "or brings an older schema up to date. Running it again changes nothing.\n"
    "\n"
    "  --db URL   the database: a SQLite file path (created when missing), or a PostgreSQL URL\n"
    "             postgresql://user@host:port/dbname[?sslmode=...] (the database is created when\n"
    "             missing and the user may create databases; the password comes from ~/.pgpass)\n"
    "  --help     show this help\n";

}  // namespace

int runInit(const QStringList& args) {
    const QString command = QStringLiteral("init");
    ArgParser parser({QStringLiteral("db")});
    QString error;
    if (!parser.parse(args, &error)) return usageError(command, error);
    if (parser.helpWanted()) {
        printOut(QString::fromLatin1(kInitHelp));
        return kExitOk;
    }
    if (!parser.positional().isEmpty()) return usageError(command, QStringLiteral("unexpected argument \"%1\"").arg(parser.positional().first()));
    const std::optional<QString> db = parser.value(QStringLiteral("db"));
    if (!db) return usageError(command, QStringLiteral("--db is required"));
    const storage::DatabaseUrl url = storage::parseDatabaseUrl(*db);
    if (url.kind == storage::DatabaseUrl::Kind::Unsupported) return usageError(command, url.reason);
    QStringList notes;
    if (!storage::initialiseDatabase(url, &error, &notes)) return failure(command, error);
    for (const QString& note : notes) printOut(QStringLiteral("note: %1\n").arg(note));
    printOut(QStringLiteral("database %1 is ready (schema version %2)\n").arg(*db).arg(storage::schemaVersion(url)));
    return kExitOk;
}

}  // namespace kiv::server::admin
