#pragma once
// Set once when the server stops; waits that may be long (a login delay) end early when it is set.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kiv::server {

class StopSignal {
public:
    void set() {
        {
            std::lock_guard lock(mMutex);
            mSet = true;
        }
        mChanged.notify_all();
    }
    bool isSet() {
        std::lock_guard lock(mMutex);
        return mSet;
    }
    // Sleeps for the duration, or less when the signal is set meanwhile. True when it was set.
    bool waitFor(std::chrono::milliseconds duration) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, duration, [this] { return mSet; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSet = false;
};

}  // namespace kiv::server
