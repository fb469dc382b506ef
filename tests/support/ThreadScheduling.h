#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <ostream>

namespace zembrak::test {

// What a thread runs at: its policy (without the reset-on-fork flag), that flag, its real-time priority
// and its nice value.
struct Scheduling {
    int policy = -1;
    bool resetOnFork = false;
    int priority = 0;
    int nice = 0;
    bool operator==(const Scheduling&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Scheduling& s) {
    return out << "policy " << s.policy << (s.resetOnFork ? " (reset on fork)" : "") << ", priority "
               << s.priority << ", nice " << s.nice;
}

inline Scheduling CallingThreadScheduling() {
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    Scheduling s;
    const int policy = ::sched_getscheduler(tid);
    s.policy = policy & ~SCHED_RESET_ON_FORK;
    s.resetOnFork = (policy & SCHED_RESET_ON_FORK) != 0;
    sched_param param{};
    ::sched_getparam(tid, &param);
    s.priority = param.sched_priority;
    s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return s;
}

// Whether a thread of this process may enter the real-time class (root may lack CAP_SYS_NICE, as in some
// containers); asked on a thread of its own, which ends with the answer.
inline bool RealtimeClassPermitted() {
    return std::async(std::launch::async,
                      [] {
                          sched_param param{};
                          param.sched_priority = 1;
                          return ::sched_setscheduler(0, SCHED_RR, &param) == 0;
                      })
        .get();
}

// The calling thread in `policy` at `priority`, at the nice value `nice` (set first: a thread in a real-time
// class keeps it for when it leaves the class). No reset-on-fork flag: threads it starts inherit both.
inline bool SetCallingThread(int policy, int priority, int nice) {
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    sched_param param{};
    param.sched_priority = priority;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 &&
           ::sched_setscheduler(tid, policy, &param) == 0;
}

// How a test sets up a thread that then starts others, named for the test's trace.
struct ThreadSetUp {
    const char* name;
    int policy;
    int priority;
    int nice;
    bool Apply() const { return SetCallingThread(policy, priority, nice); }
};

// The process's main thread at another nice value for the life of the object (its nice value is the
// process's); restoring a lower value than it then has needs the permission to lower nice values.
class MainThreadNice {
public:
    explicit MainThreadNice(int nice) : saved_(::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()))) {
        set_ = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), nice) == 0;
    }
    ~MainThreadNice() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()), saved_); }
    MainThreadNice(const MainThreadNice&) = delete;
    MainThreadNice& operator=(const MainThreadNice&) = delete;
    bool Set() const { return set_; }

private:
    int saved_;
    bool set_ = false;
};

}  // namespace zembrak::test
