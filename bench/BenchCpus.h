#pragma once
// The CPUs a benchmark may run on: its process's affinity (taskset, a cgroup's cpuset), inherited by
// the servers it starts. Its figures were measured on these, not on every CPU the machine has, so
// they are what a benchmark prints beside them.

#include <sched.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kiv::bench {

struct CpuAffinity {
    int count = 0;
    std::string list;  // the CPU numbers in ranges, as taskset -c takes them: "0-3,8"
};

// Throws std::system_error when the kernel does not say.
inline CpuAffinity cpuAffinity() {
    // cpu_set_t holds 1024 CPUs; the kernel refuses a smaller mask than its own with EINVAL.
    for (int capacity = 1024;; capacity *= 2) {
        cpu_set_t* set = CPU_ALLOC(capacity);
        if (!set) throw std::system_error(ENOMEM, std::generic_category(), "cannot hold a CPU mask");
        const std::size_t size = CPU_ALLOC_SIZE(capacity);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) != 0) {
            const int error = errno;
            CPU_FREE(set);
            if (error == EINVAL && capacity < (1 << 20)) continue;
            throw std::system_error(error, std::generic_category(), "sched_getaffinity of this process");
        }
        CpuAffinity affinity;
        affinity.count = CPU_COUNT_S(size, set);
        for (int cpu = 0; cpu < capacity; ++cpu) {
            if (!CPU_ISSET_S(cpu, size, set)) continue;
            int last = cpu;
            while (last + 1 < capacity && CPU_ISSET_S(last + 1, size, set)) ++last;
            if (!affinity.list.empty()) affinity.list += ',';
            affinity.list += std::to_string(cpu);
            if (last > cpu) affinity.list += '-' + std::to_string(last);
            cpu = last;
        }
        CPU_FREE(set);
        return affinity;
    }
}

// "5 CPUs (affinity 0-4)", for a benchmark's heading.
inline std::string describeCpus() {
    const CpuAffinity affinity = cpuAffinity();
    return std::to_string(affinity.count) + (affinity.count == 1 ? " CPU" : " CPUs") + " (affinity " +
           affinity.list + ")";
}

}  // namespace kiv::bench
