/*
 * Reads the calling thread's CPU clock and joins its seconds and nanoseconds into one duration.
 */
#include "platform/ThreadCPUTime.h"

#include <time.h>

namespace zembrak::platform {

std::chrono::nanoseconds ThreadCPUTime::Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace zembrak::platform
