#pragma once
// File descriptors for client connections. A process at its descriptor limit cannot even accept a
// connection to turn it away, and the storage pool, the database files and TLS need descriptors of
// their own: so the listener keeps a reserve free and closes connections that would eat into it,
// and when accepting fails for want of descriptors it pauses instead of trying again at once.

#include <QString>
#include <chrono>

namespace kiv::server::net {

class DescriptorBudget {
public:
    // Descriptors kept free for everything but client connections.
    static constexpr int kReserve = 64;

    // Reads the process's limit, raising the soft limit towards the hard one when it would not hold
    // `wantedConnections` connections and the reserve.
    explicit DescriptorBudget(int wantedConnections);

    int limit() const { return mLimit; }
    // Roughly how many client connections fit under the limit.
    int connections() const { return mLimit > kReserve ? mLimit - kReserve : 0; }
    // Whether a connection accepted on descriptor `fd` may be served. The kernel hands out the lowest
    // free descriptor, so at least `fd` descriptors are open besides it.
    bool roomFor(int fd) const { return fd < mLimit - kReserve; }

private:
    int mLimit = 0;
};

// A log line at most once a second: lines in between are counted and the next line that goes out
// says how many were held back. For events a busy peer can repeat thousands of times a second.
class ThrottledLog {
public:
    explicit ThrottledLog(std::chrono::milliseconds interval = std::chrono::seconds(1))
        : mInterval(interval) {}
    void line(const QString& text);
    int heldBack() const { return mHeldBack; }

private:
    std::chrono::milliseconds mInterval;
    std::chrono::steady_clock::time_point mLast{};
    bool mAny = false;
    int mHeldBack = 0;
};

}  // namespace kiv::server::net
