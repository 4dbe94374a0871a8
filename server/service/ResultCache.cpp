#include "ResultCache.h"

namespace kiv::server::service {

ResultCache::ResultCache(const storage::ChangeWatch* watch, qsizetype capacityBytes)
    : mWatch(watch), mCapacity(qMax<qsizetype>(0, capacityBytes)) {
    if (mWatch) mStamp = mWatch->current();
}

storage::ChangeStamp ResultCache::stamp() const { return mWatch ? mWatch->current() : storage::ChangeStamp{}; }

void ResultCache::adopt(const storage::ChangeStamp& now) {
    if (now == mStamp) return;
    mEntries.clear();
    mBytes = 0;
    mStamp = now;
}

std::optional<QByteArray> ResultCache::find(const QString& sql) {
    if (!enabled() || sql.size() > kMaxKeyLength) return std::nullopt;
    const storage::ChangeStamp now = mWatch->current();
    std::lock_guard lock(mMutex);
    adopt(now);
    const auto it = mEntries.constFind(sql);
    if (it == mEntries.cend()) return std::nullopt;
    return *it;
}

void ResultCache::store(const QString& sql, const storage::ChangeStamp& before, const QByteArray& encoded) {
    if (!enabled() || sql.size() > kMaxKeyLength || encoded.isEmpty()) return;
    const qsizetype cost = encoded.size() + sql.size() * qsizetype(sizeof(QChar));
    if (cost > mCapacity / 4) return;  // one huge answer must not push out all the others
    const storage::ChangeStamp now = mWatch->current();
    // A commit between `before` and now may or may not be in the answer: it cannot be filed.
    if (now != before) return;
    std::lock_guard lock(mMutex);
    adopt(now);
    if (mEntries.contains(sql)) return;
    while (mBytes + cost > mCapacity && !mEntries.isEmpty()) {
        const auto victim = mEntries.begin();
        mBytes -= victim.value().size() + victim.key().size() * qsizetype(sizeof(QChar));
        mEntries.erase(victim);
    }
    mEntries.insert(sql, encoded);
    mBytes += cost;
}

qsizetype ResultCache::bytes() const {
    std::lock_guard lock(mMutex);
    return mBytes;
}

}  // namespace kiv::server::service
