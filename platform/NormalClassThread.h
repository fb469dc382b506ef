#pragma once

#include <pthread.h>

#include <functional>
#include <string>

namespace zembrak::platform {

// A thread of the library's own that runs in the normal scheduling class at the nice value of the
// process's main thread (the one `nice` and `renice` of the process set), on the processors the process may
// use (ProcessorCount), whatever class, nice value and affinity the thread that starts it has. A thread
// started by std::thread takes all three from its creator: started from an application's real-time capture
// thread pinned to one processor, it would run in the real-time class on that processor for as long as it
// lives.
//
// The class is given explicitly when the thread is created, not inherited. Only from a thread below the
// normal class (SCHED_BATCH or SCHED_IDLE) in a process that may not leave it is the class inherited after
// all, which is the lower one. The nice value is set by the new thread itself before it runs `fn`; where the
// process may not lower it that far, the thread keeps its creator's higher one. The thread that starts it
// is never changed.
//
// Joined by join() or the destructor; movable, like std::thread.
class NormalClassThread {
public:
    NormalClassThread() = default;
    // Starts `fn` on a new thread named `name` (at most 15 characters are kept). Throws std::system_error,
    // as std::thread does, when no thread can be started.
    NormalClassThread(const std::string& name, std::function<void()> fn);
    ~NormalClassThread();
    NormalClassThread(NormalClassThread&& other) noexcept;
    NormalClassThread& operator=(NormalClassThread&& other) noexcept;
    NormalClassThread(const NormalClassThread&) = delete;
    NormalClassThread& operator=(const NormalClassThread&) = delete;

    bool Joinable() const { return started_; }
    void Join();

    // The nice value the process's main thread has, which threads of this class take; 0 where it cannot
    // be read.
    static int ProcessNiceValue();

private:
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace zembrak::platform
