#pragma once
// The kivserver commands. Each takes its arguments after the command name and returns the exit code.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "DatabaseUrl.h"
#include "Storage.h"

namespace kiv::server::admin {

class CommandLine;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the command could not do its work (database, port, ...)
inline constexpr int kExitUsage = 2;   // a bad flag, value or URL

int runInit(const QStringList& args);
int runMemberAdd(const QStringList& args);
int runMemberRename(const QStringList& args);
int runMemberReleaseName(const QStringList& args);
int runMemberPasswd(const QStringList& args);
int runMemberDisable(const QStringList& args);
int runMemberEnable(const QStringList& args);
int runMemberList(const QStringList& args);
int runServe(const QStringList& args);
int runDemo(const QStringList& args);
int runAudit(const QStringList& args);
int runBackup(const QStringList& args);
int runStatus(const QStringList& args);
int runMigrate(const QStringList& args);

// Prints "kivserver <command>: <message> (see kivserver <command> --help)" and returns kExitUsage.
int usageError(const QString& command, const QString& message);
// Prints "kivserver <command>: <message>" and returns kExitFailed.
int failure(const QString& command, const QString& message);
// After a successful parse: prints the help or the version when asked for and returns kExitOk;
// nullopt when the command should go on.
std::optional<int> answerHelpOrVersion(const CommandLine& parser);
// Parses a command's arguments: nullopt when the command should go on, otherwise its exit code (a
// usage error printed, or the help or version that was asked for). Without `positionalAllowed`, an
// argument beyond the options is a usage error.
std::optional<int> parseCommandLine(CommandLine& parser, const QStringList& args, const QString& command,
                                    bool positionalAllowed = false);
// The --db option as a database URL; nullopt after printing the usage error, *exitCode set.
std::optional<storage::DatabaseUrl> requiredDatabase(const CommandLine& parser, const QString& command,
                                                     int* exitCode);
// The one argument after the options that the command takes (`name` in the usage line: LOGIN,
// NAME); nullopt after printing the usage error, *exitCode set.
std::optional<QString> onePositional(const CommandLine& parser, const QString& command, const QString& name,
                                     int* exitCode);

// A database opened for one command, with one connection to it (which must not outlive it: the members
// go in reverse order).
struct ConnectedDatabase {
    std::unique_ptr<storage::Database> database;
    std::unique_ptr<storage::Storage> storage;
    explicit operator bool() const { return storage != nullptr; }
};
// Opens the database and connects; empty with the reason in *error otherwise.
ConnectedDatabase connectDatabase(const storage::DatabaseUrl& url, QString* error);

// Writes text to standard output and flushes it.
void printOut(const QString& text);

// Trims as the client does before it sends a value: every leading and trailing character of code 32
// or below goes.
QString trimmedLikeClient(const QString& text);

}  // namespace kiv::server::admin
