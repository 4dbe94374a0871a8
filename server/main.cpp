// kivserver: the application server of KivProject and its administration commands.

#include <sodium.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "CommandLine.h"
#include "Commands.h"

namespace {

const char* const kHelp =
    "Usage: kivserver COMMAND [OPTIONS]\n"
    "\n"
    "The application server of KivProject (server class TKivServerDataBase).\n"
    "\n"
    "Commands:\n"
    "  init         create or migrate the database schema\n"
    "  audit        print the audit trail of writes and refusals\n"
    "  member add   add a member (password read from standard input)\n"
    "  member rename  change a member's login name (also to a privileged one)\n"
    "  member release-name  free a display name that rows of no member carry\n"
    "  serve        serve a database to the clients\n"
    "  demo         create a sample department database and serve it\n"
    "\n"
    "Options:\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Run kivserver COMMAND --help for the options of a command.\n";

const char* const kMemberHelp =
    "Usage: kivserver member SUBCOMMAND [OPTIONS]\n"
    "\n"
    "Subcommands:\n"
    "  add          add a member (password read from standard input)\n"
    "  rename       change a member's login name (also to a privileged one)\n"
    "  release-name free a display name that rows of no member carry\n"
    "\n"
    "The options of each subcommand follow.\n";

int dispatch(const QStringList& args) {
    using namespace kiv::server::admin;
    if (args.isEmpty()) {
        std::fputs("kivserver: a command is required (see kivserver --help)\n", stderr);
        return kExitUsage;
    }
    const QString& command = args.first();
    const QStringList rest = args.mid(1);
    if (command == QLatin1StringView("--help") || command == QLatin1StringView("-h") ||
        command == QLatin1StringView("help")) {
        printOut(QString::fromLatin1(kHelp));
        return kExitOk;
    }
    if (command == QLatin1StringView("--version")) {
        printOut(versionLine());
        return kExitOk;
    }
    if (command == QLatin1StringView("init")) return runInit(rest);
    if (command == QLatin1StringView("audit")) return runAudit(rest);
    if (command == QLatin1StringView("serve")) return runServe(rest);
    if (command == QLatin1StringView("demo")) return runDemo(rest);
    if (command == QLatin1StringView("member")) {
        if (!rest.isEmpty() && rest.first() == QLatin1StringView("add")) return runMemberAdd(rest.mid(1));
        if (!rest.isEmpty() && rest.first() == QLatin1StringView("rename"))
            return runMemberRename(rest.mid(1));
        if (!rest.isEmpty() && rest.first() == QLatin1StringView("release-name"))
            return runMemberReleaseName(rest.mid(1));
        if (!rest.isEmpty() &&
            (rest.first() == QLatin1StringView("--help") || rest.first() == QLatin1StringView("-h"))) {
            printOut(QString::fromLatin1(kMemberHelp) + QStringLiteral("\n"));
            const int added = runMemberAdd({QStringLiteral("--help")});
            printOut(QStringLiteral("\n"));
            if (added != kExitOk) return added;
            printOut(QStringLiteral("\n"));
            const int renamed = runMemberRename({QStringLiteral("--help")});
            printOut(QStringLiteral("\n"));
            return renamed != kExitOk ? renamed : runMemberReleaseName({QStringLiteral("--help")});
        }
        return usageError(QStringLiteral("member"),
                          QStringLiteral("expected the subcommand add, rename or release-name"));
    }
    std::fputs(QStringLiteral("kivserver: unknown command \"%1\" (see kivserver --help)\n")
                   .arg(command)
                   .toUtf8()
                   .constData(),
               stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("kivserver: libsodium cannot be initialised\n", stderr);
        return kiv::server::admin::kExitFailed;
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    try {
        return dispatch(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivserver: %s\n", e.what());
        return kiv::server::admin::kExitFailed;
    }
}
