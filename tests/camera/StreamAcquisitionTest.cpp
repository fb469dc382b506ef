#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "platform/MutexLock.h"
#include "tests/support/Eventually.h"

// The acquisition state of one stream alone, the contract both camera implementations rest on: what a
// Start, a Stop, an interruption and the waits for a frame see of each other, step by step.
namespace zembrak::CameraAPI {
namespace {

using namespace std::chrono_literals;
using Entry = StreamAcquisition::Entry;
using Step = StreamAcquisition::Step;

// One step of a table row and what it answers. A Start's steps run with the control lock held, as the
// cameras run them; kMark takes a new start mark, which the later Start steps of the row use.
enum class Op {
    kMark,            // StartMark
    kBeginStart,      // BeginStart: true when not started
    kStopped,         // Stopped(mark)
    kBeginAbortable,  // BeginAbortable(mark)
    kEndAbortable,    // EndAbortable
    kMarkStarted,     // MarkStarted(mark)
    kStop,            // RequestStop: true when a Start is in its abortable step
    kInterrupt,       // Interrupt: as RequestStop
    kReset,           // Reset
    kClear,           // Clear
    kStarted,         // Started
    kInterrupted,     // Interrupted
    kEnter,           // Enter, and leave at once: the Entry as a number
};

constexpr int kNone = -1;

struct Action {
    Op op;
    int answer = kNone;
};

struct Row {
    std::string name;
    std::vector<Action> steps;
};

int AsNumber(Entry entry) {
    return static_cast<int>(entry);
}

constexpr int kEntered = static_cast<int>(Entry::kEntered);
constexpr int kNotStarted = static_cast<int>(Entry::kNotStarted);
constexpr int kInterruptedEntry = static_cast<int>(Entry::kInterrupted);

// Runs one step; kNone for the steps that answer nothing.
int RunStep(StreamAcquisition& acquisition, uint64_t& mark, Op op) {
    const auto underControl = [&](auto step) {
        const platform::MutexLock control(acquisition.Control());
        return step();
    };
    switch (op) {
        case Op::kMark:
            mark = acquisition.StartMark();
            return kNone;
        case Op::kBeginStart:
            return underControl([&]()
                                    ZBK_REQUIRES(acquisition.Control()) { return acquisition.BeginStart(); });
        case Op::kStopped:
            return underControl(
                [&]() ZBK_REQUIRES(acquisition.Control()) { return acquisition.Stopped(mark); });
        case Op::kBeginAbortable:
            return underControl(
                [&]() ZBK_REQUIRES(acquisition.Control()) { return acquisition.BeginAbortable(mark); });
        case Op::kEndAbortable:
            return underControl([&]() ZBK_REQUIRES(acquisition.Control()) {
                acquisition.EndAbortable();
                return kNone;
            });
        case Op::kMarkStarted:
            return underControl(
                [&]() ZBK_REQUIRES(acquisition.Control()) { return acquisition.MarkStarted(mark); });
        case Op::kStop:
            return acquisition.RequestStop();
        case Op::kInterrupt:
            return acquisition.Interrupt();
        case Op::kReset:
            acquisition.Reset();
            return kNone;
        case Op::kClear:
            return underControl([&]() ZBK_REQUIRES(acquisition.Control()) {
                acquisition.Clear();
                return kNone;
            });
        case Op::kStarted:
            return acquisition.Started();
        case Op::kInterrupted:
            return acquisition.Interrupted();
        case Op::kEnter: {
            StreamAcquisition::Waiter waiter;
            return AsNumber(acquisition.Enter(waiter, [] {}));
        }
    }
    return kNone;
}

// A Start that runs to its end: mark, control lock, abortable step, started mark.
std::vector<Action> WholeStart() {
    return {{Op::kMark},         {Op::kBeginStart, true}, {Op::kStopped, false}, {Op::kBeginAbortable, true},
            {Op::kEndAbortable}, {Op::kMarkStarted, true}};
}

std::vector<Action> Then(std::vector<Action> first, const std::vector<Action>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<Row> Rows() {
    return {
        {"a Start alone starts the stream, and the waits enter",
         Then(WholeStart(), {{Op::kStarted, true}, {Op::kBeginStart, false}, {Op::kEnter, kEntered}})},
        {"no wait enters a stream that no Start started",
         {{Op::kStarted, false}, {Op::kEnter, kNotStarted}, {Op::kMark}, {Op::kEnter, kNotStarted}}},
        {"a Stop between the start mark and the control lock fails that Start at each of its checks",
         {{Op::kMark},
          {Op::kStop, false},
          {Op::kBeginStart, true},
          {Op::kStopped, true},
          {Op::kBeginAbortable, false},
          {Op::kMarkStarted, false},
          {Op::kStarted, false},
          {Op::kEnter, kNotStarted}}},
        {"a Stop before the start mark is over for that Start",
         Then({{Op::kStop, false}}, Then(WholeStart(), {{Op::kStarted, true}}))},
        {"a Stop in the abortable step is told so, and fails the Start",
         {{Op::kMark},
          {Op::kBeginAbortable, true},
          {Op::kStop, true},
          {Op::kStopped, true},
          {Op::kEndAbortable},
          {Op::kStop, false},
          {Op::kMarkStarted, false},
          {Op::kStarted, false}}},
        {"a Stop after the abortable step is not told of it, and still fails the Start",
         {{Op::kMark},
          {Op::kBeginAbortable, true},
          {Op::kEndAbortable},
          {Op::kStop, false},
          {Op::kMarkStarted, false},
          {Op::kStarted, false}}},
        {"a Stop after the Start stops the stream; the next Start starts it again",
         Then(WholeStart(), Then({{Op::kStop, false}, {Op::kStarted, false}, {Op::kEnter, kNotStarted}},
                                 Then(WholeStart(), {{Op::kStarted, true}})))},
        {"a second Stop changes nothing more",
         Then(WholeStart(), {{Op::kStop, false}, {Op::kStop, false}, {Op::kStarted, false}})},
        {"an interrupt keeps the started mark for the Stop that follows, and refuses the waits",
         Then(WholeStart(), {{Op::kInterrupt, false},
                             {Op::kInterrupted, true},
                             {Op::kStarted, true},
                             {Op::kEnter, kInterruptedEntry},
                             {Op::kStop, false},
                             {Op::kStarted, false},
                             {Op::kEnter, kNotStarted}})},
        {"an interrupt fails every Start, also one marked after it, until a reset",
         {{Op::kMark},
          {Op::kInterrupt, false},
          {Op::kStopped, true},
          {Op::kBeginAbortable, false},
          {Op::kMarkStarted, false},
          {Op::kMark},
          {Op::kStopped, true},
          {Op::kMarkStarted, false},
          {Op::kStarted, false}}},
        {"after an interrupt and a reset, Starts and waits go on as before",
         Then({{Op::kInterrupt, false}, {Op::kReset}, {Op::kInterrupted, false}},
              Then(WholeStart(), {{Op::kEnter, kEntered}}))},
        {"an interrupt in the abortable step is told so, as a Stop is",
         {{Op::kMark},
          {Op::kBeginAbortable, true},
          {Op::kInterrupt, true},
          {Op::kStopped, true},
          {Op::kEndAbortable},
          {Op::kInterrupt, false}}},
        {"an interrupt counts only while it lasts: a Start marked before it goes on after the reset",
         {{Op::kMark},
          {Op::kInterrupt, false},
          {Op::kReset},
          {Op::kStopped, false},
          {Op::kMarkStarted, true}}},
        {"clearing forgets the started and abortable marks, not the interruption",
         {{Op::kMark},
          {Op::kBeginAbortable, true},
          {Op::kInterrupt, true},
          {Op::kClear},
          {Op::kStarted, false},
          {Op::kInterrupted, true},
          {Op::kStop, false},
          {Op::kReset},
          {Op::kInterrupted, false}}},
        {"clearing a started stream leaves it stopped",
         Then(WholeStart(),
              {{Op::kClear}, {Op::kStarted, false}, {Op::kEnter, kNotStarted}, {Op::kBeginStart, true}})},
    };
}

TEST(StreamAcquisitionTest, TransitionsAsTheContractSays) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        StreamAcquisition acquisition;
        uint64_t mark = 0;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Action& action = row.steps[i];
            const int answer = RunStep(acquisition, mark, action.op);
            if (action.answer != kNone) {
                EXPECT_EQ(answer, action.answer) << "step " << i;
            }
        }
    }
}

std::mutex seenLock;
std::vector<Step> seen;

void Record(Step step) {
    const std::lock_guard guard(seenLock);
    seen.push_back(step);
}

TEST(StreamAcquisitionTest, TheObserverSeesTheStepsThatDecideBetweenAStartAndAStop) {
    {
        const std::lock_guard guard(seenLock);
        seen.clear();
    }
    StreamAcquisition::SetObserver(Record);
    StreamAcquisition acquisition;
    (void)acquisition.StartMark();
    acquisition.RequestStop();
    StreamAcquisition::SetObserver(nullptr);
    (void)acquisition.StartMark();
    const std::lock_guard guard(seenLock);
    EXPECT_EQ(seen, (std::vector<Step>{Step::kStartBegin, Step::kStartMark, Step::kStopRequest}));
}

// A call inside its wait, held until the test lets it leave.
class HeldWaiter {
public:
    explicit HeldWaiter(StreamAcquisition& acquisition) {
        thread_ = std::thread([this, &acquisition] {
            StreamAcquisition::Waiter waiter;
            entry_.set_value(acquisition.Enter(waiter, [] {}));
            while (!release_.load()) {
                std::this_thread::sleep_for(1ms);
            }
            leaving_.store(true);
        });
        entered_ = entry_.get_future().get();
    }
    ~HeldWaiter() {
        Release();
        thread_.join();
    }
    HeldWaiter(const HeldWaiter&) = delete;
    HeldWaiter& operator=(const HeldWaiter&) = delete;

    Entry Entered() const { return entered_; }
    void Release() { release_.store(true); }
    // Set just before the waiter leaves.
    bool Leaving() const { return leaving_.load(); }

private:
    std::promise<Entry> entry_;
    Entry entered_ = Entry::kNotStarted;
    std::atomic<bool> release_{false};
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

void StartAlone(StreamAcquisition& acquisition) {
    const uint64_t mark = acquisition.StartMark();
    const platform::MutexLock control(acquisition.Control());
    ASSERT_TRUE(acquisition.MarkStarted(mark));
}

TEST(StreamAcquisitionTest, EndWaitsEndsOnceAndReturnsOnlyWhenEveryWaiterHasLeft) {
    StreamAcquisition acquisition;
    ASSERT_NO_FATAL_FAILURE(StartAlone(acquisition));
    HeldWaiter first(acquisition);
    HeldWaiter second(acquisition);
    ASSERT_EQ(first.Entered(), Entry::kEntered);
    ASSERT_EQ(second.Entered(), Entry::kEntered);

    // The Stop marks the stream stopped first, as the cameras' Stops do: no wait begins after it.
    acquisition.RequestStop();
    std::atomic<int> ends{0};
    std::atomic<bool> returned{false};
    bool allLeft = false;
    std::thread stopper([&] {
        acquisition.EndWaits([&] { ends.fetch_add(1); });
        allLeft = first.Leaving() && second.Leaving();
        returned.store(true);
    });
    ASSERT_TRUE(test::Eventually([&] { return ends.load() == 1; }));
    StreamAcquisition::Waiter late;
    EXPECT_EQ(acquisition.Enter(late, [] {}), Entry::kNotStarted);
    first.Release();
    // Still inside: the second waiter holds EndWaits up.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    second.Release();
    stopper.join();
    EXPECT_TRUE(allLeft);
    EXPECT_EQ(ends.load(), 1);

    // Without waiters it ends and returns at once.
    acquisition.EndWaits([&] { ends.fetch_add(1); });
    EXPECT_EQ(ends.load(), 2);
}

// A Start between a Stop's request and its control lock lets new calls wait while the Stop still waits
// for the calls it ended: those new calls do not hold the Stop up (two threads fetching in turn would
// otherwise keep it waiting as long as they fetch). Each later EndWaits waits for every call before it.
TEST(StreamAcquisitionTest, EndWaitsWaitsOnlyForTheCallsThatCameBeforeIt) {
    StreamAcquisition acquisition;
    ASSERT_NO_FATAL_FAILURE(StartAlone(acquisition));
    auto before = std::make_unique<HeldWaiter>(acquisition);
    ASSERT_EQ(before->Entered(), Entry::kEntered);
    acquisition.RequestStop();
    std::atomic<bool> ended{false};
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        acquisition.EndWaits([&] { ended.store(true); });
        returned.store(true);
    });
    ASSERT_TRUE(test::Eventually([&] { return ended.load(); }));
    ASSERT_NO_FATAL_FAILURE(StartAlone(acquisition));
    HeldWaiter after(acquisition);
    ASSERT_EQ(after.Entered(), Entry::kEntered);
    // Still inside: the call from before holds the Stop up.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    before.reset();
    EXPECT_TRUE(test::Eventually([&] { return returned.load(); }))
        << "the Stop waited for a call that came in after it";
    after.Release();
    stopper.join();

    // The next Stop waits for the calls that came in before it.
    auto late = std::make_unique<HeldWaiter>(acquisition);
    acquisition.RequestStop();
    std::atomic<bool> secondReturned{false};
    std::thread second([&] {
        acquisition.EndWaits([] {});
        secondReturned.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(secondReturned.load());
    late.reset();
    second.join();
    EXPECT_TRUE(secondReturned.load());
}

TEST(StreamAcquisitionTest, AStopOrAnInterruptEndsAStartsPauseAtOnce) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupt" : "stop");
        StreamAcquisition acquisition;
        const uint64_t mark = acquisition.StartMark();
        std::atomic<bool> pausing{false};
        auto paused = std::async(std::launch::async, [&] {
            const platform::MutexLock control(acquisition.Control());
            pausing.store(true);
            // Far beyond any test's time: only the Stop ends it.
            return acquisition.PauseUnlessStopped(mark, std::chrono::hours(1));
        });
        ASSERT_TRUE(test::Eventually([&] { return pausing.load(); }));
        if (interrupt) {
            acquisition.Interrupt();
        } else {
            acquisition.RequestStop();
        }
        ASSERT_EQ(paused.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(paused.get());
    }
    // A pause that no Stop ends runs out and says so.
    StreamAcquisition acquisition;
    const uint64_t mark = acquisition.StartMark();
    const platform::MutexLock control(acquisition.Control());
    EXPECT_FALSE(acquisition.PauseUnlessStopped(mark, 1ms));
}

}  // namespace
}  // namespace zembrak::CameraAPI
