#include "IdleCpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "Log.h"

namespace kiv::server {

namespace {

// An average over about the last eight samples (80 ms): a burst of runnable threads shorter than
// that does not stop the spinning, a load that lasts does within a few samples.
constexpr double kNewSampleWeight = 1.0 / 8;

}  // namespace

std::optional<int> IdleCpus::runnableThreads(std::string_view loadavg) {
    // The fourth field: runnable/existing.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = loadavg.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        at = loadavg.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
    }
    int runnable = 0;
    const char* end = loadavg.data() + loadavg.size();
    const auto [next, error] = std::from_chars(loadavg.data() + at, end, runnable);
    if (error != std::errc() || next == end || *next != '/' || runnable < 0) return std::nullopt;
    return runnable;
}

int IdleCpus::idleOf(int runnable, int ownSpinning, int cpus) {
    const int others = std::max(0, runnable - std::max(0, ownSpinning) - 1);
    return std::max(0, cpus - others);
}

IdleCpus::IdleCpus(const std::atomic<int>& spinning) : mSpinning(spinning) {
    if (::access("/proc/loadavg", R_OK) != 0) return;
    try {
        mSampler = std::thread([this] { sample(); });
    } catch (const std::system_error& e) {
        // Out of threads (or of memory for a stack): the count stays unknown and the spinners are
        // bounded by the CPUs alone, as before there was a sampler.
        Log::warning(QStringLiteral("cannot start the thread that counts idle CPUs (%1): the busy wait "
                                    "spins without looking at the machine's load")
                         .arg(QString::fromLocal8Bit(e.what())));
    }
}

IdleCpus::~IdleCpus() {
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mStopped.notify_all();
    if (mSampler.joinable()) mSampler.join();
}

void IdleCpus::sample() {
    // The runnable count is the whole machine's, so it is set against the machine's CPUs (not the
    // ones this process may use, which bound the spinners elsewhere).
    const int cpus = std::max(1, int(::sysconf(_SC_NPROCESSORS_ONLN)));
    double average = -1;
    std::chrono::milliseconds interval = kSampleInterval;
    std::unique_lock lock(mMutex);
    while (!mStopped.wait_for(lock, interval, [this] { return mStop; })) {
        interval = mDemand.exchange(false, std::memory_order_relaxed) ? kSampleInterval : kQuietInterval;
        const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[128];
        const ssize_t got = ::read(fd, text, sizeof text);
        ::close(fd);
        if (got <= 0) continue;
        const std::optional<int> runnable = runnableThreads(std::string_view(text, std::size_t(got)));
        if (!runnable) continue;
        const double now = idleOf(*runnable, mSpinning.load(std::memory_order_relaxed), cpus);
        average = average < 0 ? now : average + (now - average) * kNewSampleWeight;
        mIdle.store(int(std::floor(average)), std::memory_order_relaxed);
    }
}

}  // namespace kiv::server
