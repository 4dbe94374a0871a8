#pragma once
// How often the members behind one address, and one member from any address, may change a login
// name. Login names are unique, so a rename to a name that another member holds is refused, and each
// refusal tells that the name is taken: a member who renames again and again learns other members'
// login names. A department's members rename rarely, so a few changes an hour per address and per
// member leave the members window its use and make that search take weeks, from one address or
// from many.

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "PeerNetwork.h"

namespace kiv::server::rights {

class RenameLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultPerWindow = 6;
    static constexpr std::chrono::minutes kDefaultWindow{60};
    static constexpr int kMaxTrackedAddresses = 10000;

    explicit RenameLimit(int perWindow = kDefaultPerWindow, Clock::duration window = kDefaultWindow,
                         std::function<Clock::time_point()> now = &Clock::now)
        : mPerWindow(perWindow), mWindow(window), mNow(std::move(now)) {}

    // Counts one change from the address; false (and nothing counted) when its changes in the last
    // window already reach the limit.
    bool take(const QString& address) { return take(address, QString()); }
    // Counts one change by the member (their identity) from the address; false, and nothing counted,
    // when the changes of either in the last window already reach the limit. An empty member counts
    // the address alone.
    bool take(const QString& address, const QString& member) {
        std::lock_guard lock(mMutex);
        const Clock::time_point now = mNow();
        // An IPv6 peer counts by its /64 (PeerNetwork.h).
        std::deque<Clock::time_point>& byAddress = recent(mByAddress, peerNetwork(address), now);
        std::deque<Clock::time_point>* byMember =
            member.isEmpty() ? nullptr : &recent(mByMember, member, now);
        if (int(byAddress.size()) >= mPerWindow || (byMember && int(byMember->size()) >= mPerWindow))
            return false;
        byAddress.push_back(now);
        if (byMember) byMember->push_back(now);
        return true;
    }

private:
    int mPerWindow;
    Clock::duration mWindow;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    using Table = QHash<QString, std::deque<Clock::time_point>>;
    Table mByAddress;
    Table mByMember;

    // The key's changes within the window (a table that is full first forgets old keys).
    std::deque<Clock::time_point>& recent(Table& table, const QString& key, Clock::time_point now) {
        if (!table.contains(key) && table.size() >= kMaxTrackedAddresses) forgetOld(table, now);
        std::deque<Clock::time_point>& times = table[key];
        while (!times.empty() && now - times.front() >= mWindow) times.pop_front();
        return times;
    }

    // Drops the keys whose last change is older than the window; when none is, the table is full of
    // keys that rename all the time and the stalest goes.
    void forgetOld(Table& table, Clock::time_point now) {
        for (auto it = table.begin(); it != table.end();)
            it = it->empty() || now - it->back() >= mWindow ? table.erase(it) : std::next(it);
        if (table.size() < kMaxTrackedAddresses) return;
        auto stalest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->back() < stalest->back()) stalest = it;
        table.erase(stalest);
    }
};

}  // namespace kiv::server::rights
