#pragma once
// The parts `member add` and `member passwd` share: the cost option of the password hash and the
// password read from standard input.

#include <QString>
#include <optional>

#include "CommandLine.h"
#include "PasswordHasher.h"

namespace kiv::server::admin {

// The --hash-memory-kib option, as both commands take it.
OptionSpec hashMemoryOption();
// The hash cost the command line asks for; nullopt after printing the usage error, *exitCode set.
std::optional<rights::PasswordHasher::Cost> hashCost(const CommandLine& parser, const QString& command,
                                                     int* exitCode);
// The password for `login` from standard input (one line), trimmed as the client trims it; nullopt
// with the reason when it cannot be read, is empty or is too long.
std::optional<QString> readMemberPassword(const QString& login, QString* error);

}  // namespace kiv::server::admin
