// kivserver: the application server of KivProject and its administration commands.

#include <sodium.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "CommandLine.h"
#include "Commands.h"
#include "FutureNotices.h"

namespace {

using namespace kiv::server::admin;

// One command or subcommand: its words ("member add"), what it does in a line, and how it runs. The
// general help, the dispatch and the tests' check of every command's --help come from this one table.
struct Command {
    // One word, or two joined by a single space: dispatch and runGroup find a group by its first
    // word plus that space, so "member add" belongs to the group "member".
    const char* name;
    const char* summary;
    // Gets only what follows the command's own words; its result is passed up through dispatch and
    // becomes the exit status of the process.
    int (*run)(const QStringList& args);
};

// Groups have no row of their own: sharing a first word is what makes one. The help keeps the
// order of the rows, and dispatch takes the first row that matches.
const Command kCommands[] = {
    {"init", "create or migrate the database schema", runInit},
    {"audit", "print the audit trail of writes and refusals", runAudit},
    {"backup", "write a consistent copy of a SQLite database, also while it is served", runBackup},
    {"migrate", "move a SQLite database, audit trail included, to an empty PostgreSQL one", runMigrate},
    {"status", "ask a running server whether it can serve (for health checks)", runStatus},
    {"member add", "add a member (password read from standard input)", runMemberAdd},
    {"member rename", "change a member's login name (also to a privileged one)", runMemberRename},
    {"member passwd", "set a member's password (read from standard input)", runMemberPasswd},
    {"member disable", "stop a member from logging in and end their sessions", runMemberDisable},
    {"member enable", "let a disabled member log in again", runMemberEnable},
    {"member list", "list the members: login, display name, privileged, disabled", runMemberList},
    {"member release-name", "free a display name that rows of no member carry", runMemberReleaseName},
    {"serve", "serve a database to the clients", runServe},
    {"demo", "create a sample department database and serve it", runDemo},
    {"notice prune-future", "remove the stored notices dated more than a day ahead", runNoticePruneFuture},
};

// With an empty group, lists every command under its full name; otherwise only that group's
// subcommands, with the first word cut off.
QString commandList(const QString& group) {
    QString text;
    for (const Command& c : kCommands) {
        QString name = QString::fromLatin1(c.name);
        if (!group.isEmpty()) {
            // The space keeps a group from matching a longer word that merely begins with it.
            if (!name.startsWith(group + u' ')) continue;
            name = name.mid(group.size() + 1);
        }
        // The widths fit the longest names now in the table: "member release-name" has 19
        // characters, "release-name" alone 12. A longer name is not cut but pushes its summary out
        // of the column, so widen these along with the table.
        text += QStringLiteral("  %1 %2\n")
                    .arg(name.leftJustified(group.isEmpty() ? 20 : 13), QString::fromLatin1(c.summary));
    }
    return text;
}

QString generalHelp() {
    return QStringLiteral(
               "Usage: kivserver COMMAND [OPTIONS]\n"
               "\n"
               "The application server of KivProject (server class TKivServerDataBase).\n"
               "\n"
               "Commands:\n") +
           commandList({}) +
           QStringLiteral(
               "\n"
               "Options:\n"
               "  --help               show this help\n"
               "  --version            show the version\n"
               "\n"
               "Run kivserver COMMAND --help for the options of a command.\n");
}

bool isHelp(const QString& word) {
    return word == QLatin1StringView("--help") || word == QLatin1StringView("-h") ||
           word == QLatin1StringView("help");
}

// A command of two words ("member add") whose first word alone was given, with what followed it.
int runGroup(const QString& group, const QStringList& rest) {
    // Fills up as the loop looks for a match, so the usage error below can name every subcommand
    // of the group.
    QStringList names;
    for (const Command& c : kCommands) {
        const QString name = QString::fromLatin1(c.name);
        if (!name.startsWith(group + u' ')) continue;
        names.append(name.mid(group.size() + 1));
        // For "member add X", rest is "add X" here and the command receives just "X".
        if (!rest.isEmpty() && rest.first() == names.last()) return c.run(rest.mid(1));
    }
    // Tested after the table, so a subcommand that was itself called "help" would take precedence.
    if (!rest.isEmpty() && isHelp(rest.first())) {
        printOut(QStringLiteral("Usage: kivserver %1 SUBCOMMAND [OPTIONS]\n\nSubcommands:\n%2\n"
                                "Run kivserver %1 SUBCOMMAND --help for the options of one.\n")
                     .arg(group, commandList(group)));
        return kExitOk;
    }
    // Reached both when no subcommand was given and when the word given is not one of the group's.
    return usageError(group,
                      QStringLiteral("expected the subcommand %1").arg(names.join(QStringLiteral(", "))));
}

int dispatch(const QStringList& args) {
    if (args.isEmpty()) {
        std::fputs("kivserver: a command is required (see kivserver --help)\n", stderr);
        return kExitUsage;
    }
    const QString& command = args.first();
    const QStringList rest = args.mid(1);
    if (isHelp(command)) {
        printOut(generalHelp());
        return kExitOk;
    }
    if (command == QLatin1StringView("--version")) {
        printOut(versionLine());
        return kExitOk;
    }
    for (const Command& c : kCommands) {
        const QString name = QString::fromLatin1(c.name);
        // An exact name wins over a group within a row. For "member", the first "member ..." row
        // hands over to runGroup, which searches the whole table again by itself.
        if (name == command) return c.run(rest);
        if (name.startsWith(command + u' ')) return runGroup(command, rest);
    }
    // The temporary UTF-8 bytes live until the end of this full statement, so the pointer stays
    // valid throughout fputs.
    std::fputs(QStringLiteral("kivserver: unknown command \"%1\" (see kivserver --help)\n")
                   .arg(command)
                   .toUtf8()
                   .constData(),
               stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It runs before any command can use libsodium.
    if (sodium_init() < 0) {
        std::fputs("kivserver: libsodium cannot be initialised\n", stderr);
        return kiv::server::admin::kExitFailed;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    // An exception that leaves a command ends as one line on standard error and a failure status,
    // instead of terminating the process abruptly.
    try {
        return dispatch(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivserver: %s\n", e.what());
        return kiv::server::admin::kExitFailed;
    }
}
