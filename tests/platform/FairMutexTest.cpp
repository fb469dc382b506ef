#include "platform/FairMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"

namespace zembrak::platform {
namespace {

// Waiters get the lock in the order they asked for it, and the holder that lets go and asks again at
// once (as a thread does that locks in a tight loop) queues behind them instead of taking it back.
TEST(FairMutexTest, WaitersGoFirstInTheOrderTheyAsked) {
    FairMutex mutex{LockLevel::PortGEV};
    std::string order;
    mutex.lock();
    std::vector<std::thread> waiters;
    for (const char name : std::string("BCD")) {
        const std::size_t before = mutex.Waiting();
        waiters.emplace_back([&, name] {
            const std::lock_guard guard(mutex);
            order.push_back(name);
        });
        EXPECT_TRUE(zembrak::test::Eventually([&] { return mutex.Waiting() == before + 1; }));
    }
    mutex.unlock();
    mutex.lock();
    order.push_back('A');
    mutex.unlock();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(order, "BCDA");
    EXPECT_EQ(mutex.Waiting(), 0u);
}

}  // namespace
}  // namespace zembrak::platform
