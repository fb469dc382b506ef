// Raising one thread's scheduling: what a thread gets with and without the permission, that nothing else
// changes, and the run delay the kernel counts for a thread kept waiting; and the library's own threads that
// start in the normal class whatever thread starts them. The cases without permission run in a child
// process that gives up root after setting its limits.
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/NormalClassThread.h"
#include "platform/ThreadRunDelay.h"
#include "tests/support/ThreadScheduling.h"

namespace {

using zembrak::platform::ThreadPriority;
using zembrak::platform::ThreadRunDelay;
using Class = ThreadPriority::Class;
using zembrak::test::CallingThreadScheduling;
using zembrak::test::Scheduling;
using zembrak::test::SetCallingThread;

// Runs `fn` on a new thread and returns what it returned.
template <class Fn>
auto OnNewThread(Fn fn) {
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

struct Raised {
    ThreadPriority::Outcome outcome;
    Scheduling after;
};

// RaiseCallingThread on a new thread, after `setUp` (when given) succeeded there, and the thread's
// scheduling afterwards.
Raised RaiseOnNewThread(int realtimePriority, int nice, const std::function<bool()>& setUp = {}) {
    return OnNewThread([&] {
        Raised r;
        if (!setUp || setUp()) {
            r.outcome = ThreadPriority::RaiseCallingThread(realtimePriority, nice);
            r.after = CallingThreadScheduling();
        }
        return r;
    });
}

// In a child process with these limits (soft and hard), running as an unprivileged user: the outcome of
// RaiseCallingThread(10, -10) and the thread's scheduling afterwards.
struct Limits {
    rlim_t rtprio = 0;
    rlim_t nice = 0;
};

// How a child process of InChildWithoutRoot came to run: the limits could be set (raising a hard limit
// needs CAP_SYS_RESOURCE) and root given up.
struct ChildStart {
    bool limitsSet = false;
    bool rootGivenUp = false;
};

struct ChildReport {
    ChildStart start;
    int granted = -1;
    int value = 0;
    int refusal = 0;
    Scheduling after;
};

// Runs fn(ChildStart) in a child process that set these limits (soft and hard) and then gave up root to
// run as an unprivileged user, and returns what it returned (a plain struct).
template <typename Fn>
auto InChildWithoutRoot(Limits limits, Fn fn) -> std::optional<decltype(fn(ChildStart{}))> {
    using Report = decltype(fn(ChildStart{}));
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const rlimit rtprio{limits.rtprio, limits.rtprio};
        const rlimit nice{limits.nice, limits.nice};
        ChildStart start;
        start.limitsSet = ::setrlimit(RLIMIT_RTPRIO, &rtprio) == 0 && ::setrlimit(RLIMIT_NICE, &nice) == 0;
        start.rootGivenUp = start.limitsSet && ::setresgid(65534, 65534, 65534) == 0 &&
                            ::setresuid(65534, 65534, 65534) == 0;
        const Report report = fn(start);
        (void)!::write(pipeFds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Report report{};
    const bool read = child > 0 && ::read(pipeFds[0], &report, sizeof report) == sizeof report;
    ::close(pipeFds[0]);
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    if (!read) {
        return std::nullopt;
    }
    return report;
}

std::optional<ChildReport> RaiseWithoutRoot(Limits limits) {
    return InChildWithoutRoot(limits, [](ChildStart start) {
        ChildReport report;
        report.start = start;
        if (start.rootGivenUp) {
            const ThreadPriority::Outcome outcome = ThreadPriority::RaiseCallingThread(10, -10);
            report.granted = static_cast<int>(outcome.granted);
            report.value = outcome.value;
            report.refusal = outcome.refusal.value();
            report.after = CallingThreadScheduling();
        }
        return report;
    });
}

class ThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to grant and to give up the permission";
        }
    }
};

// The cases where the permission is granted: root may lack CAP_SYS_NICE (as in some containers).
class PermittedThreadPriorityTest : public ThreadPriorityTest {
protected:
    void SetUp() override {
        ThreadPriorityTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!zembrak::test::RealtimeClassPermitted()) {
            GTEST_SKIP() << "needs CAP_SYS_NICE";
        }
    }
};

TEST_F(PermittedThreadPriorityTest, APermittedThreadGetsTheRealtimeClassAndOnlyItDoes) {
    const Scheduling before = CallingThreadScheduling();
    const Raised raised = RaiseOnNewThread(10, -10);
    EXPECT_EQ(raised.outcome.granted, Class::Realtime);
    EXPECT_EQ(raised.outcome.value, 10);
    EXPECT_FALSE(raised.outcome.refusal);
    EXPECT_EQ(raised.after.policy, SCHED_RR);
    EXPECT_EQ(raised.after.priority, 10);
    EXPECT_TRUE(raised.after.resetOnFork);
    // The thread that started it keeps its own.
    const Scheduling now = CallingThreadScheduling();
    EXPECT_EQ(now.policy, before.policy);
    EXPECT_EQ(now.nice, before.nice);
}

TEST_F(PermittedThreadPriorityTest, AProcessForkedFromARaisedThreadRunsInTheNormalClass) {
    const int childPolicy = OnNewThread([] {
        if (ThreadPriority::RaiseCallingThread(10, -10).granted != Class::Realtime) {
            return -2;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(::sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status) == 0 ? SCHED_OTHER : SCHED_RR;
    });
    EXPECT_EQ(childPolicy, SCHED_OTHER);
}

TEST_F(PermittedThreadPriorityTest, AThreadAlreadyInARealtimeClassIsLeftAsItIs) {
    const Raised raised = RaiseOnNewThread(10, -10, [] {
        sched_param param{};
        param.sched_priority = 3;
        return ::sched_setscheduler(static_cast<pid_t>(::syscall(SYS_gettid)), SCHED_FIFO, &param) == 0;
    });
    EXPECT_EQ(raised.outcome.granted, Class::Realtime);
    EXPECT_EQ(raised.outcome.value, 3);
    EXPECT_EQ(raised.after.policy, SCHED_FIFO);
    EXPECT_EQ(raised.after.priority, 3);
}

TEST_F(PermittedThreadPriorityTest, AskingForNoRealtimePriorityLowersTheNiceValueOnly) {
    const Raised raised = RaiseOnNewThread(0, -5);
    EXPECT_EQ(raised.outcome.granted, Class::Nice);
    EXPECT_EQ(raised.outcome.value, -5);
    EXPECT_FALSE(raised.outcome.refusal);
    EXPECT_EQ(raised.after.policy, SCHED_OTHER);
    EXPECT_EQ(raised.after.nice, -5);
}

struct WithoutRootCase {
    std::string name;
    Limits limits;
    Class granted;
    int value;
    int policy;
    // nullopt: the nice value the process had.
    std::optional<int> nice;
};

class ThreadPriorityWithoutRootTest : public ThreadPriorityTest,
                                      public ::testing::WithParamInterface<WithoutRootCase> {};

TEST_P(ThreadPriorityWithoutRootTest, TheThreadGetsWhatItsLimitsAllowAndNeverFails) {
    const std::optional<ChildReport> report = RaiseWithoutRoot(GetParam().limits);
    ASSERT_TRUE(report) << "no child process";
    if (!report->start.limitsSet) {
        GTEST_SKIP() << "these limits cannot be set here (raising a hard limit needs CAP_SYS_RESOURCE)";
    }
    ASSERT_TRUE(report->start.rootGivenUp) << "the child process could not give up root";
    EXPECT_EQ(report->granted, static_cast<int>(GetParam().granted));
    EXPECT_EQ(report->value, GetParam().value);
    EXPECT_EQ(report->after.policy, GetParam().policy);
    EXPECT_EQ(report->after.nice, GetParam().nice.value_or(CallingThreadScheduling().nice));
    if (GetParam().granted != Class::Realtime) {
        EXPECT_EQ(report->refusal, EPERM);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ThreadPriorityWithoutRootTest,
    ::testing::Values(
        // No limits: the thread stays as it was.
        WithoutRootCase{"NoLimits", {0, 0}, Class::Inherited, 0, SCHED_OTHER, std::nullopt},
        // A real-time limit below the priority asked for: the limit.
        WithoutRootCase{"RealtimeLimit", {3, 0}, Class::Realtime, 3, SCHED_RR, std::nullopt},
        WithoutRootCase{"RealtimeLimitAboveTheAsk", {50, 0}, Class::Realtime, 10, SCHED_RR, std::nullopt},
        // Only a nice limit: nice values down to 20 minus the limit, at most the one asked for.
        WithoutRootCase{"NiceLimit", {0, 25}, Class::Nice, -5, SCHED_OTHER, -5},
        WithoutRootCase{"NiceLimitBelowTheAsk", {0, 40}, Class::Nice, -10, SCHED_OTHER, -10}),
    [](const auto& info) { return info.param.name; });

struct Turned {
    std::chrono::nanoseconds granted{0};
    std::chrono::nanoseconds turn{0};
    Scheduling after;
};

// ShortenCallingThreadTurns(300 us) on a new thread, after `setUp` (when given) succeeded there.
Turned ShortenOnNewThread(const std::function<bool()>& setUp = {}) {
    return OnNewThread([&] {
        Turned t;
        if (!setUp || setUp()) {
            t.granted = ThreadPriority::ShortenCallingThreadTurns(std::chrono::microseconds(300));
            t.turn = ThreadPriority::CallingThreadTurn();
            t.after = CallingThreadScheduling();
        }
        return t;
    });
}

bool KernelKeepsTurns() {
    return ShortenOnNewThread().granted.count() != 0;
}

TEST(ThreadTurnsTest, AThreadInTheNormalClassGetsItsTurnAndKeepsItsNiceValueAndFlag) {
    if (!KernelKeepsTurns()) {
        GTEST_SKIP() << "this kernel keeps no turn per thread (it does from Linux 6.12 on)";
    }
    const Scheduling before = CallingThreadScheduling();
    const std::chrono::nanoseconds ownTurn = ThreadPriority::CallingThreadTurn();
    // Raising the nice value and asking for reset-on-fork need no permission.
    const Turned turned = ShortenOnNewThread([] {
        const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
        sched_param param{};
        return ::sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param) == 0 &&
               ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5) == 0;
    });
    EXPECT_EQ(turned.granted, std::chrono::microseconds(300));
    EXPECT_EQ(turned.turn, std::chrono::microseconds(300));
    EXPECT_EQ(turned.after.policy, SCHED_OTHER);
    EXPECT_EQ(turned.after.nice, 5);
    EXPECT_TRUE(turned.after.resetOnFork);
    // The thread that started it keeps its own.
    EXPECT_EQ(ThreadPriority::CallingThreadTurn(), ownTurn);
    EXPECT_EQ(CallingThreadScheduling().nice, before.nice);
}

TEST(ThreadTurnsTest, ThreadsInTheBatchAndIdleClassesAreLeftAsTheyAre) {
    for (const int policy : {SCHED_BATCH, SCHED_IDLE}) {
        SCOPED_TRACE(policy);
        const Turned turned = ShortenOnNewThread([policy] {
            sched_param param{};
            return ::sched_setscheduler(static_cast<pid_t>(::syscall(SYS_gettid)), policy, &param) == 0;
        });
        EXPECT_EQ(turned.granted.count(), 0);
        EXPECT_EQ(turned.turn.count(), 0);
        EXPECT_EQ(turned.after.policy, policy);
    }
}

TEST(ThreadTurnsTest, AThreadOfAnUnprivilegedProcessGetsItsTurn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give it up";
    }
    if (!KernelKeepsTurns()) {
        GTEST_SKIP() << "this kernel keeps no turn per thread (it does from Linux 6.12 on)";
    }
    struct Report {
        bool rootGivenUp = false;
        int64_t granted = 0;
        int nice = 0;
    };
    const std::optional<Report> report = InChildWithoutRoot({0, 0}, [](ChildStart start) {
        Report r;
        r.rootGivenUp = start.rootGivenUp;
        if (r.rootGivenUp) {
            r.granted = ThreadPriority::ShortenCallingThreadTurns(std::chrono::microseconds(300)).count();
            r.nice = CallingThreadScheduling().nice;
        }
        return r;
    });
    ASSERT_TRUE(report) << "no child process";
    ASSERT_TRUE(report->rootGivenUp);
    EXPECT_EQ(report->granted, 300'000);
    EXPECT_EQ(report->nice, CallingThreadScheduling().nice);
}

// What a NormalClassThread started from a thread set up by `setUp` runs at, and what that thread runs at
// before and after.
struct Started {
    bool setUp = false;
    Scheduling creatorBefore;
    Scheduling creatorAfter;
    Scheduling thread;
    char name[16] = {};
};

Started StartFromNewThread(const std::function<bool()>& setUp) {
    return OnNewThread([&] {
        Started s;
        s.setUp = setUp();
        if (!s.setUp) {
            return s;
        }
        s.creatorBefore = CallingThreadScheduling();
        zembrak::platform::NormalClassThread thread("zbk-test-thread-name", [&s] {
            s.thread = CallingThreadScheduling();
            ::pthread_getname_np(::pthread_self(), s.name, sizeof s.name);
        });
        thread.Join();
        s.creatorAfter = CallingThreadScheduling();
        return s;
    });
}

using NormalClassThreadTest = PermittedThreadPriorityTest;

// Whatever class and nice value the thread that starts it has, the new thread runs in the normal class at
// the main thread's nice value, and the thread that started it is left as it was.
TEST_F(NormalClassThreadTest, StartsInTheNormalClassAtTheProcessNiceValueWhateverItsCreator) {
    const zembrak::test::MainThreadNice process(2);
    ASSERT_TRUE(process.Set());
    ASSERT_EQ(zembrak::platform::NormalClassThread::ProcessNiceValue(), 2);
    const zembrak::test::ThreadSetUp creators[] = {
        {"SCHED_RR 10 at nice -7", SCHED_RR, 10, -7}, {"SCHED_FIFO 5 at nice 0", SCHED_FIFO, 5, 0},
        {"normal at nice -5", SCHED_OTHER, 0, -5},    {"normal at nice 9", SCHED_OTHER, 0, 9},
        {"SCHED_BATCH at nice 4", SCHED_BATCH, 0, 4}, {"SCHED_IDLE", SCHED_IDLE, 0, 0},
    };
    for (const auto& c : creators) {
        SCOPED_TRACE(c.name);
        const Started s = StartFromNewThread([&] { return c.Apply(); });
        ASSERT_TRUE(s.setUp);
        EXPECT_EQ(s.thread.policy, SCHED_OTHER);
        EXPECT_EQ(s.thread.priority, 0);
        EXPECT_EQ(s.thread.nice, 2);
        EXPECT_FALSE(s.thread.resetOnFork);
        EXPECT_STREQ(s.name, "zbk-test-thread");
        EXPECT_EQ(s.creatorAfter.policy, c.policy);
        EXPECT_EQ(s.creatorAfter.priority, c.priority);
        EXPECT_EQ(s.creatorAfter.nice, s.creatorBefore.nice);
    }
}

// Without the permission: from a thread below the normal class, which the process may not leave, the new
// thread stays below it rather than fail; from a thread at a higher nice value than the process's, it keeps
// that higher value. Neither ever gets more than its creator.
TEST_F(ThreadPriorityTest, NormalClassThreadOfAnUnprivilegedProcessNeverGetsMoreThanItsCreator) {
    struct Report {
        bool rootGivenUp = false;
        bool idle = false;
        Scheduling fromIdle;
        bool niced = false;
        Scheduling fromNiced;
    };
    const std::optional<Report> report = InChildWithoutRoot({0, 0}, [](ChildStart start) {
        Report r;
        r.rootGivenUp = start.rootGivenUp;
        if (!r.rootGivenUp) {
            return r;
        }
        const Started idle = StartFromNewThread([] { return SetCallingThread(SCHED_IDLE, 0, 0); });
        r.idle = idle.setUp;
        r.fromIdle = idle.thread;
        const Started niced = StartFromNewThread([] { return SetCallingThread(SCHED_OTHER, 0, 6); });
        r.niced = niced.setUp;
        r.fromNiced = niced.thread;
        return r;
    });
    ASSERT_TRUE(report) << "no child process";
    ASSERT_TRUE(report->rootGivenUp);
    ASSERT_TRUE(report->idle);
    EXPECT_EQ(report->fromIdle.policy, SCHED_IDLE);
    ASSERT_TRUE(report->niced);
    EXPECT_EQ(report->fromNiced.policy, SCHED_OTHER);
    EXPECT_EQ(report->fromNiced.nice, 6);
}

TEST(ThreadRunDelayTest, AThreadKeptWaitingForAProcessorShowsIt) {
    // Two threads that never sleep, both on one processor: each waits for the other's time slices.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) {
        ++cpu;
    }
    ASSERT_LT(cpu, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> spinning{true};
    std::atomic<bool> pinned{false};
    std::thread other([&] {
        pinned.store(::sched_setaffinity(0, sizeof one, &one) == 0);
        while (spinning.load()) {
        }
    });
    std::optional<uint64_t> before;
    std::optional<uint64_t> after;
    std::thread([&] {
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            return;
        }
        before = ThreadRunDelay::Read();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        after = ThreadRunDelay::Read();
    }).join();
    spinning.store(false);
    other.join();
    ASSERT_TRUE(pinned.load());
    ASSERT_TRUE(before) << "the kernel does not count run delays (no /proc/thread-self/schedstat)";
    ASSERT_TRUE(after);
    // Sharing the processor for 300 ms, it waited about half of them; far more than a millisecond.
    EXPECT_GT(*after - *before, uint64_t{1'000'000});
}

}  // namespace
