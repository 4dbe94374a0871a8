#pragma once
// Reads a password from standard input: one line, its line break removed. On a terminal it asks
// for it on standard error and does not echo the typing.

#include <QString>
#include <optional>

namespace kiv::server::admin {

std::optional<QString> readPasswordLine(const QString& prompt, QString* error);

}  // namespace kiv::server::admin
