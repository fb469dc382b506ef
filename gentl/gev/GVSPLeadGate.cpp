#include "gentl/gev/GVSPLeadGate.h"

#include <algorithm>
#include <utility>

#include "platform/MutexLock.h"

namespace zembrak::GenTL {
namespace {

// The run delay of the calling thread when it last asked any gate: a thread that waits for frames of two
// streams waits for processors all the same.
thread_local std::optional<uint64_t> t_lastRunDelay;

}  // namespace

bool GVSPLeadGate::Allow(std::optional<uint64_t> runDelay) {
    const std::optional<uint64_t> last = std::exchange(t_lastRunDelay, runDelay);
    if (!runDelay) {
        return false;
    }
    const bool busy = last && *runDelay >= *last && *runDelay - *last > kBusyNs;
    const platform::MutexLock guard(lock_);
    if (busy) {
        ++busyWaits_;
        paused_ = pauseLength_;
        pauseLength_ = std::min(pauseLength_ * 2, kLongestPause);
        quiet_ = 0;
        return false;
    }
    if (paused_ > 0) {
        --paused_;
        return false;
    }
    if (++quiet_ >= pauseLength_) {
        pauseLength_ = std::max(pauseLength_ / 2, kFirstPause);
        quiet_ = 0;
    }
    return true;
}

uint64_t GVSPLeadGate::BusyWaits() {
    const platform::MutexLock guard(lock_);
    return busyWaits_;
}

}  // namespace zembrak::GenTL
