#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"

namespace kiv::server::admin {

namespace {

CommandLine initCommandLine() {
    return CommandLine(QStringLiteral("init"), {},
                       QStringLiteral("Creates the database and its schema (tables Login, Programe, Task, Notice and "
                                      "their indexes), or brings an older schema up to date. Running it again "
                                      "changes nothing."),
                       {{QStringLiteral("db"), QStringLiteral("URL"),
                         QStringLiteral("the database: a SQLite file path (created when missing), or a PostgreSQL URL "
                                        "postgresql://user@host:port/dbname[?sslmode=...] (the database is created "
                                        "when missing and the user may create databases; the password comes from "
                                        "~/.pgpass); required")}});
}

}  // namespace

int runInit(const QStringList& args) {
    const QString command = QStringLiteral("init");
    CommandLine parser = initCommandLine();
    QString error;
    if (!parser.parse(args, &error)) return usageError(command, error);
    if (const std::optional<int> done = answerHelpOrVersion(parser)) return *done;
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
