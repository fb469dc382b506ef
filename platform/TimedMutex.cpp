#include "platform/TimedMutex.h"

namespace zembrak::platform {

bool TimedMutex::TryLockUntil(SteadyClock::time_point deadline) {
    std::unique_lock guard(lock_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) {
        return false;
    }
    held_ = true;
    return true;
}

void TimedMutex::unlock() {
    {
        const std::lock_guard guard(lock_);
        held_ = false;
    }
    released_.notify_one();
}

}  // namespace zembrak::platform
