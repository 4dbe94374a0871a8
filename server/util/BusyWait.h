#pragma once
// Waiting without sleeping, for a short while, before a blocking wait.
//
// A thread that sleeps until its socket has data is woken by the kernel when the data lands; on a
// virtual machine that wake-up (an interrupt to an idle CPU) can cost as much as a loopback round
// trip. A thread that keeps asking sees the data as soon as it lands. The server asks like this for
// PostgreSQL's answer to a statement it has just sent, and for the next request of a client it has
// just answered (a client sends its reads in bursts).
//
// Between two looks the thread yields its CPU: the kernel often puts the thread it woke (the
// database backend, the client) on the waker's CPU, and a spinner that never yields would keep it
// waiting there. Every wait is bounded by the budget, after which the caller sleeps as usual, and
// only so many threads spin at the same time, so that spinning never takes the CPUs the database
// and the other clients' threads need: by default half the CPUs this process may run on, less one,
// which is none on a machine of two CPUs.

#include <sched.h>

#include <atomic>
#include <chrono>

namespace kiv::server {

class BusyWait {
public:
    using Clock = std::chrono::steady_clock;

    // budget 0 or spinners 0: never spin.
    BusyWait(std::chrono::microseconds budget, int spinners) : mBudget(budget), mSpinners(spinners) {}
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

    static constexpr std::chrono::microseconds kDefaultBudget{150};
    // Half the CPUs this process may run on, less one.
    static int defaultSpinners();
    // The CPUs this process may run on.
    static int availableCpus();
    // A wait that never spins, for components given none.
    static const BusyWait& never();

    bool enabled() const { return mBudget.count() > 0 && mSpinners > 0; }
    std::chrono::microseconds budget() const { return mBudget; }
    int spinners() const { return mSpinners; }

    // Calls ready() until it returns true or the budget is spent; true when ready() said so. Returns
    // false at once when spinning is off or as many threads as allowed are spinning already.
    template <typename Ready>
    bool spin(Ready ready) const {
        if (!enabled()) return false;
        if (mSpinning.fetch_add(1, std::memory_order_relaxed) >= mSpinners) {
            mSpinning.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        const Clock::time_point deadline = Clock::now() + mBudget;
        bool done = ready();
        while (!done && Clock::now() < deadline) {
            sched_yield();
            done = ready();
        }
        mSpinning.fetch_sub(1, std::memory_order_relaxed);
        return done;
    }

private:
    std::chrono::microseconds mBudget;
    int mSpinners;
    mutable std::atomic<int> mSpinning{0};
};

}  // namespace kiv::server
