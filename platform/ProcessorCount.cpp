/*
 * Counts the processors the process may run on from a kernel affinity mask, falling back to the
 * standard library's hardware count when no mask can be read.
 */
#include "platform/ProcessorCount.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace zembrak::platform {

bool ProcessorCount::ProcessMask(cpu_set_t& set) {
    CPU_ZERO(&set);
    // The process ID names the main thread alone on Linux.
    if (::sched_getaffinity(::getpid(), sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return true;
    }
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0;
}

int ProcessorCount::Usable() {
    cpu_set_t set;
    if (ProcessMask(set)) {
        return std::max(CPU_COUNT(&set), 1);
    }
    // hardware_concurrency() may return 0 for an unknown count, hence the floor.
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace zembrak::platform
