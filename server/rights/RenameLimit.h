#pragma once
// How often the members behind one address may change a login name. Login names are unique, so a
// rename to a name that another member holds is refused, and each refusal tells that the name is
// taken: a member who renames again and again learns other members' login names. A department's
// members rename rarely, so a few changes an hour per address leave the members window its use and
// make that search take weeks.

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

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
    bool take(const QString& address) {
        std::lock_guard lock(mMutex);
        const Clock::time_point now = mNow();
        if (!mByAddress.contains(address) && mByAddress.size() >= kMaxTrackedAddresses) forgetOld(now);
        std::deque<Clock::time_point>& times = mByAddress[address];
        while (!times.empty() && now - times.front() >= mWindow) times.pop_front();
        if (int(times.size()) >= mPerWindow) return false;
        times.push_back(now);
        return true;
    }

private:
    int mPerWindow;
    Clock::duration mWindow;
    std::function<Clock::time_point()> mNow;
    std::mutex mMutex;
    QHash<QString, std::deque<Clock::time_point>> mByAddress;

    // Drops the addresses whose last change is older than the window; when none is, the table is full
    // of addresses that rename all the time and the stalest goes.
    void forgetOld(Clock::time_point now) {
        for (auto it = mByAddress.begin(); it != mByAddress.end();)
            it = it->empty() || now - it->back() >= mWindow ? mByAddress.erase(it) : std::next(it);
        if (mByAddress.size() < kMaxTrackedAddresses) return;
        auto stalest = mByAddress.begin();
        for (auto it = mByAddress.begin(); it != mByAddress.end(); ++it)
            if (it->back() < stalest->back()) stalest = it;
        mByAddress.erase(stalest);
    }
};

}  // namespace kiv::server::rights
