#include "platform/OwnedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace zembrak::platform {
namespace {

using namespace std::chrono_literals;

// The state a test thread shares with its owner: the stop request it waits for.
struct StopFlag {
    std::atomic<bool> stop{false};

    void RequestStop() noexcept {
        stop.store(true);
        stop.notify_all();
    }
};

using Owner = std::unique_ptr<OwnedThread<StopFlag>>;

// Each way an owner ends its thread, from another thread or from the thread itself (a callback stopping or
// deleting what owns it). In every case the work sees the stop, and reads its state after the owner may
// be gone (an address sanitizer build catches a state that died with its owner). From another thread,
// the call that ends the thread returns only once the work has returned. As the class asks, the owner
// guards the object with its own lock: the thread may run before Start has stored it.
TEST(OwnedThreadTest, EveryWayOfEndingTheThreadStopsTheWorkWhichKeepsItsState) {
    struct Case {
        const char* name;
        bool onOwnThread;
        void (*end)(Owner&);
    };
    const Case cases[] = {
        {"Stop from another thread", false, [](Owner& owner) { owner->Stop(); }},
        {"destroyed by another thread", false, [](Owner& owner) { owner.reset(); }},
        {"started again by another thread", false,
         [](Owner& owner) { EXPECT_TRUE(owner->Start([](StopFlag&) {})); }},
        {"moved over by another thread", false, [](Owner& owner) { *owner = OwnedThread<StopFlag>(); }},
        {"Stop on its own thread", true, [](Owner& owner) { owner->Stop(); }},
        {"destroyed on its own thread", true, [](Owner& owner) { owner.reset(); }},
        {"started again on its own thread", true,
         [](Owner& owner) { EXPECT_TRUE(owner->Start([](StopFlag&) {}, ThreadStack::kWipe)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<OwnedThread<StopFlag>>();
        // Held by the thread too: a detached thread may still be inside set_value when the test goes on.
        auto sawStop = std::make_shared<std::promise<bool>>();
        auto seen = sawStop->get_future();
        Owner* self = &owner;
        std::mutex ownerLock;
        {
            const std::lock_guard guard(ownerLock);
            ASSERT_TRUE(owner->Start([sawStop, self, &ownerLock, c](StopFlag& flag) {
                if (c.onOwnThread) {
                    const std::lock_guard guard(ownerLock);
                    c.end(*self);
                }
                flag.stop.wait(false);
                sawStop->set_value(flag.stop.load());
            }));
        }
        if (!c.onOwnThread) {
            EXPECT_TRUE(owner->Joinable());
            EXPECT_FALSE(owner->OnOwnThread());
            c.end(owner);
            EXPECT_EQ(seen.wait_for(0s), std::future_status::ready) << "the thread was joined";
        }
        ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(seen.get());
        owner.reset();
    }
}

TEST(OwnedThreadTest, RequestStopAsksWithoutWaitingAndStopThenJoins) {
    OwnedThread<StopFlag> owner;
    EXPECT_EQ(owner.Shared(), nullptr);
    owner.RequestStop();  // nothing started: nothing to ask
    owner.Stop();
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> returned{false};
    ASSERT_TRUE(owner.Start([&](StopFlag& flag) {
        flag.stop.wait(false);
        released.wait();
        returned = true;
    }));
    const std::shared_ptr<StopFlag> state = owner.Shared();
    ASSERT_NE(state, nullptr);
    owner.RequestStop();
    EXPECT_TRUE(state->stop.load());
    EXPECT_TRUE(owner.Joinable()) << "a request alone leaves the thread to its owner";
    release.set_value();
    owner.Stop();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(owner.Joinable());
    EXPECT_EQ(owner.Shared(), state) << "the state of the last thread stays readable";
}

}  // namespace
}  // namespace zembrak::platform
