/*
 * Makes a database ready for the server to use. The command parses its arguments, settles which
 * database is meant, creates a missing SQLite file with restricted permissions, and then hands
 * over to storage::initialiseDatabase for the schema. The file step has to come before the schema
 * step, because SQLite would otherwise create the file itself with whatever mode the umask leaves.
 * A failure at any of these steps ends the command, so the notes and the schema version are
 * printed only after the whole sequence has succeeded.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "CommandLine.h"
#include "Commands.h"
#include "DatabaseUrl.h"

namespace kiv::server::admin {

namespace {

// runInit looks its values up by the option names given here, so a renamed option has to change in
// both places.
CommandLine initCommandLine() {
    return CommandLine(
        QStringLiteral("init"), {},
        QStringLiteral("Creates the database and its schema (tables Login, Programe, Task, Notice and "
                       "their indexes), or brings an older schema up to date. Running it again "
                       "changes nothing."),
        {{QStringLiteral("db"), QStringLiteral("URL"),
          QStringLiteral("the database: a SQLite file path (created when missing), or a PostgreSQL URL "
                         "postgresql://user@host:port/dbname[?sslmode=...] (the database is created "
                         "when missing and the user may create databases; the password comes from "
                         "~/.pgpass); required")},
         {QStringLiteral("group"), QStringLiteral("NAME"),
          QStringLiteral("SQLite: a new database file belongs to this group and its members may read "
                         "it (mode 0640); without it the file is the owner's alone (mode 0600)")},
         {QStringLiteral("rebuild-member-rows"),
          {},
          QStringLiteral("build anew the member rows (which rows hold which member's display name; on "
                         "SQLite copies of those rows), also when they are current (init builds them by "
                         "itself when they are missing or may be stale, as after a VACUUM of a SQLite "
                         "file)")}});
}

// Creates the SQLite file before SQLite does (which would follow the umask, 0644 as a rule): the
// members' password hashes and all their data are in it.
bool createPrivateFile(const QString& path, const std::optional<QString>& group, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    gid_t gid = gid_t(-1);
    if (group) {
        // Resolved before the file is created, so a mistyped group leaves no file behind. The
        // lookup also runs when the database already exists, and an unknown group fails the
        // command then too.
        const struct group* g = ::getgrnam(group->toLocal8Bit().constData());
        if (!g) {
            *error = QStringLiteral("there is no group \"%1\"").arg(*group);
            return false;
        }
        // Copied at once, since getgrnam returns static storage that a later lookup may overwrite.
        gid = g->gr_gid;
    }
    const mode_t mode = group ? 0640 : 0600;
    // O_EXCL makes the existence test and the creation one step: a file that is already there
    // gives EEXIST and is neither truncated nor given a new mode.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return true;  // an existing database keeps its owner and mode
        *error =
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // With a umask of 077, for example, open would have turned 0640 into 0600 and shut the group
    // out.
    bool ok = ::fchmod(fd, mode) == 0;  // the umask may have taken bits the mode asked for
    // An owner of -1 tells fchown to leave the owner as it is, so just the group changes.
    if (ok && group) ok = ::fchown(fd, uid_t(-1), gid) == 0;
    if (!ok)
        *error = QStringLiteral("cannot set the group or mode of %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    // A half-prepared file must not stay: the next run would meet EEXIST and accept it with the
    // wrong group or mode.
    if (!ok) ::unlink(name.constData());
    return ok;
}

}  // namespace

int runInit(const QStringList& args) {
    const QString command = QStringLiteral("init");
    CommandLine parser = initCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    int exitCode = kExitOk;
    const std::optional<storage::DatabaseUrl> databaseUrl = requiredDatabase(parser, command, &exitCode);
    if (!databaseUrl) return exitCode;
    const storage::DatabaseUrl& url = *databaseUrl;
    const std::optional<QString> group = parser.value(QStringLiteral("group"));
    // Tested before anything is created, so this usage error leaves no trace on disk.
    if (group && url.kind != storage::DatabaseUrl::Kind::SqliteFile)
        return usageError(command, QStringLiteral("--group is for a SQLite database file"));
    // The kind is tested first, so a PostgreSQL URL never reaches the file creation.
    if (url.kind == storage::DatabaseUrl::Kind::SqliteFile && !createPrivateFile(url.path, group, &error))
        return failure(command, error);
    QStringList notes;
    const bool rebuildMemberRows = parser.isSet(QStringLiteral("rebuild-member-rows"));
    // Passed into initialiseDatabase to report each step while it runs, whereas the notes are
    // collected and printed at the end.
    const auto progress = [](const QString& step) { printOut(QStringLiteral("%1...\n").arg(step)); };
    if (!storage::initialiseDatabase(url, &error, &notes, rebuildMemberRows, progress))
        return failure(command, error);
    for (const QString& note : notes) printOut(QStringLiteral("note: %1\n").arg(note));
    printOut(QStringLiteral("database %1 is ready (schema version %2)\n")
                 .arg(*parser.value(QStringLiteral("db")))
                 .arg(storage::schemaVersion(url)));
    return kExitOk;
}

}  // namespace kiv::server::admin
