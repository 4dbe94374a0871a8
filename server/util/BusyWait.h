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
//
// A spin pays only when the thing comes within the budget. Each waiter (a connection waiting for its
// client, a database connection waiting for its answer) keeps a History: after a spin that found
// nothing it skips its next spin and sleeps at once, after a further empty one the next two, then
// four, up to kMaxSkips; the first spin that finds its work starts it afresh. A client that sends in
// bursts keeps its spins, a member reading the screen between two requests costs no CPU.
//
// The server's wait also spins only on CPUs that the machine leaves idle (spinOnIdleCpusOnly,
// IdleCpus.h): on a machine whose other work wants every CPU, a spin would take its CPU from a thread
// with work to do, so the waiters sleep at once until CPUs fall idle again.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "IdleCpus.h"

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

    // From now on, at most as many threads spin as the machine has idle CPUs (sampled by IdleCpus);
    // until the first sample as many as before.
    void spinOnIdleCpusOnly();
    // The same with the count of idle CPUs taken from `idle` (-1: not known): for tests.
    void spinOnlyWithin(const std::atomic<int>& idle) { mIdle = &idle; }

    bool enabled() const { return mBudget.count() > 0 && mSpinners > 0; }
    std::chrono::microseconds budget() const { return mBudget; }
    int spinners() const { return mSpinners; }

    static constexpr int kMaxSkips = 64;

    // What one waiter's spins found lately (see above). Used by one thread at a time.
    class History {
    public:
        // Spins this waiter will skip before it spins again.
        int skipsLeft() const { return mSkipsLeft; }

    private:
        friend class BusyWait;
        int mSkipsLeft = 0;
        int mNextSkips = 0;
    };

    // Calls ready() until it returns true or the budget is spent (looking once more at the end);
    // true when ready() said so. Returns false at once when spinning is off or as many threads as
    // allowed are spinning already.
    template <typename Ready>
    bool spin(Ready ready) const {
        return spinOnce(ready) == Outcome::Found;
    }

    // The same for a waiter with a history: skipped (false at once) while the history says so.
    template <typename Ready>
    bool spin(Ready ready, History& history) const {
        if (!enabled()) return false;
        if (history.mSkipsLeft > 0) {
            --history.mSkipsLeft;
            return false;
        }
        const Outcome outcome = spinOnce(ready);
        if (outcome == Outcome::Found) {
            history.mNextSkips = 0;
        } else if (outcome == Outcome::Missed) {
            history.mNextSkips = std::clamp(history.mNextSkips * 2, 1, kMaxSkips);
            history.mSkipsLeft = history.mNextSkips;
        }
        return outcome == Outcome::Found;
    }

private:
    enum class Outcome { Found, Missed, NotSpun };

    template <typename Ready>
    Outcome spinOnce(Ready& ready) const {
        if (!enabled()) return Outcome::NotSpun;
        int allowed = mSpinners;
        if (mIdleCpus) mIdleCpus->noteDemand();
        if (mIdle) {
            const int idle = mIdle->load(std::memory_order_relaxed);
            if (idle >= 0) allowed = std::min(allowed, idle);
        }
        if (mSpinning.fetch_add(1, std::memory_order_relaxed) >= allowed) {
            mSpinning.fetch_sub(1, std::memory_order_relaxed);
            return Outcome::NotSpun;
        }
        const Clock::time_point deadline = Clock::now() + mBudget;
        bool done = ready();
        bool last = false;
        while (!done && !last) {
            sched_yield();
            last = Clock::now() >= deadline;
            done = ready();
        }
        mSpinning.fetch_sub(1, std::memory_order_relaxed);
        return done ? Outcome::Found : Outcome::Missed;
    }

    std::chrono::microseconds mBudget;
    int mSpinners;
    mutable std::atomic<int> mSpinning{0};
    std::unique_ptr<IdleCpus> mIdleCpus;
    const std::atomic<int>* mIdle = nullptr;
};

}  // namespace kiv::server
