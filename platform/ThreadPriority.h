#pragma once

#include <chrono>
#include <cstdint>
#include <system_error>

namespace zembrak::platform {

// Raises the scheduling of the calling thread, as far as the process may, for a thread that must keep up
// with a device whatever else runs on the machine. The process may when it has CAP_SYS_NICE, or up to
// its limits (RLIMIT_RTPRIO for the real-time class, RLIMIT_NICE for a nice value below 0); where it may
// not, the thread is left as it is. Only the calling thread changes, and threads or processes it starts
// afterwards do not inherit a real-time class.
class ThreadPriority {
public:
    enum class Class : int32_t {
        Inherited = 0,  // left as it was
        Nice = 1,       // the normal class with a lower nice value
        Realtime = 2,   // SCHED_RR
    };

    struct Outcome {
        Class granted = Class::Inherited;
        // The real-time priority or the nice value granted.
        int value = 0;
        // Why the real-time priority asked for was not granted; clear when it was or none was asked for.
        std::error_code refusal;
    };

    // Asks for SCHED_RR at `realtimePriority` (1 to 99, within RLIMIT_RTPRIO when that is all the process
    // may; 0 asks for none), else for the nice value `nice` (or the lowest RLIMIT_NICE allows, when that
    // is lower than the thread's own), else nothing. A thread that already runs in a real-time class is
    // left alone.
    static Outcome RaiseCallingThread(int realtimePriority, int nice);

    // Asks the scheduler to run the calling thread, if it is in the normal class, in turns of `slice` (Linux
    // takes 0.1 to 100 ms) instead of its default (about 3 ms on 8 processors). It is meant for a thread
    // that runs in short bursts which others wait for: when it wakes beside a thread with longer turns, it
    // is let on at once instead of after the other's turn. The share of processor time the thread gets does
    // not change, so the process needs no permission for it. Linux keeps a turn per thread from 6.12 on;
    // older kernels, and threads in the batch, idle or real-time classes, are left as they are. Only the
    // calling thread changes: its nice value and its reset-on-fork flag stay. Returns the turn the thread
    // now has, or 0 where it was left as it was.
    static std::chrono::nanoseconds ShortenCallingThreadTurns(std::chrono::nanoseconds slice);
    // The calling thread's turn as the kernel reports it; 0 where it reports none (before Linux 6.12, and
    // outside the normal class).
    static std::chrono::nanoseconds CallingThreadTurn();
};

}  // namespace zembrak::platform
