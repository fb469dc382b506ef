#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zembrak::GenTL {

// The pauses before the reconnects of one run of lost connections: the first short, each later one twice
// the one before up to a ceiling, so that a camera which drops every connection at once is not asked
// again and again. A frame received ends the run (Reset). Read from any thread; advanced by one.
class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{10};
    static constexpr std::chrono::milliseconds kLongest{2000};

    // The pause before the next attempt; the one after it is twice as long.
    std::chrono::milliseconds Next();
    // The next pause is at least `floor` (after an attempt that failed).
    void AtLeast(std::chrono::milliseconds floor);
    void Reset() { nextMs_.store(kFirst.count()); }
    std::chrono::milliseconds Peek() const { return std::chrono::milliseconds(nextMs_.load()); }

private:
    std::atomic<int64_t> nextMs_{kFirst.count()};
};

}  // namespace zembrak::GenTL
