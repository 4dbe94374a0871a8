/*
 * Adds one member from the command line, with the password taken from standard input. Arguments
 * and hash cost are checked before the password is read, and the password before the database is
 * opened, so a mistyped command neither asks for a password nor reaches the database. The hashing,
 * the uniqueness checks and the audit entry are left to addMember, whose result is turned into a
 * message and an exit code here.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"
#include "MemberPassword.h"

namespace kiv::server::admin {

namespace {

CommandLine memberAddCommandLine() {
    return CommandLine(
        QStringLiteral("member add"), QStringLiteral("LOGIN DISPLAYNAME"),
        QStringLiteral(
            "Adds a member. The password is read from standard input (one line), never from the command "
            "line, and stored as an Argon2id hash. Login name, display name and password are trimmed of "
            "leading and trailing blanks, as the client trims what members type. A login name holds visible "
            "characters only (no control, formatting, zero-width or no-break characters). A display name "
            "that passes for another member's (compared trimmed, NFKC, case-folded) or that stored rows "
            "still carry is refused (see member release-name)."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database (initialised with kivserver init): a SQLite file path or "
                         "postgresql://user@host:port/dbname; required")},
         hashMemoryOption()});
}

}  // namespace

int runMemberAdd(const QStringList& args) {
    const QString command = QStringLiteral("member add");
    CommandLine parser = memberAddCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const storage::DatabaseUrl& url = *databaseUrl;
    // Exactly two are needed, so a display name with a blank must be quoted: LOGIN First Second
    // counts as 3 arguments and is refused.
    if (parser.positional().size() != 2)
        return usageError(command, QStringLiteral("expected LOGIN and DISPLAYNAME, got %1 arguments")
                                       .arg(parser.positional().size()));
    // Trimmed before the checks, so a name made of blanks alone counts as empty and is refused.
    const QString login = trimmedLikeClient(parser.positional()[0]);
    const QString display = trimmedLikeClient(parser.positional()[1]);
    if (const std::optional<QString> problem = commandLoginProblem(login, QStringLiteral("the login name")))
        return usageError(command, *problem);
    if (display.isEmpty()) return usageError(command, QStringLiteral("the display name is empty"));

    // On failure the exit code has been set by hashCost, as requiredDatabase does above, and is
    // only passed on.
    const std::optional<rights::PasswordHasher::Cost> cost = hashCost(parser, command, &exitCode);
    if (!cost) return exitCode;
    const std::optional<QString> password = readMemberPassword(login, &error);
    if (!password) return failure(command, error);

    const std::unique_ptr<storage::Database> database = storage::openDatabase(url, &error);
    if (!database) return failure(command, error);
    const std::unique_ptr<storage::Storage> storage = database->connect(&error);
    if (!storage) return failure(command, error);
    // The cost chosen on the command line applies to this member's hash.
    rights::PasswordHasher hasher(*cost);
    switch (addMember(*storage, hasher, login, *password, display, &error)) {
        case AddMemberResult::Added:
            printOut(QStringLiteral("added member %1 (%2)\n").arg(login, display));
            return kExitOk;
        // error holds the storage's own message in this case, so a plainer one naming the login is
        // printed instead.
        case AddMemberResult::LoginTaken:
            return failure(command,
                           QStringLiteral("a member with the login name \"%1\" already exists").arg(login));
        // Here error is the refusal from the display name check, which is already worded for the
        // reader.
        case AddMemberResult::NameTaken:
            return failure(command, error);
        // Leaves the switch for the common failure below. There is no default, so a compiler can
        // warn when a new result is not handled.
        case AddMemberResult::Failed:
            break;
    }
    return failure(command, error);
}

}  // namespace kiv::server::admin
