#include "CommandLine.h"
#include "Commands.h"
#include "CredentialLimits.h"
#include "DatabaseUrl.h"
#include "MemberAdmin.h"
#include "PasswordInput.h"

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
         {QStringLiteral("hash-memory-kib"), QStringLiteral("N"),
          QStringLiteral(
              "memory cost of the hash in KiB (default: libsodium's interactive cost, %1; from %2 to %3); "
              "smaller values suit tests only")
              .arg(rights::PasswordHasher::interactiveCost().memLimitBytes / 1024u)
              .arg(rights::PasswordHasher::kMinMemoryKiB)
              .arg(rights::PasswordHasher::kMaxMemoryKiB)}});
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
    if (parser.positional().size() != 2)
        return usageError(command, QStringLiteral("expected LOGIN and DISPLAYNAME, got %1 arguments")
                                       .arg(parser.positional().size()));
    const QString login = trimmedLikeClient(parser.positional()[0]);
    const QString display = trimmedLikeClient(parser.positional()[1]);
    if (const std::optional<QString> problem = commandLoginProblem(login, QStringLiteral("the login name")))
        return usageError(command, *problem);
    if (display.isEmpty()) return usageError(command, QStringLiteral("the display name is empty"));

    rights::PasswordHasher::Cost cost = rights::PasswordHasher::interactiveCost();
    if (const auto kib = parser.value(QStringLiteral("hash-memory-kib"))) {
        bool ok = false;
        const qulonglong n = kib->toULongLong(&ok);
        if (!ok || n < rights::PasswordHasher::kMinMemoryKiB || n > rights::PasswordHasher::kMaxMemoryKiB)
            return usageError(command, QStringLiteral("--hash-memory-kib must be a number from %1 to %2")
                                           .arg(rights::PasswordHasher::kMinMemoryKiB)
                                           .arg(rights::PasswordHasher::kMaxMemoryKiB));
        cost.memLimitBytes = std::size_t(n) * 1024u;
    }

    const std::optional<QString> typed =
        readPasswordLine(QStringLiteral("Password for %1: ").arg(login), &error);
    if (!typed) return failure(command, error);
    const QString password = trimmedLikeClient(*typed);
    if (password.isEmpty()) return failure(command, QStringLiteral("the password is empty"));
    if (password.size() > rights::kMaxPasswordLength)
        return failure(
            command,
            QStringLiteral("the password is longer than %1 characters").arg(rights::kMaxPasswordLength));

    const std::unique_ptr<storage::Database> database = storage::openDatabase(url, &error);
    if (!database) return failure(command, error);
    const std::unique_ptr<storage::Storage> storage = database->connect(&error);
    if (!storage) return failure(command, error);
    rights::PasswordHasher hasher(cost);
    switch (addMember(*storage, hasher, login, password, display, &error)) {
        case AddMemberResult::Added:
            printOut(QStringLiteral("added member %1 (%2)\n").arg(login, display));
            return kExitOk;
        case AddMemberResult::LoginTaken:
            return failure(command,
                           QStringLiteral("a member with the login name \"%1\" already exists").arg(login));
        case AddMemberResult::NameTaken:
            return failure(command, error);
        case AddMemberResult::Failed:
            break;
    }
    return failure(command, error);
}

}  // namespace kiv::server::admin
