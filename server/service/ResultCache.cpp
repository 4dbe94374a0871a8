#include "ResultCache.h"

namespace kiv::server::service {

ResultCache::ResultCache(const storage::ChangeWatch* watch, qsizetype capacityBytes)
    : mWatch(watch), mCapacity(qMax<qsizetype>(0, capacityBytes)) {
    if (mWatch) mStamp = mWatch->current();
}

storage::ChangeStamp ResultCache::stamp() const {
    return mWatch ? mWatch->current() : storage::ChangeStamp{};
}

qsizetype ResultCache::cost(const QString& sql, const QByteArray& encoded) {
    return encoded.size() + sql.size() * qsizetype(sizeof(QChar));
}

void ResultCache::drop(Tables changed) {
    if (changed == kEveryTable) {
        mEntries.clear();
        mBytes = 0;
        return;
    }
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        if (it->reads & changed) {
            mBytes -= cost(it.key(), it->encoded);
            it = mEntries.erase(it);
        } else {
            ++it;
        }
    }
}

void ResultCache::adopt(const storage::ChangeStamp& now) {
    if (now == mStamp) {
        mOwnCommits = 0;
        mWritten = 0;
        return;
    }
    const std::optional<quint32> commits = mWatch->commitsBetween(mStamp, now);
    // Exactly the own writes' commits: only their tables changed. Anything else may have changed all.
    drop(mOwnCommits > 0 && commits && *commits == quint32(mOwnCommits) ? mWritten : kEveryTable);
    mStamp = now;
    mOwnCommits = 0;
    mWritten = 0;
}

void ResultCache::writeBegins() {
    if (!enabled()) return;
    std::lock_guard lock(mMutex);
    ++mWritesRunning;
}

void ResultCache::writeEnds(Tables writes, bool committed, int commits) {
    if (!enabled()) return;
    // Read before the lock, as a look at the database takes a while and look-ups wait for the lock
    // meanwhile. When another write ended after this read, the stamp may not hold that write's
    // commit: it is then read again under the lock, so that the last write to end sees a stamp that
    // holds every own commit.
    storage::ChangeStamp now = mWatch->current();
    std::lock_guard lock(mMutex);
    if (committed) {
        mOwnCommits += commits;
        mWritten |= writes;
    }
    if (--mWritesRunning == 0) {
        const std::optional<quint32> counted = mWatch->commitsBetween(mStamp, now);
        if (!counted || *counted != quint32(mOwnCommits)) now = mWatch->current();
        adopt(now);
        mWriteEnded.notify_all();
    }
}

std::optional<QByteArray> ResultCache::lookUp(const QString& sql) const {
    const auto it = mEntries.constFind(sql);
    if (it == mEntries.cend()) return std::nullopt;
    return it->encoded;
}

std::optional<QByteArray> ResultCache::find(const QString& sql) {
    if (!enabled() || sql.size() > kMaxKeyLength) return std::nullopt;
    // The stamp is read before the lock is taken: a look at the database takes a while, and the
    // writes' accounting takes the lock exclusively. Read after this call began, it holds every
    // commit made before.
    storage::ChangeStamp now = mWatch->current();
    {
        std::shared_lock shared(mMutex);
        if (now == mStamp) return lookUp(sql);
        if (mWritesRunning > 0) {
            // The commit may be one of this server's writes, which is about to say so: wait for it a
            // moment rather than read through the database, which costs far more than the wait for a
            // member's list (and keeps the WAL from starting over).
            mWriteEnded.wait_for(shared, kOwnCommitWait, [&] { return mWritesRunning == 0; });
            if (mWritesRunning > 0) return std::nullopt;
        }
    }
    now = mWatch->current();
    std::lock_guard lock(mMutex);
    if (now != mStamp) {
        // A commit not yet accounted for: one of the running own writes, or another process's.
        if (mWritesRunning > 0) return std::nullopt;
        adopt(now);
    }
    return lookUp(sql);
}

void ResultCache::store(const QString& sql, const storage::ChangeStamp& before, const QByteArray& encoded,
                        Tables reads) {
    if (!enabled() || sql.size() > kMaxKeyLength || encoded.isEmpty()) return;
    const qsizetype size = cost(sql, encoded);
    if (size > mCapacity / 4) return;  // one huge answer must not push out all the others
    // Read before the lock, as in find(): a commit after it is caught by the next look-up.
    const storage::ChangeStamp now = mWatch->current();
    std::lock_guard lock(mMutex);
    // A commit between `before` and now may or may not be in the answer: it cannot be filed.
    if (now != before) return;
    if (now != mStamp) {
        if (mWritesRunning > 0) return;
        adopt(now);
    }
    if (mEntries.contains(sql)) return;
    while (mBytes + size > mCapacity && !mEntries.isEmpty()) {
        const auto victim = mEntries.begin();
        mBytes -= cost(victim.key(), victim->encoded);
        mEntries.erase(victim);
    }
    mEntries.insert(sql, Entry{encoded, reads});
    mBytes += size;
}

qsizetype ResultCache::bytes() const {
    std::lock_guard lock(mMutex);
    return mBytes;
}

}  // namespace kiv::server::service
