#pragma once

#include <cstdint>
#include <optional>

#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// Whether a consumer waiting for a frame may receive it in the place of a receive thread that runs at a
// raised priority (GVSPReceiver::Lead). The consumer keeps its own priority: on a busy machine it may wait
// milliseconds for a processor, in the middle of a frame, while the camera's packets pile up in a socket
// that holds perhaps a frame; the receive thread would have run at once. So consumers lead only while
// they are not kept waiting. Each would-be leader says how long its thread has waited for a processor so
// far (ThreadRunDelay); more than kBusy since that thread last asked ends leading for the next
// kFirstPause asks, and each further such wait while paused, or soon after, pauses twice as long, up to
// kLongestPause. As many asks without such a wait as the pause is long halve it again. A thread whose
// waits the kernel does not count never leads.
class GVSPLeadGate {
public:
    static constexpr uint64_t kBusyNs = 1'000'000;
    static constexpr uint32_t kFirstPause = 16;
    static constexpr uint32_t kLongestPause = 4096;

    // For the calling thread, whose run delay (ns since it started) is `runDelay`.
    bool Allow(std::optional<uint64_t> runDelay);
    // Waits above kBusy seen since the gate was made.
    uint64_t BusyWaits();

private:
    platform::Mutex lock_{platform::LockLevel::GVSPLeadGate};
    uint32_t paused_ ZBK_GUARDED_BY(lock_) = kFirstPause;
    uint32_t pauseLength_ ZBK_GUARDED_BY(lock_) = kFirstPause;
    uint32_t quiet_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t busyWaits_ ZBK_GUARDED_BY(lock_) = 0;
};

}  // namespace zembrak::GenTL
