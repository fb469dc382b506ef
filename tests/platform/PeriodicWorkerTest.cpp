/*
 * The tests run PeriodicWorker with small lambdas as rounds: each returns the time at which the
 * next round is due, or std::nullopt to end the thread. A round runs on the worker's thread and
 * reports through atomics, promises or a weak_ptr, which the test polls with Eventually or waits
 * on. The counters are captured by reference, so the worker has to be finished with them before
 * they go out of scope. Between them the tests cover a worker that ends by itself, one that is
 * woken, stopped, restarted or moved over, and one destroyed from inside its own round.
 */
#include "platform/PeriodicWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tests/support/Eventually.h"

namespace zembrak::platform {
namespace {

using namespace std::chrono_literals;
using zembrak::test::Eventually;

// A round that asks for its next run an hour away: only a wake or a stop can bring the thread back.
constexpr auto kNever = std::chrono::hours(1);

TEST(PeriodicWorkerTest, RoundsFollowEachOtherUntilOneEndsTheWorker) {
    PeriodicWorker worker;
    std::atomic<int> rounds{0};
    std::atomic<bool> startedOnWorker{false};
    std::thread::id workerThread;
    // Rounds 1 and 3 ask for a run 1 ms later, rounds 2 and 4 for one that is due at once, and
    // round 5 returns std::nullopt, so both kinds of wait are crossed before the worker ends
    // itself.
    ASSERT_TRUE(worker.Start(
        [&](const PeriodicWorker::Control& control) -> PeriodicWorker::Next {
            EXPECT_FALSE(control.Stopping());
            if (++rounds == 5) {
                return std::nullopt;
            }
            return rounds % 2 == 0 ? PeriodicWorker::Clock::now() : PeriodicWorker::In(1ms);
        },
        [&] {
            // A plain thread id, not an atomic: the test reads it only after Stop(), when the
            // worker's thread can no longer be writing it.
            workerThread = std::this_thread::get_id();
            startedOnWorker = true;
        }));
    // Holds even if the five rounds are already over: a thread that ended by itself stays joinable
    // until Stop() collects it.
    EXPECT_TRUE(worker.Joinable());
    ASSERT_TRUE(Eventually([&] { return !worker.Running(); }));
    EXPECT_EQ(rounds.load(), 5);
    EXPECT_TRUE(startedOnWorker.load());
    worker.Stop();
    EXPECT_FALSE(worker.Joinable());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_EQ(rounds.load(), 5);
}

TEST(PeriodicWorkerTest, WakeRunsTheNextRoundNowAndStopEndsTheWaitAtOnce) {
    PeriodicWorker worker;
    std::atomic<int> rounds{0};
    ASSERT_TRUE(worker.Start([&](const PeriodicWorker::Control&) -> PeriodicWorker::Next {
        ++rounds;
        // With the next round an hour off, the counts 2 and 3 below can only come from the two
        // Wake() calls.
        return PeriodicWorker::In(kNever);
    }));
    // Waiting for the count before each Wake() ties one wake to one round. The count rises before
    // the round returns, so a wake may also arrive before the thread has begun to wait, and it
    // must still take effect.
    ASSERT_TRUE(Eventually([&] { return rounds == 1; }));
    EXPECT_TRUE(worker.Running());
    worker.Wake();
    ASSERT_TRUE(Eventually([&] { return rounds == 2; }));
    worker.Wake();
    ASSERT_TRUE(Eventually([&] { return rounds == 3; }));

    // The thread waits an hour for its next round; the stop must not.
    auto stopped = std::async(std::launch::async, [&] { worker.Stop(); });
    // Thirty seconds allow for a slow machine, yet stay far below the hour that a Stop() sleeping
    // out the wait would need.
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(worker.Running());
    EXPECT_FALSE(worker.Joinable());
    EXPECT_EQ(rounds.load(), 3);
    worker.Wake();  // nothing left to wake
}

TEST(PeriodicWorkerTest, ARoundInProgressSeesTheStopAndNoRoundFollows) {
    PeriodicWorker worker;
    std::atomic<int> rounds{0};
    std::promise<void> inside;
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(worker.Start([&](const PeriodicWorker::Control& control) -> PeriodicWorker::Next {
        // Only the first round may set the promise, since setting it twice would throw. That round
        // then stays inside until it sees the stop, so Stop() is certain to meet a round in
        // progress.
        if (++rounds == 1) {
            inside.set_value();
            sawStop = Eventually([&] { return control.Stopping(); });
        }
        // The next round is already due when this one returns, so a final count of 1 shows that
        // the stop takes precedence over a due time.
        return PeriodicWorker::Clock::now();
    }));
    inside.get_future().wait();
    worker.Stop();
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(rounds.load(), 1);
}

TEST(PeriodicWorkerTest, ARoundMayStopAndDestroyItsOwnWorker) {
    auto worker = std::make_unique<PeriodicWorker>();
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::promise<void> gone;
    PeriodicWorker* raw = worker.get();
    std::unique_ptr<PeriodicWorker>* owner = &worker;
    std::atomic<int> rounds{0};
    std::mutex ownerLock;
    {
        // Held until Start() has returned: the round takes the same lock before it destroys the
        // worker, so the object cannot vanish while Start() is still running on it.
        const std::lock_guard guard(ownerLock);
        ASSERT_TRUE(raw->Start([&, alive](const PeriodicWorker::Control&) -> PeriodicWorker::Next {
            ++rounds;
            {
                // As an application callback that deletes its camera: the worker goes with it.
                const std::lock_guard guard(ownerLock);
                owner->reset();
            }
            // Runs after the worker is destroyed, so it touches only locals of the test. They stay
            // valid because the test does not leave before the round's captures are gone.
            gone.set_value();
            return PeriodicWorker::Clock::now();
        }));
        // From here on only the round's captured copy keeps the int alive, so the weak_ptr expires
        // just when the round itself has been destroyed.
        alive.reset();
    }
    gone.get_future().wait();
    // The detached thread ends by itself, touching nothing of the destroyed worker (the sanitizer builds
    // see it); the round, and what it holds, go with it.
    ASSERT_TRUE(Eventually([&] { return watch.expired(); }));
    EXPECT_EQ(rounds.load(), 1);
    const std::lock_guard guard(ownerLock);
    EXPECT_EQ(worker, nullptr);
}

TEST(PeriodicWorkerTest, StartAndMoveEndTheThreadTheyReplace) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    // The returned round refers to the counter it is given. Both counters are declared before the
    // workers, so they are destroyed after them.
    const auto counting = [](std::atomic<int>& count) {
        return [&count](const PeriodicWorker::Control&) -> PeriodicWorker::Next {
            ++count;
            return PeriodicWorker::In(1ms);
        };
    };
    PeriodicWorker worker;
    ASSERT_TRUE(worker.Start(counting(first)));
    ASSERT_TRUE(Eventually([&] { return first > 0; }));
    ASSERT_TRUE(worker.Start(counting(second)));
    // Read once the second Start() has returned, when the first thread must be finished. The wait
    // for four rounds of the second gives a surviving first thread time to show itself by counting
    // on.
    const int firstRounds = first.load();
    ASSERT_TRUE(Eventually([&] { return second > 3; }));
    EXPECT_EQ(first.load(), firstRounds);

    PeriodicWorker other;
    ASSERT_TRUE(other.Start(counting(first)));
    // The assignment has two effects to check: the thread that `other` was running ends, which
    // freezes `first`, and the thread counting `second` changes hands and keeps running.
    other = std::move(worker);
    const int afterMove = first.load();
    EXPECT_FALSE(worker.Joinable());
    EXPECT_TRUE(other.Running());
    other.Stop();
    EXPECT_EQ(first.load(), afterMove);
}

}  // namespace
}  // namespace zembrak::platform
