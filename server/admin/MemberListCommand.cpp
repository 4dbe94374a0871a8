/*
 * Prints the members as a table of tab-separated columns under a heading line. The rows come from
 * listMembers(), while the privileged column is worked out here, by testing each login name
 * against the list given on the command line or else the built-in defaults. It therefore tells
 * what a server run with the same list would decide, not something read from the database.
 */
#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"
#include "Session.h"

namespace kiv::server::admin {

namespace {

CommandLine memberListCommandLine() {
    return CommandLine(
        QStringLiteral("member list"), QString(),
        QStringLiteral(
            "Lists the members by login name, one a line: login name, display name, whether the member is "
            "privileged (as the server would take the privileged login names given here) and whether they "
            "are disabled (member disable), separated by tabs, after a heading line. Names are printed as "
            "stored; a tab or line break in one shows as \\t or \\n."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database: a SQLite file path or postgresql://user@host:port/dbname; required")},
         {QStringLiteral("privileged"), QStringLiteral("LIST"),
          QStringLiteral("the login names, comma-separated, that the server is run with as privileged "
                         "(default %1, the server's own default; empty: none)")
              .arg(rights::PrivilegedAccounts::defaults().join(u','))}});
}

// A name on one line of the list: tab, line break and backslash written out.
QString shown(QString text) {
    // The backslash has to go first: done later, it would double the backslashes that the other
    // replacements put in. A real tab becomes \t and a typed backslash followed by t becomes \\t,
    // so the two stay distinguishable.
    return text.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"));
}

}  // namespace

int runMemberList(const QStringList& args) {
    const QString command = QStringLiteral("member list");
    CommandLine parser = memberListCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    QStringList privilegedNames = rights::PrivilegedAccounts::defaults();
    // A given list replaces the defaults and is not added to them, so an empty value leaves nobody
    // privileged.
    if (const auto list = parser.value(QStringLiteral("privileged"))) {
        privilegedNames.clear();
        // Blanks around a name and empty parts are dropped: "a, ,b" gives a and b.
        for (const QString& name : list->split(u','))
            if (!name.trimmed().isEmpty()) privilegedNames.append(name.trimmed());
    }
    const rights::PrivilegedAccounts privileged(privilegedNames);

    const ConnectedDatabase connected = connectDatabase(*databaseUrl, &error);
    if (!connected) return failure(command, error);
    storage::Storage& storage = *connected.storage;
    const std::optional<QList<MemberListing>> members = listMembers(storage, &error);
    if (!members) return failure(command, error);
    QString text = QStringLiteral("login\tdisplay name\tprivileged\tdisabled\n");
    // The four values go into one arg() call, which fills the places in a single pass, so a name
    // that contains %1 is printed as it is.
    for (const MemberListing& m : *members)
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(shown(m.login), shown(m.display),
                         privileged.contains(m.login) ? QStringLiteral("yes") : QStringLiteral("no"),
                         m.disabled ? QStringLiteral("yes") : QStringLiteral("no"));
    printOut(text);
    return kExitOk;
}

}  // namespace kiv::server::admin
