#include "platform/FairMutex.h"

#include "platform/MutexLock.h"

namespace zembrak::platform {

void FairMutex::lock() {
    place_.Taking();
    {
        MutexLock guard(lock_);
        const uint64_t ticket = next_++;
        guard.Wait(turn_, [&]() ZBK_REQUIRES(lock_) { return serving_ == ticket; });
    }
    place_.Took();
}

void FairMutex::unlock() {
    place_.Released();
    {
        const MutexLock guard(lock_);
        ++serving_;
    }
    // Every waiter checks whether its turn has come; only one of them goes on.
    turn_.notify_all();
}

std::size_t FairMutex::Waiting() const {
    const MutexLock guard(lock_);
    // The holder's ticket is served but not yet handed on.
    const uint64_t held = next_ > serving_ ? 1 : 0;
    return static_cast<std::size_t>(next_ - serving_ - held);
}

}  // namespace zembrak::platform
