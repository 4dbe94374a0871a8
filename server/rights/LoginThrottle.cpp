#include "LoginThrottle.h"

#include <algorithm>

namespace kiv::server::rights {

LoginThrottle::LoginThrottle(Limits limits, std::function<Clock::time_point()> now)
    : mLimits(limits), mNow(std::move(now)) {}

LoginThrottle::Milliseconds LoginThrottle::delayOf(QHash<QString, Entry>& table, const QString& key, int freeFailures,
                                                   Clock::time_point now) {
    auto it = table.find(key);
    if (it == table.end()) return Milliseconds(0);
    if (now - it->last > mLimits.forgetAfter) {
        table.erase(it);
        return Milliseconds(0);
    }
    const int excess = it->failures - freeFailures;
    if (excess <= 0) return Milliseconds(0);
    Milliseconds delay = mLimits.firstDelay;
    for (int i = 1; i < excess && delay < mLimits.maxDelay; ++i) delay *= 2;
    return std::min(delay, mLimits.maxDelay);
}

LoginThrottle::Milliseconds LoginThrottle::delayFor(const QString& login, const QString& peerAddress) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    return std::max(delayOf(mByLogin, login, mLimits.freeFailuresPerLogin, now),
                    delayOf(mByPeer, peerAddress, mLimits.freeFailuresPerPeer, now));
}

void LoginThrottle::bump(QHash<QString, Entry>& table, const QString& key, Clock::time_point now) {
    if (!table.contains(key) && table.size() >= mLimits.maxTracked) {
        // Make room: drop what is forgotten anyway, else the entry least recently failed.
        for (auto it = table.begin(); it != table.end();)
            it = now - it->last > mLimits.forgetAfter ? table.erase(it) : std::next(it);
        if (table.size() >= mLimits.maxTracked) {
            auto stalest = std::min_element(table.begin(), table.end(),
                                            [](const Entry& a, const Entry& b) { return a.last < b.last; });
            table.erase(stalest);
        }
    }
    Entry& e = table[key];
    if (e.failures > 0 && now - e.last > mLimits.forgetAfter) e.failures = 0;
    ++e.failures;
    e.last = now;
}

void LoginThrottle::recordFailure(const QString& login, const QString& peerAddress) {
    std::lock_guard lock(mMutex);
    const Clock::time_point now = mNow();
    bump(mByLogin, login, now);
    bump(mByPeer, peerAddress, now);
}

void LoginThrottle::recordSuccess(const QString& login) {
    std::lock_guard lock(mMutex);
    mByLogin.remove(login);
}

}  // namespace kiv::server::rights
