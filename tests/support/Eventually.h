#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/ProcStat.h"

namespace zembrak::test {

// Polls until the predicate holds or `limit` has passed; true when it held. The limit only guards
// against a hang, so it is generous: a loaded machine or a sanitizer build must never reach it.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The calling thread's id, as /proc/self/task names it.
inline pid_t ThisThreadId() {
    return ::gettid();
}

// The scheduler state letter in a /proc stat file ('R' running, 'S' waiting, ...); 0 when the task is gone.
inline char TaskState(const std::string& statPath) {
    const std::string fields = TaskStatFields(statPath);
    return fields.empty() ? 0 : fields[0];
}

// The state of one thread of this process.
inline char ThreadState(pid_t tid) {
    return TaskState("/proc/self/task/" + std::to_string(tid) + "/stat");
}

// Waits until the thread sleeps in the kernel (a blocking receive, a condition wait, a poll): the moment
// a test wants to wake it from there. A thread that has ended counts as blocked, so the caller's own
// check decides.
inline bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Eventually(
        [&] {
            const char state = ThreadState(tid);
            return state == 'S' || state == 'D' || state == 0;
        },
        limit);
}

// Waits until another process (a forked child) sleeps in the kernel, or has ended.
inline bool WaitUntilProcessBlocks(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return Eventually(
        [&] {
            const char state = TaskState("/proc/" + std::to_string(pid) + "/stat");
            return state == 'S' || state == 'D' || state == 'Z' || state == 0;
        },
        limit);
}

// Waits until every other thread of this process sleeps in the kernel at the same moment, seen twice in
// a row: the library's worker threads have then finished what they were handed and wait for more.
inline bool WaitUntilOtherThreadsBlock(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const pid_t self = ThisThreadId();
    const auto allBlocked = [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
            const char state = tid == self ? 'S' : ThreadState(tid);
            if (state != 'S' && state != 'D' && state != 0) {
                return false;
            }
        }
        return true;
    };
    return Eventually([&] { return allBlocked() && allBlocked(); }, limit);
}

// For checks that steady traffic keeps something from happening (a heartbeat that application traffic
// stands in for): runs `step` every `pace` for `length` and returns how much `count` grew meanwhile. A
// round in which the machine left `maxGap` or more between two steps proves nothing (the thing may then
// happen by right), so the next round starts afresh, until `limit`. Each round counts from one pace after
// its first step, so that what a gap of the round before set off is not counted in it. Nullopt when a
// step failed or no round ran steadily.
template <class Step, class Count>
std::optional<long long> GrowthOverSteadyRound(Step step, Count count, std::chrono::milliseconds length,
                                               std::chrono::milliseconds pace,
                                               std::chrono::milliseconds maxGap,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using Clock = std::chrono::steady_clock;
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
        if (!step()) {
            return std::nullopt;
        }
        auto last = Clock::now();
        std::this_thread::sleep_for(pace);
        const long long before = static_cast<long long>(count());
        const auto end = Clock::now() + length;
        bool steady = true;
        while (steady && Clock::now() < end) {
            if (!step()) {
                return std::nullopt;
            }
            steady = Clock::now() - last < maxGap;
            last = Clock::now();
            std::this_thread::sleep_for(pace);
        }
        if (steady) {
            return static_cast<long long>(count()) - before;
        }
    }
    return std::nullopt;
}

}  // namespace zembrak::test
