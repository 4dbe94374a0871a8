/*
 * Gives a member a new password read from standard input. The arguments and the hash cost are
 * checked first, then the password is read, and only then is the database connected and
 * setMemberPassword() called with a hasher of the chosen cost. A failure in an earlier step thus
 * ends the command with the stored password untouched.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"
#include "MemberPassword.h"

namespace kiv::server::admin {

namespace {

CommandLine memberPasswdCommandLine() {
    return CommandLine(
        QStringLiteral("member passwd"), QStringLiteral("LOGIN"),
        QStringLiteral(
            "Sets a member's password, for one who forgot theirs. The new password is read from standard "
            "input (one line), never from the command line, trimmed of leading and trailing blanks as the "
            "client trims what members type, and stored as an Argon2id hash. The old password no longer "
            "logs in, and the member's open sessions on a running server end within two seconds (at the "
            "server's next look at the member's row). Recorded in the audit trail."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database: a SQLite file path or postgresql://user@host:port/dbname; required")},
         hashMemoryOption()});
}

}  // namespace

int runMemberPasswd(const QStringList& args) {
    const QString command = QStringLiteral("member passwd");
    CommandLine parser = memberPasswdCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const std::optional<QString> loginGiven =
        onePositional(parser, command, QStringLiteral("LOGIN"), &exitCode);
    if (!loginGiven) return exitCode;
    const QString& login = *loginGiven;
    // Checked before the password is asked for, so a bad number is reported before anyone has
    // typed a password.
    const std::optional<rights::PasswordHasher::Cost> cost = hashCost(parser, command, &exitCode);
    if (!cost) return exitCode;
    // Read before connecting, so no database connection is held open while someone types. The
    // login is used for the prompt only and has not been looked up yet: an unknown one shows up as
    // NoSuchMember below, after the typing.
    const std::optional<QString> password = readMemberPassword(login, &error);
    if (!password) return failure(command, error);

    const ConnectedDatabase connected = connectDatabase(*databaseUrl, &error);
    if (!connected) return failure(command, error);
    storage::Storage& storage = *connected.storage;
    rights::PasswordHasher hasher(*cost);
    switch (setMemberPassword(storage, hasher, login, *password, &error)) {
        case MemberChangeResult::Changed:
            printOut(QStringLiteral("set a new password for member %1\n").arg(login));
            return kExitOk;
        case MemberChangeResult::NoSuchMember:
            return failure(command, QStringLiteral("no member has the login name \"%1\"").arg(login));
        // Falls through to the failure() after the switch, where `error` holds the reason from
        // setMemberPassword().
        case MemberChangeResult::Failed:
            break;
    }
    return failure(command, error);
}

}  // namespace kiv::server::admin
