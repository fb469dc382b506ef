#pragma once

#include <chrono>
#include <system_error>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// An eventfd that another thread signals to end a wait at once: the waits below watch it beside the
// socket, so a stop never has to sit out a receive or connect time-out.
class WakeEvent {
public:
    enum class Wait { Ready, Woken, Timeout, Error };

    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Wakes every present and later wait until Clear().
    void Signal();
    void Clear();
    bool Signalled() const;
    // The eventfd, readable while signalled.
    int Fd() const { return fd_; }

    // Waits until `fd` reports `events` (POLLIN, POLLOUT), the event is signalled or the time-out ends.
    Wait WaitFor(int fd, short events, std::chrono::milliseconds timeout) const;
    // Waits until the event is signalled (Woken) or `duration` has passed (Timeout), to the microsecond.
    Wait Pause(std::chrono::microseconds duration) const;

    // Socket::Connect that also gives up when the event is signalled (std::errc::operation_canceled).
    std::error_code Connect(Socket& socket, const SocketAddress& remote,
                            std::chrono::milliseconds timeout) const;

private:
    int fd_ = -1;
};

}  // namespace zembrak::platform
