#pragma once
// One SQLite connection with its cache of prepared statements, keyed by the rendered statement shape.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

#include "Storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::server::storage {

struct RenderedSql;

class SqliteStorage : public Storage {
public:
    // Opens the file with the connection settings every statement relies on (case-sensitive LIKE,
    // busy timeout, full sync, a time limit on every statement). nullptr with the reason in *error.
    // With `memberRows`, member lists are read through the file's member row table (MemberRows.h).
    static std::unique_ptr<SqliteStorage> connect(const QString& path, std::mutex& writeLock,
                                                  std::chrono::milliseconds statementTimeout, bool memberRows,
                                                  QString* error);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    std::optional<StorageError> select(const sql::Statement& statement, RowSink& sink) override;
    std::optional<StorageError> execute(const sql::Statement& statement, qint64* changedRows) override;
    // BEGIN IMMEDIATE with this process's write lock held: the unit's reads see what no other writer
    // can change before its COMMIT.
    std::optional<StorageError> runWriteUnit(const WriteUnit& unit) override;

    // Library-wide settings; called before the first connection opens.
    static void configureLibrary();

    static constexpr int kCacheCapacity = 64;
    static constexpr int kBusyTimeoutMs = 5000;

private:
    SqliteStorage(sqlite3* db, std::mutex& writeLock, std::chrono::milliseconds statementTimeout,
                  bool memberRows)
        : mDb(db), mWriteLock(writeLock), mStatementTimeout(statementTimeout), mMemberRows(memberRows) {}

    struct Cached {
        sqlite3_stmt* statement = nullptr;
        quint64 lastUse = 0;
    };

    sqlite3* mDb;
    std::mutex& mWriteLock;
    QHash<QByteArray, Cached> mCache;
    quint64 mUseCounter = 0;
    const std::chrono::milliseconds mStatementTimeout;
    const bool mMemberRows;
    // Of the statement running now; none (the far future) outside select() and execute().
    std::chrono::steady_clock::time_point mDeadline = std::chrono::steady_clock::time_point::max();

    // SQLite's progress handler: nonzero stops the statement once its deadline has passed.
    static int pastDeadline(void* self);
    // The time limit of one statement, from now to the end of the scope.
    struct TimeLimit {
        explicit TimeLimit(SqliteStorage& s) : storage(s) {
            s.mDeadline = std::chrono::steady_clock::now() + s.mStatementTimeout;
        }
        ~TimeLimit() { storage.mDeadline = std::chrono::steady_clock::time_point::max(); }
        SqliteStorage& storage;
    };

    class Transaction;

    // The prepared statement for the rendered text, with its parameters bound; nullptr on failure.
    sqlite3_stmt* prepare(const RenderedSql& rendered, std::optional<StorageError>* error);
    // Runs a change with the write lock already held.
    std::optional<StorageError> step(const RenderedSql& rendered, qint64* changedRows);
    StorageError errorFromCode(int code) const;
    std::optional<StorageError> selectRendered(const RenderedSql& rendered, RowSink& sink);
    // Runs a statement without result rows (BEGIN, COMMIT).
    std::optional<StorageError> runOnce(const char* sql);
    // Whether some member has this display name; nullopt with *error on failure.
    std::optional<bool> isDisplayName(const QString& name, std::optional<StorageError>* error);
};

}  // namespace kiv::server::storage
