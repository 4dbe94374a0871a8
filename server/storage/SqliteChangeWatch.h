#pragma once
// The change watch of a SQLite database in WAL mode. Every commit, by any process, rewrites the
// header of the WAL index, the memory that all connections to the file share (its layout is part of
// SQLite's documented file format, since different library versions must work on one file at once).
// Reading that header costs a few loads and no system call, where asking SQLite (a read transaction,
// PRAGMA data_version) costs microseconds and a file lock.

#include <QString>
#include <memory>

#include "ChangeWatch.h"

struct sqlite3;

namespace kiv::server::storage {

class SqliteChangeWatch : public ChangeWatch {
public:
    // Opens a connection of its own to the file and maps its WAL index; nullptr with the reason when
    // the file is not in WAL mode or its index does not look as expected.
    static std::unique_ptr<SqliteChangeWatch> open(const QString& path, QString* why);
    ~SqliteChangeWatch() override;

    ChangeStamp current() const override;
    // The change counter of the header moves by one at every commit (and at a WAL reset, which
    // only ever makes the count larger than the commits).
    std::optional<quint32> commitsBetween(const ChangeStamp& older, const ChangeStamp& newer) const override {
        return newer.words[2] - older.words[2];
    }

private:
    SqliteChangeWatch(sqlite3* db, const volatile quint32* header) : mDb(db), mHeader(header) {}

    sqlite3* mDb;                     // kept open: it keeps the mapping of the index alive
    const volatile quint32* mHeader;  // the first copy of the WAL index header
};

}  // namespace kiv::server::storage
