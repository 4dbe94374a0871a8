/*
 * Creates and fills a demo database on the first run, then serves it, all within one call of
 * runDemo. The listen address is parsed before the disk is touched, then folder, file and schema
 * are made, and the member count decides between seeding and a short note: zero members means a
 * new database. Seeding adds the members first and the sample work after them, because
 * seedDemoWork looks up the writers of its rows among the stored members. A step that fails ends
 * the run before anything is served.
 */
#include <sodium.h>

#include <QDir>

#include "CommandLine.h"
#include "Commands.h"
#include "DemoSeed.h"
#include "Frame.h"
#include "MemberAdmin.h"
#include "PrivateFile.h"
#include "Serving.h"
#include "Session.h"

namespace kiv::server::admin {

namespace {

// Relative to the working directory, so a run from another folder without --dir uses another
// database.
const QString kDemoDir = QStringLiteral("./var");

CommandLine demoCommandLine() {
    return CommandLine(
        QStringLiteral("demo"), {},
        QStringLiteral(
            "Creates a SQLite database DIR/kiv.db with a sample department, the eleven staff of the "
            "progress roster and the three privileged accounts, each with a random password that is "
            "printed once, and a few sample projects, tasks and notices dated around today; then serves "
            "it. A second run serves the existing database as it is."),
        {{QStringLiteral("dir"), QStringLiteral("DIR"),
          QStringLiteral("folder of the demo database (default %1)").arg(kDemoDir)},
         {QStringLiteral("listen"), QStringLiteral("HOST:PORT"),
          QStringLiteral("address to listen on (default 127.0.0.1:%1)").arg(protocol::kDefaultPort)}});
}

// Both names are read with QString::fromLatin1, so a name added to the list must stay within
// Latin-1. The sample rows refer to people by the display name, which therefore has to match the
// spelling used there.
struct DemoMember {
    const char* login;
    const char* display;
};

// The progress roster's staff, then the privileged accounts.
const DemoMember kDemoMembers[] = {
    {"bostrel", "Bostrel"}, {"avrilna", "Avrilna"},   {"caddow", "Caddow"},   {"dremi", "Dremi"},
    {"elvasko", "Elvasko"}, {"forlin", "Forlin"},     {"gadrey", "Gadrey"},   {"halvina", "Halvina"},
    {"iselda", "Iselda"},   {"jorvath", "Jorvath"},   {"kembrel", "Kembrel"}, {"qm47", "Qm47"},
    {"vqe", "Vqe"},         {"tavrenko", "Tavrenko"},
};

// Draws 12 characters independently out of 56 (24 small letters, 24 capitals, 8 digits), which
// gives about 5.8 bits each and close to 70 bits in all.
QString randomPassword() {
    // No look-alike characters (0/O, 1/l/I), so the printed password can be typed from the screen.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    for (int i = 0; i < 12; ++i)
        password.append(QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]));
    return password;
}

}  // namespace

int runDemo(const QStringList& args) {
    const QString command = QStringLiteral("demo");
    CommandLine parser = demoCommandLine();
    if (const std::optional<int> done = parseCommandLine(parser, args, command)) return *done;
    QString error;
    const QString dir = parser.value(QStringLiteral("dir")).value_or(kDemoDir);
    const auto listen =
        net::parseListenAddress(parser.value(QStringLiteral("listen"))
                                    .value_or(QStringLiteral("127.0.0.1:%1").arg(protocol::kDefaultPort)),
                                &error);
    if (!listen) return usageError(command, error);

    if (!QDir().mkpath(dir)) return failure(command, QStringLiteral("cannot create the folder %1").arg(dir));
    const QString path = QDir(dir).filePath(QStringLiteral("kiv.db"));
    const storage::DatabaseUrl url = storage::parseDatabaseUrl(path);
    // The file is made for its owner alone before SQLite opens it; a file created by SQLite itself
    // would get a mode that follows the process's umask.
    if (!createPrivateFile(path, std::nullopt, &error)) return failure(command, error);
    if (!storage::initialiseDatabase(url, &error)) return failure(command, error);
    {
        // Database and connection live in a block of their own, so both are gone before serve gets
        // the URL. The connection is declared second and is therefore destroyed first.
        const std::unique_ptr<storage::Database> database = storage::openDatabase(url, &error);
        if (!database) return failure(command, error);
        const std::unique_ptr<storage::Storage> storage = database->connect(&error);
        if (!storage) return failure(command, error);
        const std::optional<int> members = countMembers(*storage, &error);
        if (!members) return failure(command, error);
        if (*members > 0) {
            printOut(QStringLiteral(
                         "demo database %1 has %2 members; their passwords were shown when it was created\n")
                         .arg(path)
                         .arg(*members));
        } else {
            // One hasher serves all members of the loop.
            rights::PasswordHasher hasher;
            QString table =
                QStringLiteral("demo department in %1; the passwords are shown only now:\n").arg(path);
            // A negative field width pads on the right: a 12 character password in a field of 14
            // is followed by two blanks and the one in the pattern.
            table += QStringLiteral("  %1 %2 %3\n")
                         .arg(QStringLiteral("login"), -10)
                         .arg(QStringLiteral("password"), -14)
                         .arg(QStringLiteral("display name"));
            for (const DemoMember& m : kDemoMembers) {
                const QString password = randomPassword();
                const QString login = QString::fromLatin1(m.login);
                // addMember fills error for each result other than Added, so one message covers
                // them all.
                if (addMember(*storage, hasher, login, password, QString::fromLatin1(m.display), &error) !=
                    AddMemberResult::Added)
                    return failure(command,
                                   QStringLiteral("cannot add the demo member %1: %2").arg(login, error));
                table += QStringLiteral("  %1 %2 %3\n")
                             .arg(login, -10)
                             .arg(password, -14)
                             .arg(QString::fromLatin1(m.display));
            }
            if (!seedDemoWork(*storage, QDateTime::currentDateTime(), &error))
                return failure(command, QStringLiteral("cannot store the demo projects: %1").arg(error));
            printOut(table);
        }
    }
    ServeSettings settings;
    settings.database = url;
    settings.listen = *listen;
    settings.privileged = rights::PrivilegedAccounts::defaults();
    return serve(command, settings);
}

}  // namespace kiv::server::admin
