/*
 * Builds a lock with a deadline from a flag, a briefly held inner mutex that guards it and a
 * condition variable that announces each release.
 */
#include "platform/TimedMutex.h"

#include "platform/MutexLock.h"

namespace zembrak::platform {

bool TimedMutex::TryLockUntil(SteadyClock::time_point deadline) {
    place_.Taking();
    {
        MutexLock guard(lock_);
        if (!guard.WaitUntil(released_, deadline, [this]() ZBK_REQUIRES(lock_) { return !held_; })) {
            return false;
        }
        held_ = true;
    }
    place_.Took();
    return true;
}

void TimedMutex::unlock() {
    place_.Released();
    {
        const MutexLock guard(lock_);
        held_ = false;
    }
    // Notified after the inner lock is let go, so the woken waiter need not block on it.
    released_.notify_one();
}

}  // namespace zembrak::platform
