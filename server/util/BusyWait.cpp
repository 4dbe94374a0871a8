#include "BusyWait.h"

#include <algorithm>

namespace kiv::server {

int BusyWait::defaultSpinners() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(0, cpus / 2 - 1);
}

const BusyWait& BusyWait::never() {
    static const BusyWait none(std::chrono::microseconds(0), 0);
    return none;
}

}  // namespace kiv::server
