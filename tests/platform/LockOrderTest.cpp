#include "platform/LockOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "platform/FairMutex.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/SharedMutex.h"
#include "platform/TimedMutex.h"

// The run-time check of the lock order (platform/LockOrder.def) in the builds with the tests: a lock
// taken against the order ends the process at once, naming both locks and their levels, also when the
// two locks belong to different objects (which Clang's analysis cannot follow); the orders the list
// allows, condition waits, locks let go in any order and try_lock go through.

// The cases plant what the run-time check must refuse. Clang's analysis sees some of them at compile time
// already (two locks of one object against their declared order, a lock taken twice, an adopted try_lock
// it cannot follow through a test macro) and would refuse the file: it is off here, the check at run time
// being what is under test.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety"
#pragma clang diagnostic ignored "-Wthread-safety-beta"
#endif

namespace zembrak::platform {
namespace {

using namespace std::chrono_literals;

// What the report says of one lock: its name, level and owner.
std::string Named(LockLevel lock) {
    const lock_order::Entry& entry = lock_order::EntryOf(lock);
    return std::string(entry.name) + " \\(level " + std::to_string(lock_order::LevelOf(lock)) + ", ";
}

// The report of `taken` refused under `held`.
std::string Refusal(LockLevel taken, LockLevel held) {
    return "lock order: .*taking " + Named(taken) + ".*while holding " + Named(held);
}

class LockOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(ZBK_CHECK_LOCK_ORDER)
        FAIL() << "the builds with the tests check the lock order (ZBK_CHECK_LOCK_ORDER); this one does not";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

struct Reversal {
    const char* what;
    LockLevel first;
    LockLevel second;
};

// Each taken the other way round, the order the list gives; two locks of one level, never nested.
const Reversal kReversals[] = {
    {"a stream's state lock before the callback lock", LockLevel::StreamState, LockLevel::CameraCallback},
    {"the callback lock before a stream's control lock", LockLevel::CameraCallback, LockLevel::StreamControl},
    {"the command lock before a stream's control lock", LockLevel::CameraCommand, LockLevel::StreamControl},
    {"a port before a node map", LockLevel::PortGEV, LockLevel::NodeMapEvaluation},
    {"the buffer table before the buffer queue", LockLevel::BufferTable, LockLevel::BufferQueue},
    {"two ports of different families", LockLevel::PortGEV, LockLevel::PortZU3},
    {"two event queues", LockLevel::EventQueue, LockLevel::EventQueue},
    {"the Python module's device manager under its description copy", LockLevel::PythonXMLCopy,
     LockLevel::PythonDeviceManager},
};

TEST_F(LockOrderTest, ALockTakenAgainstTheOrderAcrossObjectsEndsTheProcessNamingBoth) {
    for (const Reversal& reversal : kReversals) {
        SCOPED_TRACE(reversal.what);
        Mutex first(reversal.first);
        Mutex second(reversal.second);
        EXPECT_DEATH(
            {
                const MutexLock a(first);
                const MutexLock b(second);
            },
            Refusal(reversal.second, reversal.first));
        // The other way round, where the list allows it, goes through.
        if (lock_order::LevelOf(reversal.first) != lock_order::LevelOf(reversal.second)) {
            const MutexLock b(second);
            const MutexLock a(first);
        }
    }
}

// The real declarations carry their levels: a stream's state lock held while another stream's control
// lock is taken.
TEST_F(LockOrderTest, TwoStreamsOfTheLibraryTakenAgainstTheOrderEndTheProcess) {
    CameraAPI::StreamAcquisition one;
    CameraAPI::StreamAcquisition two;
    EXPECT_DEATH(
        {
            const MutexLock state(one.Lock());
            const MutexLock control(two.Control());
        },
        Refusal(LockLevel::StreamControl, LockLevel::StreamState));
    EXPECT_DEATH(
        {
            const MutexLock control(one.Control());
            const MutexLock other(two.Control());
        },
        Refusal(LockLevel::StreamControl, LockLevel::StreamControl));
    const MutexLock control(one.Control());
    const MutexLock state(two.Lock());
}

TEST_F(LockOrderTest, TheOrderOfTheListGoesThroughAndLocksMayBeLetGoInAnyOrder) {
    Mutex control(LockLevel::StreamControl);
    Mutex command(LockLevel::CameraCommand);
    Mutex callback(LockLevel::CameraCallback);
    Mutex state(LockLevel::StreamState);
    {
        MutexLock c(control);
        MutexLock m(command);
        MutexLock b(callback);
        c.Unlock();
        m.Unlock();
        const MutexLock s(state);
        b.Unlock();
        // Only the state lock is held: an outer one may not come now.
        EXPECT_DEATH(const MutexLock again(command),
                     Refusal(LockLevel::CameraCommand, LockLevel::StreamState));
    }
    // Nothing is held any more.
    const MutexLock c(control);
    const MutexLock s(state);
}

TEST_F(LockOrderTest, ALockTakenTwiceByOneThreadEndsTheProcess) {
    Mutex lock(LockLevel::HandleTable);
    EXPECT_DEATH(
        {
            const MutexLock a(lock);
            const MutexLock b(lock);
        },
        "lock order: a lock taken again by the thread that holds it");
}

// A wait gives its lock up and takes it back with the thread's other locks held: only a wait on the
// innermost lock held is in order. The thread's record stays right across waits, timed ones included.
TEST_F(LockOrderTest, AConditionWaitTakesItsLockBackInOrder) {
    Mutex outer(LockLevel::CameraCommand);
    Mutex inner(LockLevel::StreamState);
    std::condition_variable changed;
    bool ready = false;
    {
        const MutexLock o(outer);
        MutexLock i(inner);
        std::thread setter([&] {
            const MutexLock guard(inner);
            ready = true;
            changed.notify_all();
        });
        i.Wait(changed, [&] { return ready; });
        setter.join();
        EXPECT_FALSE(i.WaitFor(changed, 1ms, [] { return false; }));
        i.WaitUntil(changed, std::chrono::steady_clock::now() + 1ms);
    }
    // After the waits the thread holds nothing: both are taken again as at first.
    {
        const MutexLock o(outer);
        const MutexLock i(inner);
    }
    EXPECT_DEATH(
        {
            MutexLock o(outer);
            const MutexLock i(inner);
            o.WaitFor(changed, 1ms, [] { return false; });
        },
        Refusal(LockLevel::CameraCommand, LockLevel::StreamState));
}

// A try_lock waits for nothing, so it may go against the order; the lock it took counts for later ones.
TEST_F(LockOrderTest, ATryLockWaitsForNothingAndCountsForTheLocksAfterIt) {
    Mutex inner(LockLevel::StreamState);
    Mutex outer(LockLevel::CameraCommand);
    {
        const MutexLock i(inner);
        ASSERT_TRUE(outer.try_lock());
        const MutexLock o(outer, std::adopt_lock);
    }
    EXPECT_DEATH(
        {
            ASSERT_TRUE(inner.try_lock());
            const MutexLock i(inner, std::adopt_lock);
            const MutexLock o(outer);
        },
        Refusal(LockLevel::CameraCommand, LockLevel::StreamState));
}

// The other lock kinds take their places too: shared holds, the fair port lock and the timed lock.
TEST_F(LockOrderTest, EveryKindOfLockHoldsItsPlace) {
    SharedMutex structure(LockLevel::NodeMapStructure);
    FairMutex port(LockLevel::PortGEV);
    TimedMutex turn(LockLevel::ZBKFetchTurn);
    Mutex queue(LockLevel::BufferQueue);
    {
        const std::shared_lock shared(structure);
        ASSERT_TRUE(turn.TryLockUntil(std::chrono::steady_clock::now() + 1s));
        const TimedMutex::Hold hold(turn, std::adopt_lock);
        const FairMutex::Hold p(port);
        const MutexLock q(queue);
    }
    const std::function<void()> planted[] = {
        [&] {
            const MutexLock q(queue);
            const FairMutex::Hold p(port);
        },
        [&] {
            const FairMutex::Hold p(port);
            const std::shared_lock shared(structure);
        },
        [&] {
            const FairMutex::Hold p(port);
            if (turn.TryLockUntil(std::chrono::steady_clock::now() + 1s)) {
                turn.unlock();
            }
        },
    };
    EXPECT_DEATH(planted[0](), Refusal(LockLevel::PortGEV, LockLevel::BufferQueue));
    EXPECT_DEATH(planted[1](), Refusal(LockLevel::NodeMapStructure, LockLevel::PortGEV));
    EXPECT_DEATH(planted[2](), Refusal(LockLevel::ZBKFetchTurn, LockLevel::PortGEV));
}

}  // namespace
}  // namespace zembrak::platform
