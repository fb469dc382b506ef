/*
 * Lets a thread sleep in poll on an eventfd, alone or beside another descriptor, so that a write
 * from a different thread ends the sleep. The waits only poll the eventfd and leave its counter
 * alone, so a signal stays in force for later waits until Clear drains it. Connect starts a
 * non-blocking connect and leaves the waiting to WaitFor.
 */
#include "platform/WakeEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

namespace zembrak::platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void WakeEvent::Signal() {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::Clear() {
    // One read takes the whole counter and resets it to zero, so a single Clear undoes several
    // Signals. With nothing signalled the non-blocking read returns at once.
    uint64_t count = 0;
    (void)!::read(fd_, &count, sizeof count);
}

bool WakeEvent::Signalled() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

WakeEvent::Wait WakeEvent::WaitFor(int fd, short events, std::chrono::milliseconds timeout) const {
    // Fixed once before the loop, so a poll restarted after EINTR waits only for what is left.
    const Deadline deadline(timeout);
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {fd_, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(deadline.Remaining().count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Wait::Error;
        }
        // Tested before the time-out and the socket: when both descriptors are ready, the wake-up
        // wins.
        if (p[1].revents != 0) {
            return Wait::Woken;
        }
        if (n == 0) {
            return Wait::Timeout;
        }
        // Also reached for POLLERR or POLLHUP, which poll reports unasked, so Ready does not mean
        // that the next socket call succeeds.
        return Wait::Ready;
    }
}

WakeEvent::Wait WakeEvent::Pause(std::chrono::microseconds duration) const {
    const auto end = SteadyClock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - SteadyClock::now());
        if (left.count() <= 0) {
            return Wait::Timeout;
        }
        // ppoll takes seconds and nanoseconds apart: 1,500,000 microseconds become 1 s and
        // 500,000,000 ns.
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        pollfd p{fd_, POLLIN, 0};
        const int n = ::ppoll(&p, 1, &wait, nullptr);
        if (n > 0) {
            return Wait::Woken;
        }
        if (n == 0) {
            return Wait::Timeout;
        }
        if (errno != EINTR) {
            return Wait::Error;
        }
    }
}

std::error_code WakeEvent::Connect(Socket& socket, const SocketAddress& remote,
                                   std::chrono::milliseconds timeout) const {
    const int fd = socket.Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::error_code(errno, std::system_category());
    }
    const sockaddr_in sa = remote.ToSockaddr();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        // A connect interrupted by a signal carries on in the background, so EINTR is waited out
        // just like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            return std::error_code(errno, std::system_category());
        }
        switch (WaitFor(fd, POLLOUT, timeout)) {
            case Wait::Ready:
                break;
            case Wait::Woken:
                return std::make_error_code(std::errc::operation_canceled);
            case Wait::Timeout:
                return std::make_error_code(std::errc::timed_out);
            case Wait::Error:
                return std::error_code(errno, std::system_category());
        }
        // A failed attempt makes the socket writable too; only SO_ERROR tells success (0) from the
        // error that ended it.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
            return std::error_code(errno, std::system_category());
        }
        if (pending != 0) {
            return std::error_code(pending, std::system_category());
        }
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) {
        return std::error_code(errno, std::system_category());
    }
    return {};
}

}  // namespace zembrak::platform
