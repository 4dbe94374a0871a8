// member disable and member enable: one flag, set and cleared.

#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"

namespace kiv::server::admin {

namespace {

// Gives both commands one definition, so their options stay alike and only the name and the help
// text follow `disable`. runMemberSwitch() spells the same two names again for its messages, so a
// renamed command has to change in both places.
CommandLine memberSwitchCommandLine(bool disable) {
    const QString about =
        disable ? QStringLiteral(
                      "Disables a member, for one who left: they can no longer log in (their attempts are "
                      "refused as a wrong password is), their open sessions on a running server end within "
                      "two seconds (at the server's next look at the member's row), watch connections "
                      "included, and their display name is no longer among those offered as performers. "
                      "Their row and the projects, tasks and notices that name them stay as they are, and "
                      "their display name stays theirs. Recorded in the audit trail; member enable undoes "
                      "it.")
                : QStringLiteral(
                      "Enables a member disabled with member disable: they log in with the password they "
                      "had, and their display name is offered as a performer again. Recorded in the audit "
                      "trail.");
    return CommandLine(disable ? QStringLiteral("member disable") : QStringLiteral("member enable"),
                       QStringLiteral("LOGIN"), about,
                       {{QStringLiteral("db"), QStringLiteral("URL"),
                         QStringLiteral("the database: a SQLite file path or "
                                        "postgresql://user@host:port/dbname; required")}});
}

// Carries out both commands. The arguments are checked before connectDatabase(), so a missing
// login or database URL ends the command before any connection is tried.
int runMemberSwitch(const QStringList& args, bool disable) {
    const QString command = disable ? QStringLiteral("member disable") : QStringLiteral("member enable");
    CommandLine parser = memberSwitchCommandLine(disable);
    // A value means the command is over already and is its exit code; nullopt lets it go on.
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    QString error;
    // The helpers below get a pointer to this, and it is returned when they give nullopt; `error`
    // serves the later steps, which end in failure().
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const std::optional<QString> loginGiven =
        onePositional(parser, command, QStringLiteral("LOGIN"), &exitCode);
    if (!loginGiven) return exitCode;
    const QString& login = *loginGiven;
    const ConnectedDatabase connected = connectDatabase(*databaseUrl, &error);
    if (!connected) return failure(command, error);
    // Reached through `connected`, which has to stay in scope as long as this reference is used.
    storage::Storage& storage = *connected.storage;
    switch (setMemberDisabled(storage, login, disable, &error)) {
        case MemberChangeResult::Changed:
            printOut(QStringLiteral("%1 member %2\n").arg(disable ? "disabled" : "enabled", login));
            return kExitOk;
        case MemberChangeResult::NoSuchMember:
            return failure(command, QStringLiteral("no member has the login name \"%1\"").arg(login));
        // Leaves the switch for the failure() at the end, which passes on the reason from
        // setMemberDisabled(); the case above words its own message from the login.
        case MemberChangeResult::Failed:
            break;
    }
    return failure(command, error);
}

}  // namespace

int runMemberDisable(const QStringList& args) { return runMemberSwitch(args, true); }
int runMemberEnable(const QStringList& args) { return runMemberSwitch(args, false); }

}  // namespace kiv::server::admin
