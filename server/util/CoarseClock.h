#pragma once
// A monotonic clock that ticks only every few milliseconds (the kernel's timer tick) and is read
// without asking the hardware: about a fifth of what reading std::chrono::steady_clock costs. For
// time limits that are checked very often and need no finer resolution than that, such as a
// statement's limit checked every hundred steps of the database's virtual machine.

#include <time.h>

#include <chrono>

namespace kiv::server {

struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

}  // namespace kiv::server
