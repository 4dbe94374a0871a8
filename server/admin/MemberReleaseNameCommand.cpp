/*
 * Releases a reserved display name and reports what became of the rows that carry it. The work is
 * done by releaseName(); the command checks its arguments, connects, and prints the result in one
 * or two lines. Rows that were released and rows that stay with members are reported apart, since
 * one name can have both.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"

namespace kiv::server::admin {

namespace {

CommandLine memberReleaseNameCommandLine() {
    return CommandLine(
        QStringLiteral("member release-name"), QStringLiteral("NAME"),
        QStringLiteral(
            "Frees a display name that stored projects, tasks or notices carry but that belongs to no member "
            "now (rows stored before members had identities, whose writer init could not tell). Until then "
            "no member may take it, since the rules that name a person go by the display name for such "
            "rows; once released, any member may take the name, and with it the rights those rows give "
            "(to their creator or dispatcher) by display name. A name "
            "that a member carries now is not released; rows of a member who has another name now stay "
            "theirs, and the name stays kept for them. The release is recorded in the audit trail."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral(
              "the database: a SQLite file path or postgresql://user@host:port/dbname; required")}});
}

}  // namespace

int runMemberReleaseName(const QStringList& args) {
    const QString command = QStringLiteral("member release-name");
    CommandLine parser = memberReleaseNameCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command, true)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    // The argument is a display name, not a login name as in the other member commands that take
    // one, and it is passed on exactly as onePositional() returns it.
    const std::optional<QString> nameGiven =
        onePositional(parser, command, QStringLiteral("NAME"), &exitCode);
    if (!nameGiven) return exitCode;
    const QString& name = *nameGiven;
    const ConnectedDatabase connected = connectDatabase(*databaseUrl, &error);
    if (!connected) return failure(command, error);
    storage::Storage& storage = *connected.storage;
    const ReleaseNameResult result = releaseName(storage, name, &error);
    // The counts in `result` mean something only when `ok` is set; otherwise nothing changed and
    // `error` has the reason.
    if (!result.ok) return failure(command, error);
    printOut(QStringLiteral("released the display name %1: %2 stored rows go to whoever takes it\n")
                 .arg(name)
                 .arg(result.released));
    // Still a success: the release went through, but the name is not free for everyone while these
    // members' rows carry it. For the logins a and b the line names "a, b".
    if (!result.keptFor.isEmpty())
        printOut(QStringLiteral("rows of the members %1 carry it too; it stays kept for them\n")
                     .arg(result.keptFor.join(QStringLiteral(", "))));
    return kExitOk;
}

}  // namespace kiv::server::admin
