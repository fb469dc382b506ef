/*
 * Waits on an epoll set that holds the wake event's descriptor beside those the caller adds. The
 * other methods change the kernel's set directly, so a change takes effect even while WaitFor is
 * blocked in it.
 */
#include "platform/PollSet.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/Clock.h"

namespace zembrak::platform {

PollSet::PollSet(const WakeEvent& wake) : fd_(::epoll_create1(EPOLL_CLOEXEC)), wakeFd_(wake.Fd()) {
    // A set that could not be woken is given up, which makes Valid() false.
    if (fd_ >= 0 && Watch(wakeFd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

PollSet::~PollSet() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::error_code PollSet::Watch(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    // A descriptor already present keeps its current event mask, so watching a suspended one again
    // does not resume it.
    if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno != EEXIST) {
        return {errno, std::system_category()};
    }
    return {};
}

std::error_code PollSet::Unwatch(int fd) {
    // EBADF covers a descriptor that was closed before it was taken out.
    if (::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr) != 0 && errno != ENOENT && errno != EBADF) {
        return {errno, std::system_category()};
    }
    return {};
}

std::error_code PollSet::Suspend(int fd) {
    epoll_event event{};
    // The modification replaces the whole entry, so the descriptor must be stored again for
    // WaitFor to recognise it.
    event.data.fd = fd;
    if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

std::error_code PollSet::Resume(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

WakeEvent::Wait PollSet::WaitFor(std::chrono::milliseconds timeout) const {
    // Fixed once, outside the loop, so that a wait interrupted by signals resumes with the time
    // left rather than the full time-out.
    const Deadline deadline(timeout);
    for (;;) {
        std::array<epoll_event, 4> ready{};
        const int n = ::epoll_wait(fd_, ready.data(), static_cast<int>(ready.size()),
                                   static_cast<int>(deadline.Remaining().count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return WakeEvent::Wait::Error;
        }
        if (n == 0) {
            return WakeEvent::Wait::Timeout;
        }
        // The wake event takes precedence when other descriptors are reported with it. Ready does
        // not tell which descriptor is readable.
        for (int i = 0; i < n; ++i) {
            if (ready[static_cast<std::size_t>(i)].data.fd == wakeFd_) {
                return WakeEvent::Wait::Woken;
            }
        }
        return WakeEvent::Wait::Ready;
    }
}

}  // namespace zembrak::platform
