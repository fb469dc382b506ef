/*
 * Reads the steady clock, as milliseconds for MonotonicMillis() and as a fixed end point for
 * Deadline, where the largest time point stands for no end.
 */
#include "platform/Clock.h"

namespace zembrak::platform {

int64_t MonotonicMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

Deadline::Deadline(std::chrono::milliseconds timeout) : when_(SteadyClock::now() + timeout) {}

Deadline Deadline::Never() { return Deadline(SteadyClock::time_point::max()); }

bool Deadline::Expired() const { return SteadyClock::now() >= when_; }

std::chrono::milliseconds Deadline::Remaining() const {
    const auto now = SteadyClock::now();
    if (now >= when_) {
        return std::chrono::milliseconds(0);
    }
    if (when_ == SteadyClock::time_point::max()) {
        return std::chrono::milliseconds::max();
    }
    // Rounds down: with 0.4 ms left this gives 0 although Expired() is still false.
    return std::chrono::duration_cast<std::chrono::milliseconds>(when_ - now);
}

}  // namespace zembrak::platform
