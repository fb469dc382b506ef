#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/Eventually.h"

namespace zembrak::platform {
namespace {

using namespace std::chrono_literals;

// A receive thread's short pause must run its full length when nobody calls, and end as soon as another
// thread signals (a stop or a request must not sit out a pause, however long it was asked to be).
TEST(WakeEventTest, PauseRunsItsLengthUnlessSignalled) {
    WakeEvent event;
    const auto start = SteadyClock::now();
    EXPECT_EQ(event.Pause(2000us), WakeEvent::Wait::Timeout);
    EXPECT_GE(SteadyClock::now() - start, 2000us);

    // Signalled once this thread sleeps in its pause.
    std::thread signaller([&, pausing = zembrak::test::ThisThreadId()] {
        zembrak::test::WaitUntilBlocked(pausing);
        event.Signal();
    });
    const auto woken = SteadyClock::now();
    EXPECT_EQ(event.Pause(std::chrono::microseconds(30s)), WakeEvent::Wait::Woken);
    EXPECT_LT(SteadyClock::now() - woken, 10s);
    signaller.join();

    // A signal given before the pause ends it at once, until cleared.
    EXPECT_EQ(event.Pause(std::chrono::microseconds(30s)), WakeEvent::Wait::Woken);
    event.Clear();
    EXPECT_EQ(event.Pause(100us), WakeEvent::Wait::Timeout);
}

}  // namespace
}  // namespace zembrak::platform
