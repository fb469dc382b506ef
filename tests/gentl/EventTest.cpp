#include "gentl/core/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "platform/ByteOrder.h"
#include "tests/support/Eventually.h"

namespace zembrak::GenTL {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zembrak::platform::LoadLE64;

TEST(EventData, PayloadLayouts) {
    auto item = EventData::NewBuffer(0x0102030405060708ull, 0x1122334455667788ull);
    EXPECT_EQ(item->Type(), EVENT_NEW_BUFFER);
    const std::array<uint8_t, 16> expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    ASSERT_EQ(item->DataSize(), 16u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), item->Data().begin()));
    EXPECT_FALSE(item->Aborted());

    auto error = EventData::Error("Heartbeat timeout\n", 1024);
    EXPECT_EQ(error->Type(), EVENT_ERROR);
    ASSERT_EQ(error->DataSize(), 1024u);
    EXPECT_STREQ(reinterpret_cast<const char*>(error->Data().data()), "Heartbeat timeout\n");
    EXPECT_TRUE(
        std::all_of(error->Data().begin() + 18, error->Data().end(), [](uint8_t b) { return b == 0; }));

    // A text longer than the payload keeps its terminating zero.
    auto cut = EventData::Error("abcdef", 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut->Data().data())), "abc");
}

TEST(Event, ZeroTimeoutOnAnEmptyQueueReturnsPromptly) {
    Event event;
    std::array<uint8_t, 16> buffer{};
    uint64_t size = buffer.size();
    const auto start = Clock::now();
    EXPECT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_TIMEOUT);
    // Only catches a zero time-out taken for an unbounded wait.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(event.Pending(), 0u);
}

TEST(Event, BoundedWaitTimesOutNearItsLimit) {
    Event event;
    std::array<uint8_t, 16> buffer{};
    uint64_t size = buffer.size();
    const auto start = Clock::now();
    EXPECT_EQ(event.GetData(buffer.data(), &size, 300), GC_ERR_TIMEOUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
}

TEST(Event, ItemsComeOldestFirstAndAreCounted) {
    Event event;
    event.Push(EventData::NewBuffer(1, 0));
    event.Push(EventData::NewBuffer(2, 0));
    event.Push(EventData::Error("late", 8));
    std::array<uint8_t, 64> buffer{};
    for (uint64_t expected : {1u, 2u}) {
        uint64_t size = buffer.size();
        ASSERT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(LoadLE64(buffer.data()), expected);
    }
    uint64_t size = buffer.size();
    ASSERT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "late");
    EXPECT_EQ(event.Delivered(), 3u);
    EXPECT_EQ(event.Pending(), 0u);
}

TEST(Event, TooSmallBufferKeepsTheItemForARetry) {
    Event event;
    event.Push(EventData::NewBuffer(7, 0));
    std::array<uint8_t, 16> buffer{};
    buffer.fill(0xEE);
    uint64_t size = 15;
    EXPECT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(event.Pending(), 1u);
    EXPECT_EQ(event.Delivered(), 0u);

    size = 16;
    ASSERT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(LoadLE64(buffer.data()), 7u);
}

TEST(Event, PushWakesAWaiter) {
    Event event;
    std::promise<pid_t> waiterId;
    auto waiter = std::async(std::launch::async, [&] {
        waiterId.set_value(zembrak::test::ThisThreadId());
        std::array<uint8_t, 16> buffer{};
        uint64_t size = buffer.size();
        const int32_t rc = event.GetData(buffer.data(), &size, 60000);
        return rc == GC_ERR_SUCCESS ? LoadLE64(buffer.data()) : uint64_t{0};
    });
    // The push must wake a waiter that already sleeps, not one that finds the item on arrival.
    ASSERT_TRUE(zembrak::test::WaitUntilBlocked(waiterId.get_future().get()));
    event.Push(EventData::NewBuffer(42, 0));
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 42u);
}

TEST(Event, AConsumerMayDestroyTheEventTheMomentItTakesTheItem) {
    // A callback that disconnects its camera frees the event while the push that woke it may not have
    // returned yet; the push must touch nothing of the event by then (the sanitizer builds see it).
    for (int round = 0; round < 300; ++round) {
        auto* event = new Event;
        std::thread consumer([event] {
            std::array<uint8_t, 16> buffer{};
            uint64_t size = buffer.size();
            EXPECT_EQ(event->GetData(buffer.data(), &size, 60000), GC_ERR_SUCCESS);
            delete event;
        });
        if (round % 2 == 1) {
            std::this_thread::sleep_for(50us);  // half the rounds push to a waiter already asleep
        }
        event->Push(EventData::NewBuffer(static_cast<uint64_t>(round), 0));
        consumer.join();
    }
}

// A pump that does its producer's work by a test's rules: it pushes `items` (when any), then works
// until `enough` holds, checking every millisecond, or declines (after the pushes, as a pump whose
// producer delivered while it looked).
class TestPump : public EventPump {
public:
    explicit TestPump(Event& event, bool declines = false) : event_(event), declines_(declines) {}

    bool Pump(Clock::time_point, const std::function<bool()>& enough) override {
        ++calls;
        if (declines_) {
            while (items > 0) {
                event_.Push(EventData::NewBuffer(static_cast<uint64_t>(items--), 0));
            }
            return false;
        }
        thread = std::this_thread::get_id();
        const int now = ++inside;
        most = std::max(most.load(), now);
        while (items > 0) {
            event_.Push(EventData::NewBuffer(static_cast<uint64_t>(items--), 0));
        }
        while (!enough()) {
            std::this_thread::sleep_for(1ms);
        }
        --inside;
        return true;
    }
    void Interrupt() override { ++interrupts; }

    std::atomic<int> items{0};
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> interrupts{0};
    std::thread::id thread;

private:
    Event& event_;
    bool declines_;
};

uint64_t WaitFor(Event& event, uint64_t timeoutMs, int32_t* rc = nullptr) {
    std::array<uint8_t, 16> buffer{};
    uint64_t size = buffer.size();
    const int32_t result = event.GetData(buffer.data(), &size, timeoutMs);
    if (rc != nullptr) {
        *rc = result;
    }
    return result == GC_ERR_SUCCESS ? LoadLE64(buffer.data()) : 0;
}

TEST(EventPump, AWaitingConsumerWorksThePumpOnItsOwnThreadAndTakesWhatItPushed) {
    Event event;
    TestPump pump(event);
    event.SetPump(&pump);
    pump.items = 1;
    EXPECT_EQ(WaitFor(event, 60000), 1u);
    EXPECT_EQ(pump.thread, std::this_thread::get_id());
    // Nothing waiting and nothing pushed: a bounded wait still ends at its deadline.
    int32_t rc = 0;
    WaitFor(event, 0, &rc);
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
    event.SetPump(nullptr);
}

TEST(EventPump, APumpThatDeclinesLeavesTheUsualWait) {
    Event event;
    TestPump pump(event, true);
    event.SetPump(&pump);
    auto waiter = std::async(std::launch::async, [&] { return WaitFor(event, 60000); });
    ASSERT_TRUE(zembrak::test::Eventually([&] { return pump.calls > 0 && event.Waiting() > 0; }));
    event.Push(EventData::NewBuffer(5, 0));
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 5u);
    event.SetPump(nullptr);
}

TEST(EventPump, WhatCameWhileAPumpDeclinedIsTakenWithoutWaitingForMore) {
    // The push notifies while the consumer is out of its wait: it must look again before it sleeps,
    // else it sleeps until the next push or its deadline.
    Event event;
    TestPump pump(event, true);
    event.SetPump(&pump);
    pump.items = 1;
    auto waiter = std::async(std::launch::async, [&] { return WaitFor(event, 60000); });
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 1u);
    event.SetPump(nullptr);
}

// A pump that declines after something ends the consumer's wait while it pumps: a close, a kill, or a
// wake of a consumer whose own condition no longer holds.
class EndingPump : public EventPump {
public:
    explicit EndingPump(std::function<void()> end) : end_(std::move(end)) {}
    bool Pump(Clock::time_point, const std::function<bool()>&) override {
        end_();
        return false;
    }
    void Interrupt() override {}

private:
    std::function<void()> end_;
};

TEST(EventPump, WhatEndsTheWaitWhileAPumpDeclinesEndsItWithoutAnotherSignal) {
    struct Case {
        const char* name;
        std::function<void(Event&, std::atomic<bool>&)> end;
    };
    const Case cases[] = {
        {"close", [](Event& event, std::atomic<bool>&) { event.Close(); }},
        {"kill", [](Event& event, std::atomic<bool>&) { event.Kill(); }},
        {"wake",
         [](Event& event, std::atomic<bool>& wanted) {
             wanted = false;
             event.Wake();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event;
        std::atomic<bool> wanted{true};
        EndingPump pump([&] { c.end(event, wanted); });
        event.SetPump(&pump);
        auto waiter = std::async(std::launch::async, [&] {
            std::array<uint8_t, 16> buffer{};
            uint64_t size = buffer.size();
            return event.GetData(buffer.data(), &size, GENTL_INFINITE, [&] { return wanted.load(); });
        });
        const bool ended = waiter.wait_for(30s) == std::future_status::ready;
        if (!ended) {
            event.Shutdown();  // lets the stuck consumer go, so that the test fails instead of hanging
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
        event.SetPump(nullptr);
    }
}

TEST(EventPump, OneConsumerPumpsAtATimeAndKillAndSetPumpReachIt) {
    Event event;
    auto pump = std::make_unique<TestPump>(event);
    event.SetPump(pump.get());
    int32_t firstRc = 0;
    auto first = std::async(std::launch::async, [&] { return WaitFor(event, 60000, &firstRc); });
    auto second = std::async(std::launch::async, [&] { return WaitFor(event, 60000); });
    // One pumps, the other sleeps as usual.
    ASSERT_TRUE(zembrak::test::Eventually([&] { return pump->inside == 1 && event.Waiting() == 2; }));
    event.Kill();
    EXPECT_GE(pump->interrupts.load(), 1);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pump->most.load(), 1);

    // A consumer pumps again; SetPump returns only once it has left, so the pump may go at once.
    auto third = std::async(std::launch::async, [&] { return WaitFor(event, 60000); });
    ASSERT_TRUE(zembrak::test::Eventually([&] { return pump->inside == 1; }));
    event.SetPump(nullptr);
    EXPECT_EQ(pump->inside.load(), 0);
    pump.reset();
    // The consumer waits on without a pump and takes the next push.
    event.Push(EventData::NewBuffer(9, 0));
    ASSERT_EQ(third.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(third.get(), 9u);
}

TEST(Event, KillAbortsAPendingWaitOnceAndDropsQueuedItems) {
    Event event;
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        std::array<uint8_t, 16> buffer{};
        uint64_t size = buffer.size();
        started.set_value();
        return event.GetData(buffer.data(), &size, 60000);
    });
    started.get_future().wait();
    // The waiter may not have reached its wait yet; kill until it reports.
    while (waiter.wait_for(20ms) != std::future_status::ready) {
        event.Kill();
    }
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);

    // The next wait is not affected by the earlier kill.
    auto item = EventData::NewBuffer(3, 0);
    event.Push(item);
    event.Push(EventData::NewBuffer(4, 0));
    event.Kill();
    EXPECT_TRUE(item->Aborted());
    EXPECT_EQ(event.Pending(), 0u);
    std::array<uint8_t, 16> buffer{};
    uint64_t size = buffer.size();
    EXPECT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_TIMEOUT);
    event.Push(EventData::NewBuffer(5, 0));
    ASSERT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(LoadLE64(buffer.data()), 5u);
}

// How each way of ending waits treats a wait already asleep, a wait that begins afterwards, the items
// pushed meanwhile, and what a Reopen brings back.
struct EndingCase {
    const char* name;
    void (*end)(Event&);
    bool dropsQueued;         // the item queued at the end is dropped (marked aborted)
    int32_t laterWait;        // a wait that begins after the end
    bool laterPushQueued;     // a push after the end is kept for a later wait
    int32_t waitAfterReopen;  // with the queue emptied by a kill
};

class EventEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(EventEnding, EndsPendingAndLaterWaitsAsItsKindSays) {
    const EndingCase& c = GetParam();
    Event event;
    auto ended = std::async(std::launch::async, [&] {
        int32_t rc = 0;
        WaitFor(event, 60000, &rc);
        return rc;
    });
    // The item is queued without a wake, so the waiter still sleeps when the end comes.
    ASSERT_TRUE(zembrak::test::Eventually([&] { return event.Waiting() == 1; }));
    auto waitingItem = EventData::NewBuffer(4, 0);
    event.WithQueue([&](auto& queue) { queue.push_back(waitingItem); });
    c.end(event);
    EXPECT_EQ(waitingItem->Aborted(), c.dropsQueued) << c.name;
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << c.name;
    EXPECT_EQ(ended.get(), GC_ERR_ABORT) << c.name;

    int32_t rc = 0;
    WaitFor(event, 50, &rc);
    EXPECT_EQ(rc, c.laterWait) << c.name;
    auto late = EventData::NewBuffer(5, 0);
    event.Push(late);
    EXPECT_EQ(late->Aborted(), !c.laterPushQueued) << c.name;
    EXPECT_EQ(event.Pending(), (c.dropsQueued ? 0u : 1u) + (c.laterPushQueued ? 1u : 0u)) << c.name;

    event.Reopen();
    if (c.laterPushQueued) {
        // The items kept come first, oldest first.
        EXPECT_EQ(WaitFor(event, 0, &rc), c.dropsQueued ? 5u : 4u) << c.name;
    }
    event.Kill();
    WaitFor(event, 50, &rc);
    EXPECT_EQ(rc, c.waitAfterReopen) << c.name;
    event.Push(EventData::NewBuffer(6, 0));
    EXPECT_EQ(WaitFor(event, 0, &rc), c.waitAfterReopen == GC_ERR_TIMEOUT ? 6u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventEnding,
    testing::Values(
        EndingCase{"Kill", [](Event& e) { e.Kill(); }, true, GC_ERR_TIMEOUT, true, GC_ERR_TIMEOUT},
        EndingCase{"Close", [](Event& e) { e.Close(); }, false, GC_ERR_ABORT, true, GC_ERR_TIMEOUT},
        EndingCase{"Shutdown", [](Event& e) { e.Shutdown(); }, true, GC_ERR_ABORT, false, GC_ERR_ABORT}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(Event, AWaitWithItsOwnConditionEndsWhenAWakeFindsItFalse) {
    Event event;
    std::atomic<bool> keep{true};
    const auto waitWhile = [&](uint64_t timeoutMs) {
        std::array<uint8_t, 16> buffer{};
        uint64_t size = buffer.size();
        return event.GetData(buffer.data(), &size, timeoutMs, [&] { return keep.load(); });
    };
    auto pending = std::async(std::launch::async, [&] { return waitWhile(60000); });
    ASSERT_TRUE(zembrak::test::Eventually([&] { return event.Waiting() == 1; }));
    // A wake alone changes nothing: the waiter asks its condition and sleeps on.
    event.Wake();
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    event.Push(EventData::NewBuffer(8, 0));
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pending.get(), GC_ERR_SUCCESS);

    pending = std::async(std::launch::async, [&] { return waitWhile(60000); });
    ASSERT_TRUE(zembrak::test::Eventually([&] { return event.Waiting() == 1; }));
    keep = false;
    event.Wake();
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pending.get(), GC_ERR_ABORT);
    // Already false as the wait begins: an item waiting is still taken, and without one the wait ends
    // at once.
    event.Push(EventData::NewBuffer(9, 0));
    EXPECT_EQ(waitWhile(0), GC_ERR_SUCCESS);
    EXPECT_EQ(waitWhile(60000), GC_ERR_ABORT);
}

TEST(Event, CloseReachesAPumpingWaiterAndAWaitThatBeginsJustAfter) {
    Event event;
    TestPump pump(event);
    event.SetPump(&pump);
    auto pumping = std::async(std::launch::async, [&] {
        int32_t rc = 0;
        WaitFor(event, 60000, &rc);
        return rc;
    });
    ASSERT_TRUE(zembrak::test::Eventually([&] { return pump.inside == 1; }));
    event.Close();
    ASSERT_EQ(pumping.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(pumping.get(), GC_ERR_ABORT);
    // Closed once, every later waiter leaves at once however late it comes: no caller retries.
    for (int i = 0; i < 50; ++i) {
        int32_t rc = 0;
        WaitFor(event, 60000, &rc);
        ASSERT_EQ(rc, GC_ERR_ABORT);
    }
    event.SetPump(nullptr);
}

TEST(Event, DestroyingTheEventWaitsForTheHoldsAndEndsTheirWaits) {
    auto event = std::make_unique<Event>();
    std::promise<void> held;
    auto waiter = std::async(std::launch::async, [&held, raw = event.get()] {
        const Event::Hold hold = raw->Use();
        held.set_value();
        int32_t rc = 0;
        WaitFor(*raw, 60000, &rc);
        return rc;
    });
    held.get_future().wait();
    event.reset();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
}

TEST(Event, AnAbortedItemAtTheFrontStays) {
    Event event;
    auto item = EventData::NewBuffer(9, 0);
    item->MarkAborted();
    event.Push(item);
    std::array<uint8_t, 16> buffer{};
    uint64_t size = buffer.size();
    EXPECT_EQ(event.GetData(buffer.data(), &size, 0), GC_ERR_ABORT);
    EXPECT_EQ(event.Pending(), 1u);
}

TEST(Event, HasNoDescriptionOrRegisters) {
    Event event;
    EXPECT_EQ(event.Tag(), 0x100000);
    uint64_t size = 4;
    char id[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(event.GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "xxx");
    EXPECT_EQ(event.Read(0x40000000, id, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(event.Write(0, id, &size), GC_ERR_NOT_IMPLEMENTED);
    int32_t type = 0;
    EXPECT_EQ(event.GetPortURLInfo(0, URL_INFO_URL, &type, id, &size), GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace zembrak::GenTL
