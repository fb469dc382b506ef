#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zembrak::platform {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::system_category());
}

// setpriority and sched_setscheduler take a thread ID on Linux and then change that thread alone.
pid_t CallingThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool SetRealtime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Reset on fork: a child process started from this thread runs in the normal class.
    return ::sched_setscheduler(CallingThread(), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

// The limit's soft value, at most `cap`; 0 when it cannot be read.
int SoftLimit(int resource, int cap) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return cap;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(cap)));
}

// The kernel's struct sched_attr (linux/sched/types.h, which clashes with the C library's sched.h), as far
// as its first version goes (SCHED_ATTR_SIZE_VER0); the kernel fills or reads no more than `size` says.
struct SchedAttr {
    uint32_t size = sizeof(SchedAttr);
    uint32_t policy = 0;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0;  // for the normal class, the thread's turn in ns (Linux 6.12 on)
    uint64_t deadline = 0;
    uint64_t period = 0;
};
static_assert(sizeof(SchedAttr) == 48);

constexpr uint64_t kFlagResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

bool GetAttr(SchedAttr& attr) {
    attr = SchedAttr{};
    return ::syscall(SYS_sched_getattr, CallingThread(), &attr, sizeof attr, 0) == 0;
}

bool InRealtimeClass(int policy) {
    const int base = policy & ~SCHED_RESET_ON_FORK;
    return policy >= 0 && base != SCHED_OTHER && base != SCHED_BATCH && base != SCHED_IDLE;
}

}  // namespace

ThreadPriority::Outcome ThreadPriority::RaiseCallingThread(int realtimePriority, int nice) {
    Outcome outcome;
    if (InRealtimeClass(::sched_getscheduler(CallingThread()))) {
        sched_param param{};
        (void)::sched_getparam(CallingThread(), &param);
        outcome.granted = Class::Realtime;
        outcome.value = param.sched_priority;
        return outcome;
    }
    if (realtimePriority > 0) {
        const int asked = std::clamp(realtimePriority, ::sched_get_priority_min(SCHED_RR),
                                     ::sched_get_priority_max(SCHED_RR));
        if (SetRealtime(asked)) {
            outcome.granted = Class::Realtime;
            outcome.value = asked;
            return outcome;
        }
        outcome.refusal = LastError();
        // Without CAP_SYS_NICE the process may still use the real-time class up to its limit.
        if (const int limit = SoftLimit(RLIMIT_RTPRIO, asked);
            limit > 0 && limit < asked && SetRealtime(limit)) {
            outcome.granted = Class::Realtime;
            outcome.value = limit;
            outcome.refusal.clear();
            return outcome;
        }
    }
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(CallingThread()));
    if (errno != 0 || nice >= current) {
        return outcome;
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(CallingThread()), nice) == 0) {
        outcome.granted = Class::Nice;
        outcome.value = nice;
        return outcome;
    }
    // RLIMIT_NICE allows nice values down to 20 minus its value (1 to 40).
    const int lowest = 20 - SoftLimit(RLIMIT_NICE, 40);
    if (lowest < current && lowest > nice &&
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(CallingThread()), lowest) == 0) {
        outcome.granted = Class::Nice;
        outcome.value = lowest;
    }
    return outcome;
}

std::chrono::nanoseconds ThreadPriority::ShortenCallingThreadTurns(std::chrono::nanoseconds slice) {
    SchedAttr attr;
    if (slice.count() <= 0 || !GetAttr(attr) || attr.policy != SCHED_OTHER) {
        return std::chrono::nanoseconds{0};
    }
    // Everything else as it was: the call sets the nice value (and the flags) from what it is given.
    SchedAttr asked = attr;
    asked.size = sizeof asked;
    asked.flags = attr.flags & kFlagResetOnFork;
    asked.runtime = static_cast<uint64_t>(slice.count());
    if (::syscall(SYS_sched_setattr, CallingThread(), &asked, 0) != 0) {
        return std::chrono::nanoseconds{0};
    }
    // A kernel without turns per thread takes the call, keeps nothing of it and reports no turn.
    return CallingThreadTurn();
}

std::chrono::nanoseconds ThreadPriority::CallingThreadTurn() {
    SchedAttr attr;
    if (!GetAttr(attr) || attr.policy != SCHED_OTHER) {
        return std::chrono::nanoseconds{0};
    }
    return std::chrono::nanoseconds{static_cast<int64_t>(attr.runtime)};
}

}  // namespace zembrak::platform
