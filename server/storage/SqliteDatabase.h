#pragma once
// The embedded SQLite backend: one database file in WAL mode, shared by the server's connection
// threads. Writes from this process take one lock, so they never wait on SQLite's busy handler for
// each other; the busy timeout covers other processes (an admin command while the server runs).
// Write units that wait at the same moment share one commit (SqliteGroupCommit.h).

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "SqliteChangeWatch.h"
#include "SqliteGroupCommit.h"
#include "Storage.h"

namespace kiv::server::storage {

inline constexpr int kSqliteSchemaVersion = 7;

class SqliteDatabase : public Database {
public:
    // Creates the file and the schema when missing, migrates an older schema; safe to run again.
    // *notes gets what the migration found and left as it was (duplicate keys, named).
    // `rebuildMemberRows` builds the member rows anew even when they are current; `progress`, when
    // given, is told before that work starts, which takes minutes on a large file.
    static bool initialise(const QString& path, QString* error, QStringList* notes = nullptr,
                           bool rebuildMemberRows = false, const InitProgress& progress = {});
    // Opens a database that `initialise` has prepared; nullptr with the reason otherwise.
    static std::unique_ptr<SqliteDatabase> open(const QString& path, QString* error);

    std::unique_ptr<Storage> connect(QString* error) override;
    QString describe() const override;
    std::optional<QString> unwritable() const override;
    const ChangeWatch* changeWatch(QString* why) const override;
    void setStatementTimeout(std::chrono::milliseconds timeout) override { mStatementTimeout = timeout; }
    void useMemberRows(bool use) override { mUseMemberRows = use; }
    void useGroupCommit(bool use) override { mUseGroupCommit = use; }

private:
    explicit SqliteDatabase(QString path) : mPath(std::move(path)) {}

    QString mPath;
    std::mutex mWriteLock;
    SqliteGroupCommit mGroupCommit;
    std::unique_ptr<SqliteChangeWatch> mWatch;
    QString mNoWatchReason;
    std::chrono::milliseconds mStatementTimeout = kDefaultStatementTimeout;
    bool mMemberRows = false;  // the file has its member row table
    bool mUseMemberRows = true;
    bool mUseGroupCommit = true;
};

}  // namespace kiv::server::storage
