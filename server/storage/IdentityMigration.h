#pragma once
// Gives the members and the stored rows their identities when `kivserver init` brings a database of
// an earlier schema up to date (both backends run the same SQL through their own connection).
//
//   every member without an identity gets a new random one;
//   once, while migrating: each row of Programe, Task and Notice without a writer's identity gets
//     that of the member whose login name its hidden author column holds, else that of the one
//     member whose display name is the row's creator, dispatcher or sender now;
//   the rows that match no member or several are named in the notes and kept: for them the
//   display-name rules stand; members whose display names fold to the same name are named too.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kiv::server::storage {

struct SchemaSteps {
    // Runs a statement without parameters; false with the reason.
    std::function<bool(const QString& sql, QString* error)> exec;
    // The first column of every row of a query without parameters.
    std::function<std::optional<QStringList>(const QString& sql, QString* error)> column;
    QString randomId;   // an expression of the backend that makes a new random identity (hex text)
    QString separator;  // an expression of the backend for the text of character 31
};

// New members' identities: at every init.
bool assignMemberIdentities(const SchemaSteps& steps, QString* error);
// The rows' writers: once, when the schema version moves past the one without identities.
bool assignWriterIdentities(const SchemaSteps& steps, QStringList* notes, QString* error);
// Members whose display names fold to the same name, named in the notes.
bool noteCollidingDisplayNames(const SchemaSteps& steps, QStringList* notes, QString* error);

// The random identity expression of each backend.
inline constexpr const char* kSqliteRandomId = "lower(hex(randomblob(16)))";
inline constexpr const char* kPostgresRandomId =
    "md5(random()::text || clock_timestamp()::text || random()::text)";

}  // namespace kiv::server::storage
