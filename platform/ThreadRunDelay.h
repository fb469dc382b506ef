#pragma once

#include <cstdint>
#include <optional>

namespace zembrak::platform {

// How long the calling thread has waited for a processor while it was ready to run, as the kernel counts
// it (run_delay in /proc/thread-self/schedstat): a thread that the machine's load keeps waiting shows it
// here, whether it was woken late or preempted. Each thread keeps the file open from its first read to
// its end, so a read costs one system call.
class ThreadRunDelay {
public:
    // Nanoseconds since the thread started; nullopt where the kernel does not count them.
    static std::optional<uint64_t> Read();
};

}  // namespace zembrak::platform
