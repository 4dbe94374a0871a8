#pragma once
// How many of the machine's CPUs have nothing to run, sampled from the kernel's count of runnable
// threads.
//
// A spinning thread (BusyWait) pays for itself only on a CPU that would otherwise be idle. When
// other work wants every CPU (other services, builds, the database under load), a spinner takes its
// CPU from a thread that has work to do, and the waits it shortens cost more than they save. A
// sampler thread reads the number of runnable threads of the whole machine (/proc/loadavg) every
// kSampleInterval; the threads spinning in this process at that moment are not counted, since they
// would give their CPU up at once. The CPUs left over, averaged over the last samples, are what may
// spin. While nobody asks to spin (a quiet server) it samples every kQuietInterval only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace kiv::server {

class IdleCpus {
public:
    static constexpr std::chrono::milliseconds kSampleInterval{10};
    static constexpr std::chrono::milliseconds kQuietInterval{500};

    // Starts sampling: `spinning` is the number of this process's threads spinning now. Without
    // /proc/loadavg (not Linux) idle() stays unknown.
    explicit IdleCpus(const std::atomic<int>& spinning);
    ~IdleCpus();
    IdleCpus(const IdleCpus&) = delete;
    IdleCpus& operator=(const IdleCpus&) = delete;

    // The whole CPUs idle on average over the last samples; -1 while not known.
    int idle() const { return mIdle.load(std::memory_order_relaxed); }
    const std::atomic<int>& idleCount() const { return mIdle; }
    // A thread is about to spin: sample at the short interval.
    void noteDemand() {
        if (!mDemand.load(std::memory_order_relaxed)) mDemand.store(true, std::memory_order_relaxed);
    }

    // The runnable threads of the machine, from the text of /proc/loadavg ("0.50 0.40 0.30 3/512 99").
    static std::optional<int> runnableThreads(std::string_view loadavg);
    // The CPUs that `runnable` threads leave idle on a machine of `cpus`, when `ownSpinning` of them
    // are this process's spinners and one is the sampler itself.
    static int idleOf(int runnable, int ownSpinning, int cpus);

private:
    const std::atomic<int>& mSpinning;
    std::atomic<int> mIdle{-1};
    std::atomic<bool> mDemand{false};
    std::mutex mMutex;
    std::condition_variable mStopped;
    bool mStop = false;  // under mMutex
    std::thread mSampler;

    void sample();
};

}  // namespace kiv::server
