#pragma once
// How often a login name may be changed, from one address and by one member. Login names are
// unique, so a rename to a name that another member holds is refused, and each refusal tells that the
// name is taken: a member who renames again and again learns other members' login names. A
// department's members rename rarely, so a few changes an hour per address (an IPv6 peer by its /64,
// PeerNetwork.h) and per member leave the members window its use and make that search take weeks,
// however many addresses the member tries from. A member is counted under their login name, and the
// count follows them when a rename goes through.

#include <QHash>
#include <QString>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "LoginName.h"
#include "PeerNetwork.h"

namespace kiv::server::rights {

class RenameLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultPerWindow = 6;
    static constexpr std::chrono::minutes kDefaultWindow{60};
    static constexpr int kMaxTracked = 10000;  // addresses, and members, kept at most

    explicit RenameLimit(int perWindow = kDefaultPerWindow, Clock::duration window = kDefaultWindow,
                         std::function<Clock::time_point()> now = &Clock::now)
        : mPerWindow(perWindow), mWindow(window), mNow(std::move(now)) {}

    // Counts one change from the address by the member (their login name now); false (and nothing
    // counted) when the changes of either in the last window already reach the limit.
    bool take(const QString& address, const QString& member) {
        std::lock_guard lock(mMutex);
        const Clock::time_point now = mNow();
        std::deque<Clock::time_point>& byAddress = recent(mByAddress, peerNetwork(address), now);
        std::deque<Clock::time_point>& byMember = recent(mByMember, normalisedLoginName(member), now);
        if (int(byAddress.size()) >= mPerWindow || int(byMember.size()) >= mPerWindow) return false;
        byAddress.push_back(now);
        byMember.push_back(now);
        return true;
    }
    // The member's login name changed from `before` to `after`: their count goes with them.
    void follow(const QString& before, const QString& after) {
        std::lock_guard lock(mMutex);
        const QString from = normalisedLoginName(before), to = normalisedLoginName(after);
        if (from == to || !mByMember.contains(from)) return;
        std::deque<Clock::time_point> moved = mByMember.take(from);
        std::deque<Clock::time_point>& into = mByMember[to];
        into.insert(into.end(), moved.begin(), moved.end());
        std::sort(into.begin(), into.end());
    }

private:
    using Table = QHash<QString, std::deque<Clock::time_point>>;
    int mPerWindow;
    Clock::duration mWindow;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    Table mByAddress;
    Table mByMember;

    // The changes of `key` within the window.
    std::deque<Clock::time_point>& recent(Table& table, const QString& key, Clock::time_point now) {
        if (!table.contains(key) && table.size() >= kMaxTracked) forgetOld(table, now);
        std::deque<Clock::time_point>& times = table[key];
        while (!times.empty() && now - times.front() >= mWindow) times.pop_front();
        return times;
    }
    // Drops the keys whose last change is older than the window; when none is, the table is full of
    // keys that rename all the time and the stalest goes.
    void forgetOld(Table& table, Clock::time_point now) {
        for (auto it = table.begin(); it != table.end();)
            it = it->empty() || now - it->back() >= mWindow ? table.erase(it) : std::next(it);
        if (table.size() < kMaxTracked) return;
        auto stalest = table.begin();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->back() < stalest->back()) stalest = it;
        table.erase(stalest);
    }
};

}  // namespace kiv::server::rights
