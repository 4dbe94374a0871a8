#pragma once
// Answers to repeated reads, kept while the tables they read have not changed. Every member sees the
// same rows of the project, task and notice tables, and a department's clients ask the same few
// questions again and again (the reminder query at every tick, the main window's lists), so a read
// that was answered before is answered again from memory: no parsing, no SQLite, no encoding.
//
// A commit of this server's own writes empties only the answers that read a table it changed; any
// other commit (another process writing to the file, a `kivserver member add`) empties them all.
// The database's change watch sees every commit and counts this server's own apart from the others'
// (SqliteChangeWatch.h): when the stamp moved by exactly as many commits as this server's writes made,
// and by none of another process, no other commit came between.
// While one of this server's writes runs, a look-up that sees the stamp move is answered by the
// database and keeps the cache as it is, until the write has ended and the move is accounted for.
//
// Entries are the encoded result as the reply carries it, keyed by the statement text as the
// client sent it. Only what the caller decides may be shared goes in: never the member table, whose
// rows depend on who asks, and never an answer to an anonymous session.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "ChangeWatch.h"
#include "Schema.h"

namespace kiv::server::service {

class ResultCache {
public:
    static constexpr qsizetype kDefaultCapacity = 64 * 1024 * 1024;
    static constexpr qsizetype kMaxKeyLength = 4096;

    // A set of tables, one bit per sql::TableId.
    using Tables = quint32;
    static constexpr Tables kEveryTable = ~Tables(0);
    static constexpr Tables table(sql::TableId id) { return Tables(1) << int(id); }

    // Without a watch (or with no capacity) the cache keeps nothing.
    ResultCache(const storage::ChangeWatch* watch, qsizetype capacityBytes);

    bool enabled() const { return mWatch && mCapacity > 0; }
    // The database's stamp now: read it before running a query whose answer may be stored.
    storage::ChangeStamp stamp() const;
    // The stored answer to `sql` if nothing it read has changed since.
    std::optional<QByteArray> find(const QString& sql);
    // Keeps the answer, which read the tables `reads`, read under `before`, unless the database
    // changed since (then it may be newer than the stamp says, and is dropped) or it does not fit.
    void store(const QString& sql, const storage::ChangeStamp& before, const QByteArray& encoded,
               Tables reads = kEveryTable);

    // One write of this server, from before its statement runs until it has committed or failed.
    class OwnWrite {
    public:
        OwnWrite(ResultCache& cache, Tables writes) : mCache(cache), mWrites(writes) { mCache.writeBegins(); }
        ~OwnWrite() { mCache.writeEnds(mWrites, mCommitted, mCommits); }
        OwnWrite(const OwnWrite&) = delete;
        OwnWrite& operator=(const OwnWrite&) = delete;
        // The write committed (it changed rows), in `commits` of the database's commits: 1, or 0 when
        // it shared a commit that counts for another write (Storage::lastUnitCommits).
        void committed(int commits = 1) {
            mCommitted = true;
            mCommits = commits;
        }

    private:
        ResultCache& mCache;
        Tables mWrites;
        bool mCommitted = false;
        int mCommits = 0;
    };

    qsizetype bytes() const;

private:
    struct Entry {
        QByteArray encoded;
        Tables reads = kEveryTable;
    };

    const storage::ChangeWatch* mWatch;
    const qsizetype mCapacity;
    // Shared by look-ups that find the stamp unchanged (the common case: many connection threads
    // at once), exclusive for everything that changes the entries.
    mutable std::shared_mutex mMutex;
    // Signalled when the last running own write has ended and its commits are accounted for.
    std::condition_variable_any mWriteEnded;
    static constexpr std::chrono::microseconds kOwnCommitWait{300};
    storage::ChangeStamp mStamp;  // every entry is valid under this stamp
    QHash<QString, Entry> mEntries;
    qsizetype mBytes = 0;
    int mWritesRunning = 0;  // own writes between writeBegins and writeEnds
    int mOwnCommits = 0;     // commits those writes made since mStamp
    Tables mWritten = 0;     // the tables they changed

    void writeBegins();
    void writeEnds(Tables writes, bool committed, int commits);
    // With mMutex held and no own write running: makes `now` the stamp, dropping what it changed.
    void adopt(const storage::ChangeStamp& now);
    void drop(Tables changed);                                   // with mMutex held
    std::optional<QByteArray> lookUp(const QString& sql) const;  // with mMutex held
    static qsizetype cost(const QString& sql, const QByteArray& encoded);
};

}  // namespace kiv::server::service
