#include "platform/FairMutex.h"

namespace zembrak::platform {

void FairMutex::lock() {
    std::unique_lock guard(lock_);
    const uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
    {
        const std::lock_guard guard(lock_);
        ++serving_;
    }
    // Every waiter checks whether its turn has come; only one of them goes on.
    turn_.notify_all();
}

std::size_t FairMutex::Waiting() const {
    const std::lock_guard guard(lock_);
    // The holder's ticket is served but not yet handed on.
    const uint64_t held = next_ > serving_ ? 1 : 0;
    return static_cast<std::size_t>(next_ - serving_ - held);
}

}  // namespace zembrak::platform
