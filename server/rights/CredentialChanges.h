#pragma once
// The changes of login name or password that this server made, counted per login name, so that the
// member's other sessions end at their next call: each session keeps the count it logged in under and
// is ended when the count has moved on. Changes made elsewhere (another server on the same database,
// `kivserver member`) are found by looking at the member's row again now and then (Session.h).

#include <QHash>
#include <QString>
#include <atomic>
#include <mutex>

namespace kiv::server::rights {

class CredentialChanges {
public:
    // Asked at every call of every session: while no member's credentials changed (nearly always)
    // it answers without taking the lock the connection threads would queue on.
    quint64 generation(const QString& login) const {
        if (!mAnyChange.load(std::memory_order_acquire)) return 0;
        std::lock_guard lock(mMutex);
        return mGenerations.value(login, 0);
    }
    // Called after the member's row changed its login name or password; returns the new count.
    quint64 bump(const QString& login) {
        std::lock_guard lock(mMutex);
        const quint64 count = ++mGenerations[login];
        mAnyChange.store(true, std::memory_order_release);
        return count;
    }

private:
    mutable std::mutex mMutex;
    std::atomic<bool> mAnyChange{false};
    QHash<QString, quint64> mGenerations;  // one entry per login name ever changed: members only
};

}  // namespace kiv::server::rights
