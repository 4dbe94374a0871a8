/*
 * Turns the hash option and the typed password into checked values before a command uses them.
 * Both checks answer nullopt on bad input, but hashCost() reports the usage error itself, while
 * readMemberPassword() leaves its reason in *error for the caller to print.
 */
#include "MemberPassword.h"

#include "Commands.h"
#include "CredentialLimits.h"
#include "PasswordInput.h"

namespace kiv::server::admin {

OptionSpec hashMemoryOption() {
    return {
        QStringLiteral("hash-memory-kib"), QStringLiteral("N"),
        QStringLiteral("memory cost of the hash in KiB (default: libsodium's interactive cost, %1; from %2 "
                       "to %3); smaller values suit tests only")
            .arg(rights::PasswordHasher::interactiveCost().memLimitBytes / 1024u)
            .arg(rights::PasswordHasher::kMinMemoryKiB)
            .arg(rights::PasswordHasher::kMaxMemoryKiB)};
}

std::optional<rights::PasswordHasher::Cost> hashCost(const CommandLine& parser, const QString& command,
                                                     int* exitCode) {
    rights::PasswordHasher::Cost cost = rights::PasswordHasher::interactiveCost();
    const auto kib = parser.value(QStringLiteral("hash-memory-kib"));
    // Without the option the interactive cost stands; with it, only the memory limit is replaced.
    if (!kib) return cost;
    bool ok = false;
    const qulonglong n = kib->toULongLong(&ok);
    // `ok` is false for text that is no number, such as "12x"; both limits are themselves allowed.
    if (!ok || n < rights::PasswordHasher::kMinMemoryKiB || n > rights::PasswordHasher::kMaxMemoryKiB) {
        *exitCode = usageError(command, QStringLiteral("--hash-memory-kib must be a number from %1 to %2")
                                            .arg(rights::PasswordHasher::kMinMemoryKiB)
                                            .arg(rights::PasswordHasher::kMaxMemoryKiB));
        return std::nullopt;
    }
    // KiB to bytes: 65536 becomes 67108864.
    cost.memLimitBytes = std::size_t(n) * 1024u;
    return cost;
}

std::optional<QString> readMemberPassword(const QString& login, QString* error) {
    const std::optional<QString> typed =
        readPasswordLine(QStringLiteral("Password for %1: ").arg(login), error);
    if (!typed) return std::nullopt;
    // Trimmed before the checks, so a line of blanks counts as empty and outer blanks do not count
    // towards the length.
    const QString password = trimmedLikeClient(*typed);
    if (password.isEmpty()) {
        *error = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    if (password.size() > rights::kMaxPasswordLength) {
        *error = QStringLiteral("the password is longer than %1 characters").arg(rights::kMaxPasswordLength);
        return std::nullopt;
    }
    return password;
}

}  // namespace kiv::server::admin
