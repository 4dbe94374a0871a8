/*
 * Holds the steps the commands share: reporting errors, reading arguments, connecting to a
 * database and printing. Errors go to standard error and results to standard output, so redirected
 * output stays free of messages. A helper that can end the command prints the reason itself and
 * hands back the exit code, which the caller only has to return.
 */
#include "Commands.h"

#include <cstdio>

#include "CommandLine.h"
#include "SqlText.h"

namespace kiv::server::admin {

int usageError(const QString& command, const QString& message) {
    // Both texts go into one arg() call, so a "%1" inside the message, perhaps from user input, is
    // not taken for a placeholder.
    const QString line = QStringLiteral("kivserver %1: %2 (see kivserver %1 --help)\n").arg(command, message);
    std::fputs(line.toUtf8().constData(), stderr);
    return kExitUsage;
}

int failure(const QString& command, const QString& message) {
    const QString line = QStringLiteral("kivserver %1: %2\n").arg(command, message);
    std::fputs(line.toUtf8().constData(), stderr);
    return kExitFailed;
}

std::optional<int> answerHelpOrVersion(const CommandLine& parser) {
    if (parser.helpWanted()) {
        printOut(parser.helpText());
        return kExitOk;
    }
    if (parser.versionWanted()) {
        printOut(versionLine());
        return kExitOk;
    }
    return std::nullopt;
}

std::optional<int> parseCommandLine(CommandLine& parser, const QStringList& args, const QString& command,
                                    bool positionalAllowed) {
    QString error;
    if (!parser.parse(args, &error)) return usageError(command, error);
    // Help is answered before stray arguments are rejected and before a command asks for --db, so
    // "audit --help" works without a database.
    if (const std::optional<int> done = answerHelpOrVersion(parser)) return done;
    if (!positionalAllowed && !parser.positional().isEmpty())
        return usageError(command,
                          QStringLiteral("unexpected argument \"%1\"").arg(parser.positional().first()));
    return std::nullopt;
}

// On success *exitCode is left as it was, so it means something only when the result is empty.
std::optional<storage::DatabaseUrl> requiredDatabase(const CommandLine& parser, const QString& command,
                                                     int* exitCode) {
    const std::optional<QString> db = parser.value(QStringLiteral("db"));
    if (!db) {
        *exitCode = usageError(command, QStringLiteral("--db is required"));
        return std::nullopt;
    }
    storage::DatabaseUrl url = storage::parseDatabaseUrl(*db);
    if (url.kind == storage::DatabaseUrl::Kind::Unsupported) {
        *exitCode = usageError(command, url.reason);
        return std::nullopt;
    }
    return url;
}

std::optional<QString> onePositional(const CommandLine& parser, const QString& command, const QString& name,
                                     int* exitCode) {
    const QStringList given = parser.positional();
    if (given.size() == 1) return given.first();
    *exitCode =
        usageError(command, QStringLiteral("expected %1, got %2 arguments").arg(name).arg(given.size()));
    return std::nullopt;
}

ConnectedDatabase connectDatabase(const storage::DatabaseUrl& url, QString* error) {
    ConnectedDatabase connected;
    connected.database = storage::openDatabase(url, error);
    // If connecting fails, the database is set but the storage is null, and the result still tests
    // false because its operator bool looks at the storage alone.
    if (connected.database) connected.storage = connected.database->connect(error);
    return connected;
}

void printOut(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString trimmedLikeClient(const QString& text) { return protocol::trimmedText(text); }

}  // namespace kiv::server::admin
