#include "platform/TimedMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace zembrak::platform {
namespace {

using namespace std::chrono_literals;

// Tries the mutex from another thread until `deadline`; true when it got it (and let it go again).
bool TakenElsewhere(TimedMutex& mutex, SteadyClock::time_point deadline) {
    bool taken = false;
    std::thread other([&] {
        if (mutex.TryLockUntil(deadline)) {
            const TimedMutex::Hold hold(mutex, std::adopt_lock);
            taken = true;
        }
    });
    other.join();
    return taken;
}

// A waiter gives up at its own deadline while another holds the mutex, takes it when it is let go in
// time, and takes a free mutex even with a deadline already past.
TEST(TimedMutexTest, AWaiterKeepsItsOwnDeadline) {
    TimedMutex mutex{LockLevel::ZBKFetchTurn};
    EXPECT_TRUE(TakenElsewhere(mutex, SteadyClock::now() - 1s));
    bool taken = false;
    std::thread waiter;
    if (mutex.TryLockUntil(SteadyClock::now())) {
        const TimedMutex::Hold hold(mutex, std::adopt_lock);
        const auto start = SteadyClock::now();
        EXPECT_FALSE(TakenElsewhere(mutex, start + 100ms));
        EXPECT_GE(SteadyClock::now() - start, 100ms);
        EXPECT_FALSE(TakenElsewhere(mutex, SteadyClock::now()));
        waiter = std::thread([&] { taken = TakenElsewhere(mutex, SteadyClock::now() + 30s); });
        std::this_thread::sleep_for(20ms);
    } else {
        ADD_FAILURE() << "a free mutex was not taken";
    }
    if (waiter.joinable()) {
        waiter.join();
    }
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace zembrak::platform
