#pragma once
// Answers to repeated reads, kept while the database has not changed. Every member sees the same
// rows of the project, task and notice tables, and a department's clients ask the same few
// questions again and again (the reminder query at every tick, the main window's lists), so a read
// that was answered since the last commit is answered again from memory: no parsing, no SQLite, no
// encoding. Any commit, by this server or any other process, empties the cache at the next look-up.
//
// Entries are the encoded result as the reply carries it, keyed by the statement text as the
// client sent it. Only what the caller decides may be shared goes in: never the member table, whose
// rows depend on who asks, and never an answer to an anonymous session.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

#include "ChangeWatch.h"

namespace kiv::server::service {

class ResultCache {
public:
    static constexpr qsizetype kDefaultCapacity = 64 * 1024 * 1024;
    static constexpr qsizetype kMaxKeyLength = 4096;

    // Without a watch (or with no capacity) the cache keeps nothing.
    ResultCache(const storage::ChangeWatch* watch, qsizetype capacityBytes);

    bool enabled() const { return mWatch && mCapacity > 0; }
    // The database's stamp now: read it before running a query whose answer may be stored.
    storage::ChangeStamp stamp() const;
    // The stored answer to `sql` if the database has not changed since it was read.
    std::optional<QByteArray> find(const QString& sql);
    // Keeps the answer read under `before`, unless the database changed since (then it may be newer
    // than the stamp says, and is dropped) or it does not fit.
    void store(const QString& sql, const storage::ChangeStamp& before, const QByteArray& encoded);

    qsizetype bytes() const;

private:
    const storage::ChangeWatch* mWatch;
    const qsizetype mCapacity;
    mutable std::mutex mMutex;
    storage::ChangeStamp mStamp;  // every entry was read under this stamp
    QHash<QString, QByteArray> mEntries;
    qsizetype mBytes = 0;

    void adopt(const storage::ChangeStamp& now);  // with mMutex held
};

}  // namespace kiv::server::service
