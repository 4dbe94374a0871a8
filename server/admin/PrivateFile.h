#pragma once
// The SQLite database file, created before SQLite does (which would follow the umask, 0644 as a
// rule): the members' password hashes and all their data are in it. SQLite gives its -wal and -shm
// files the mode of the database file.

#include <QString>
#include <optional>

namespace kiv::server::admin {

// Creates the file at `path` with mode 0600, or 0640 belonging to `group`; an existing file keeps its
// owner and mode. False with the reason.
bool createPrivateFile(const QString& path, const std::optional<QString>& group, QString* error);

}  // namespace kiv::server::admin
