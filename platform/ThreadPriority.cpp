#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace zembrak::platform
