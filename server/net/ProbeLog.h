#pragma once
// Connections that end without asking anything but the status (a load balancer's or a monitor's probe:
// connect and close, or one status request) are not logged one by one, which would bury the log under
// a line every few seconds. They are counted, and one line at most a minute says how many ended since
// the last such line. Any other connection is logged as before.

#include <QString>
#include <chrono>
#include <mutex>

namespace kiv::server::net {

class ProbeLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{60};

    // A probe connection ended at `now`; logs the count when the last line is kInterval old or older
    // (the first probe of the process is logged at once). Returns whether it logged.
    bool ended(Clock::time_point now = Clock::now());

    // The one log of this process.
    static ProbeLog& instance();

private:
    std::mutex mMutex;
    long mCount = 0;
    bool mLogged = false;
    Clock::time_point mLastLine{};
};

}  // namespace kiv::server::net
