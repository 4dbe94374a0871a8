/*
 * Changes the login name of an existing member from the command line. The arguments are checked
 * before the database is opened, then renameMember does the work in one update and its result is
 * turned into a message and an exit code. The two names are treated differently on purpose: the
 * new one is trimmed and must pass the login rules, while the current one is used exactly as
 * typed.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"

namespace kiv::server::admin {

namespace {

CommandLine memberRenameCommandLine() {
    return CommandLine(
        QStringLiteral("member rename"), QStringLiteral("LOGIN NEWLOGIN"),
        QStringLiteral(
            "Changes a member's login name; password and display name stay. Members rename themselves in "
            "the members window, but never to a privileged login name: a privileged member who renamed "
            "their own login takes their earlier privileged name back only here, on the server. The "
            "member's sessions on a running server end at their next call (within two seconds). The new "
            "name holds visible characters only."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral(
              "the database: a SQLite file path or postgresql://user@host:port/dbname; required")}});
}

}  // namespace

// Returns kExitOk only when a row was really renamed; a name that matches nobody is reported as a
// failure, so scripts can notice it.
int runMemberRename(const QStringList& args) {
    const QString command = QStringLiteral("member rename");
    CommandLine parser = memberRenameCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    // requiredDatabase has already chosen the exit code when it gives no database, so it is passed
    // on unchanged.
    if (!databaseUrl) return exitCode;
    const storage::DatabaseUrl& url = *databaseUrl;
    if (parser.positional().size() != 2)
        return usageError(
            command,
            QStringLiteral("expected LOGIN and NEWLOGIN, got %1 arguments").arg(parser.positional().size()));
    // The current name as stored, whatever it holds: this is how a name from before the rules is mended.
    const QString login = parser.positional()[0];
    // Trimmed before the check, so the name that is checked is the name that is stored. Blanks
    // typed around the current name, in contrast, are kept and take part in the match.
    const QString newLogin = trimmedLikeClient(parser.positional()[1]);
    if (const std::optional<QString> problem =
            commandLoginProblem(newLogin, QStringLiteral("the new login name")))
        return usageError(command, *problem);

    const std::unique_ptr<storage::Database> database = storage::openDatabase(url, &error);
    if (!database) return failure(command, error);
    // The connection is declared after its database and is therefore released first.
    const std::unique_ptr<storage::Storage> storage = database->connect(&error);
    if (!storage) return failure(command, error);
    // The update itself finds out whether the member exists and whether the new name is free, so
    // there is no separate lookup whose answer could be out of date by the time of the write.
    switch (renameMember(*storage, login, newLogin, &error)) {
        case RenameMemberResult::Renamed:
            printOut(QStringLiteral("renamed member %1 to %2\n").arg(login, newLogin));
            return kExitOk;
        case RenameMemberResult::NoSuchMember:
            return failure(command, QStringLiteral("no member has the login name \"%1\"").arg(login));
        // Names the new login, as that is the one in conflict, and replaces the database's
        // constraint message with a readable one.
        case RenameMemberResult::LoginTaken:
            return failure(
                command, QStringLiteral("a member with the login name \"%1\" already exists").arg(newLogin));
        // Only here is the storage's own message shown, through the return below.
        case RenameMemberResult::Failed:
            break;
    }
    return failure(command, error);
}

}  // namespace kiv::server::admin
