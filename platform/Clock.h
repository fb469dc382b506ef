#pragma once

#include <chrono>
#include <cstdint>

namespace zembrak::platform {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds on the monotonic clock; only differences are meaningful.
int64_t MonotonicMillis();

// A point on the monotonic clock after which a wait gives up.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout);
    static Deadline Never();

    bool Expired() const;
    // Time left, never negative.
    std::chrono::milliseconds Remaining() const;
    SteadyClock::time_point When() const { return when_; }

private:
    explicit Deadline(SteadyClock::time_point when) : when_(when) {}
    SteadyClock::time_point when_;
};

}  // namespace zembrak::platform
