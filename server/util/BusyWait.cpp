/*
 * Works out how many threads may spin: by default from the process's CPUs, on request also within
 * the machine's idle ones.
 */
#include "BusyWait.h"

#include <algorithm>

namespace kiv::server {

int BusyWait::availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// 8 CPUs give 3 spinners, 2 or 3 give none.
int BusyWait::defaultSpinners() { return std::max(0, availableCpus() / 2 - 1); }

void BusyWait::spinOnIdleCpusOnly() {
    if (!enabled() || mIdleCpus) return;
    mIdleCpus = std::make_unique<IdleCpus>(mSpinning);
    spinOnlyWithin(mIdleCpus->idleCount());
}

const BusyWait& BusyWait::never() {
    static const BusyWait none(std::chrono::microseconds(0), 0);
    return none;
}

}  // namespace kiv::server
