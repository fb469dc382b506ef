#pragma once

#include <chrono>
#include <system_error>

#include "platform/WakeEvent.h"

namespace zembrak::platform {

// What one thread waits on for a descriptor to turn readable, beside a wake event, where (unlike a poll)
// another thread may take the descriptor out of the wait, or put it back, without waking the waiter.
class PollSet {
public:
    // Watches `wake`, which must outlive the set; Valid() is false when the system gives no set.
    explicit PollSet(const WakeEvent& wake);
    ~PollSet();
    PollSet(const PollSet&) = delete;
    PollSet& operator=(const PollSet&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // Watches `fd` for readability; a descriptor watched already is no error.
    std::error_code Watch(int fd);
    // A descriptor not watched is no error.
    std::error_code Unwatch(int fd);
    // A watched descriptor stays in the set but no longer ends a wait (Suspend) until Resume, which
    // ends a wait at once when the descriptor is readable by then. Each costs one short system call, where
    // Unwatch and Watch take the descriptor's wait apart and build it again.
    std::error_code Suspend(int fd);
    std::error_code Resume(int fd);
    // Waits until a watched descriptor is readable (Ready), the wake event is signalled (Woken, left
    // signalled) or the time-out ends.
    WakeEvent::Wait WaitFor(std::chrono::milliseconds timeout) const;

private:
    int fd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace zembrak::platform
