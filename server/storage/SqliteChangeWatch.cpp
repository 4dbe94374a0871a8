#include "SqliteChangeWatch.h"

#include <sqlite3.h>

#include <atomic>

#include "SqliteStorage.h"

namespace kiv::server::storage {

namespace {

// The WAL index header: 48 bytes in the machine's byte order, written twice (the second copy first)
// at the start of the index. Its words: version, unused, change counter (one more at every commit
// and WAL reset), flags and page size, last valid frame, page count, two checksum words, two salts,
// two header checksums.
constexpr quint32 kWalIndexVersion = 3007000;
constexpr int kIndexRegionSize = 32768;
constexpr int kHeaderWords = 12;

}  // namespace

std::unique_ptr<SqliteChangeWatch> SqliteChangeWatch::open(const QString& path, QString* why) {
    SqliteStorage::configureLibrary();
    sqlite3* db = nullptr;
    // Read-write though it never writes: when the server stops, this may be the last connection to
    // close, and only a read-write one moves the WAL's pages into the file and removes the WAL.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *why = QStringLiteral("cannot open %1: %2")
                   .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, SqliteStorage::kBusyTimeoutMs);
    auto fail = [&](const QString& reason) -> std::unique_ptr<SqliteChangeWatch> {
        *why = reason;
        sqlite3_close(db);
        return nullptr;
    };
    // One read opens the WAL index of this connection.
    sqlite3_stmt* mode = nullptr;
    QString journal;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW)
        journal = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)));
    sqlite3_finalize(mode);
    if (journal != QLatin1StringView("wal"))
        return fail(QStringLiteral("the database is not in WAL mode (%1)").arg(journal));
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(
            QStringLiteral("cannot read the database: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));

    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return fail(QStringLiteral("the file system layer offers no shared WAL index"));
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || !region)
        return fail(QStringLiteral("cannot map the WAL index"));
    const auto* header = static_cast<const volatile quint32*>(region);
    if (header[0] != kWalIndexVersion)
        return fail(
            QStringLiteral("the WAL index has version %1, not %2").arg(header[0]).arg(kWalIndexVersion));
    return std::unique_ptr<SqliteChangeWatch>(new SqliteChangeWatch(db, header));
}

SqliteChangeWatch::~SqliteChangeWatch() { sqlite3_close(mDb); }

ChangeStamp SqliteChangeWatch::current() const {
    ChangeStamp stamp;
    for (int i = 0; i < kHeaderWords; ++i) stamp.words[size_t(i)] = mHeader[i];
    // What is read after this (the cached answer) must not be read before the header.
    std::atomic_thread_fence(std::memory_order_acquire);
    return stamp;
}

}  // namespace kiv::server::storage
