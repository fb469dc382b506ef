/*
 * Wraps an IPv4 socket descriptor in an owner that hands it on when moved, and adds time-outs to
 * accepting, connecting, receiving and SendAll. Those waits go through WaitFor, which polls
 * against a fixed Deadline, so interrupted or repeated attempts share one limit. The receive
 * methods all end in ReceiveMessage, which sorts the outcome into Ok, Timeout, Dropped, Closed or
 * Error. To end a wait from another thread, call Shutdown first and Close only once the waiter has
 * returned.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"

namespace zembrak::platform {
namespace {

// Must run directly after the failing call, before anything else can change errno.
std::error_code LastError() {
    return std::error_code(errno, std::system_category());
}

std::error_code TimedOut() {
    return std::make_error_code(std::errc::timed_out);
}

// A negative time-out means no limit at all; zero is an ordinary limit.
Deadline DeadlineFor(std::chrono::milliseconds timeout) {
    return timeout < std::chrono::milliseconds::zero() ? Deadline::Never() : Deadline(timeout);
}

// Waits until `events` are pending or the deadline passes. Returns the pending events, 0 on time-out,
// -1 with errno set on failure. Signals do not shorten or lengthen the wait.
int WaitFor(int fd, short events, const Deadline& deadline) {
    if (fd < 0) {
        // poll() skips negative descriptors, which would turn a closed socket into an endless wait.
        errno = EBADF;
        return -1;
    }
    for (;;) {
        // Stays -1 for a deadline of Never, which makes poll() wait without limit.
        int ms = -1;
        if (deadline.When() != SteadyClock::time_point::max()) {
            // Round up so a 0.4 ms remainder does not turn into a busy poll(fd, 0) loop.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline.When() - SteadyClock::now());
            // A deadline already past gives 0, so pending events are still looked at once. A wait
            // beyond INT_MAX milliseconds, about 24.8 days, is done in slices: the loop goes round
            // until the deadline has really expired.
            ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0) {
            // May hold POLLERR, POLLHUP or POLLNVAL although nobody asked for them, so a positive
            // result does not prove that the wanted event came.
            return p.revents;
        }
        if (n == 0) {
            if (deadline.Expired()) {
                return 0;
            }
            continue;
        }
        // After a signal the loop works out the remaining time anew from the fixed deadline.
        if (errno != EINTR) {
            return -1;
        }
    }
}

IOResult Failed(std::error_code ec) {
    return IOResult{IOStatus::Error, 0, ec};
}

IOResult Done(IOStatus status, size_t bytes) {
    return IOResult{status, bytes, {}};
}

std::error_code SetIntOption(int fd, int level, int option, int value) {
    if (::setsockopt(fd, level, option, &value, sizeof(value)) != 0) {
        return LastError();
    }
    return {};
}

// Returns -1 with errno set on failure, so it suits only options whose values are not negative.
int GetIntOption(int fd, int level, int option) {
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(fd, level, option, &value, &len) != 0) {
        return -1;
    }
    return value;
}

// Process-wide, one flag per direction: the first short buffer is reported and later ones stay
// silent.
std::atomic<bool> g_receiveLimitReported{false};
std::atomic<bool> g_sendLimitReported{false};

// getsockname/getpeername share one signature.
SocketAddress NameOf(int fd, int (*query)(int, sockaddr*, socklen_t*), std::error_code& ec) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (query(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ec = LastError();
        return {};
    }
    ec.clear();
    return SocketAddress::FromSockaddr(sa);
}

Socket MakeSocket(int type, std::error_code& ec) {
    // Close-on-exec is set in the same call; set later, a program started by another thread in
    // between could inherit the descriptor.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ec = LastError();
        return Socket();
    }
    ec.clear();
    return Socket(fd);
}

}  // namespace

Socket::~Socket() {
    Close();
}

// Release leaves -1 in the source, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(other.Release()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then take over -1.
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

Socket Socket::UDP(std::error_code& ec) {
    return MakeSocket(SOCK_DGRAM, ec);
}

Socket Socket::TCP(std::error_code& ec) {
    return MakeSocket(SOCK_STREAM, ec);
}

Socket Socket::OpenBroadcast(std::string_view device, uint16_t port, std::error_code& ec) {
    Socket s = UDP(ec);
    if (ec) {
        return s;
    }
    // The chain stops at the first error, and ec keeps that error while s closes on return. Bind
    // comes last because address reuse is looked at when binding, and so that the port is never
    // bound on other interfaces.
    if ((ec = s.SetBroadcast(true)) || (ec = s.SetReuseAddress(true)) || (ec = s.BindToDevice(device)) ||
        (ec = s.Bind(SocketAddress::Any(port)))) {
        return Socket();
    }
    return s;
}

// Returns -1 for a closed socket and also when the query fails, so callers compare with the types
// they accept.
int Socket::Type() const {
    return fd_ < 0 ? -1 : GetIntOption(fd_, SOL_SOCKET, SO_TYPE);
}

void Socket::Close() {
    if (fd_ >= 0) {
        // The descriptor is released even when close() reports EINTR, so it must not be retried.
        ::close(fd_);
        fd_ = -1;
    }
}

// Gives up ownership: whoever takes the number must close it.
int Socket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Leaves the descriptor open, so its number stays reserved while other threads may still be using
// it.
std::error_code Socket::Shutdown() {
    if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        return LastError();
    }
    // ENOTCONN from an unconnected UDP socket still marks it shut down and wakes its waiters.
    return {};
}

std::error_code Socket::Bind(const SocketAddress& local) {
    const sockaddr_in sa = local.ToSockaddr();
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        return LastError();
    }
    return {};
}

std::error_code Socket::Listen(int backlog) {
    if (::listen(fd_, backlog) != 0) {
        return LastError();
    }
    return {};
}

Socket Socket::Accept(std::chrono::milliseconds timeout, std::error_code& ec, SocketAddress* peer) {
    const int ready = WaitFor(fd_, POLLIN, DeadlineFor(timeout));
    if (ready <= 0) {
        // WaitFor returns 0 for a time-out and -1 with errno still set for a failure.
        ec = ready == 0 ? TimedOut() : LastError();
        return Socket();
    }
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // Close-on-exec belongs to a descriptor, not to the connection, so the listener's setting does
    // not carry over and is asked for again.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        ec = LastError();
        return Socket();
    }
    if (peer != nullptr) {
        *peer = SocketAddress::FromSockaddr(sa);
    }
    ec.clear();
    return Socket(fd);
}

std::error_code Socket::Connect(const SocketAddress& remote, std::chrono::milliseconds timeout) {
    std::error_code ec = BeginConnect(remote);
    // Any other result is final: either the connection was made at once or it failed.
    if (ec == std::errc::operation_in_progress) {
        ec = FinishConnect(timeout);
    }
    return ec;
}

// Starts a connection without waiting. The usual answer is operation_in_progress, which leaves the
// socket non-blocking and obliges the caller to go on with FinishConnect.
std::error_code Socket::BeginConnect(const SocketAddress& remote) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return LastError();
    }
    const sockaddr_in sa = remote.ToSockaddr();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        // EINTR on a non-blocking connect leaves it running in the background, like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) {
            return LastError();
        }
        return std::make_error_code(std::errc::operation_in_progress);
    }
    // Connected at once, so the original flags come back here and FinishConnect is not needed.
    if (::fcntl(fd_, F_SETFL, flags) != 0) {
        return LastError();
    }
    return {};
}

std::error_code Socket::FinishConnect(std::chrono::milliseconds timeout) {
    // The socket turns writable when the handshake ends, whether it succeeded or failed; SO_ERROR
    // tells which. After a time-out the attempt is still running, so this method may be called
    // again.
    const int ready = WaitFor(fd_, POLLOUT, DeadlineFor(timeout));
    if (ready < 0) {
        return LastError();
    }
    if (ready == 0) {
        return TimedOut();
    }
    const int pending = GetIntOption(fd_, SOL_SOCKET, SO_ERROR);
    if (pending != 0) {
        // A negative value means that the query itself failed, and then errno holds the reason.
        return std::error_code(pending < 0 ? errno : pending, std::system_category());
    }
    // A handshake broken off by Shutdown can leave no pending error behind; only a peer counts.
    std::error_code ec;
    (void)PeerAddress(ec);
    if (ec) {
        return ec;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    // The flags saved by BeginConnect are not known here, so non-blocking mode is simply cleared,
    // even if the socket had it before connecting.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return LastError();
    }
    return {};
}

SocketAddress Socket::LocalAddress(std::error_code& ec) const {
    return NameOf(fd_, ::getsockname, ec);
}

SocketAddress Socket::PeerAddress(std::error_code& ec) const {
    return NameOf(fd_, ::getpeername, ec);
}

std::error_code Socket::SetBroadcast(bool on) {
    return SetIntOption(fd_, SOL_SOCKET, SO_BROADCAST, on);
}

std::error_code Socket::SetReuseAddress(bool on) {
    return SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, on);
}

std::error_code Socket::BindToDevice(std::string_view device) {
    char name[IFNAMSIZ] = {};
    // IFNAMSIZ counts the closing zero, so with its value of 16 a name has at most 15 characters.
    // An empty name must be refused, because the kernel takes it as a request to remove the
    // binding.
    if (device.empty() || device.size() >= sizeof(name)) {
        return std::make_error_code(std::errc::no_such_device);
    }
    // copy() adds no terminator; the zeroed array supplies it, and the length passed below
    // includes it.
    device.copy(name, device.size());
    if (::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(device.size() + 1)) !=
        0) {
        return LastError();
    }
    return {};
}

std::error_code Socket::SetNoDelay(bool on) {
    return SetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, on);
}

std::error_code Socket::SetKeepAlive(bool on, std::chrono::milliseconds idle,
                                     std::chrono::milliseconds interval) {
    // Switching off needs no timings, so it ends here, as a failure does.
    if (auto ec = SetIntOption(fd_, SOL_SOCKET, SO_KEEPALIVE, on); ec || !on) {
        return ec;
    }
    auto seconds = [](std::chrono::milliseconds ms) {
        // The kernel takes whole seconds and refuses 0, so this rounds up and clamps: 1500 ms
        // becomes 2, and 0 becomes 1.
        const auto s = std::chrono::ceil<std::chrono::seconds>(ms).count();
        return static_cast<int>(std::clamp<int64_t>(s, 1, 32767));  // kernel limit MAX_TCP_KEEPIDLE
    };
    std::error_code ec = SetIntOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, seconds(idle));
    if (!ec) {
        ec = SetIntOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, seconds(interval));
    }
    if (!ec) {
        // Ten unanswered probes end the connection. With 30 s idle and a 5 s interval, a vanished
        // peer is noticed after about 30 + 10 * 5 = 80 s.
        ec = SetIntOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, 10);
    }
    return ec;
}

int Socket::SetReceiveBufferSize(int bytes, std::error_code& ec) {
    return SetBufferSize(SO_RCVBUF, SO_RCVBUFFORCE, bytes, ec);
}

int Socket::SetSendBufferSize(int bytes, std::error_code& ec) {
    return SetBufferSize(SO_SNDBUF, SO_SNDBUFFORCE, bytes, ec);
}

// Returns the size granted, which may be less than asked without ec being set: a short buffer is a
// warning, not an error. If the option cannot be set, ec is set and the result is 0.
int Socket::SetBufferSize(int option, int forceOption, int bytes, std::error_code& ec) {
    // The kernel stores twice the asked size (the other half pays for bookkeeping) and caps the ask at
    // net.core.*mem_max and at INT_MAX / 2; read back and halve to learn what was really granted.
    const int wanted = std::clamp(bytes, 0, INT_MAX / 2);
    if ((ec = SetIntOption(fd_, SOL_SOCKET, option, wanted))) {
        return 0;
    }
    // Asking for 1,000,000 under a limit of 400,000 stores 800,000, which halves to 400,000 and
    // shows the shortfall.
    int granted = GetIntOption(fd_, SOL_SOCKET, option) / 2;
    if (granted < wanted) {
        // Needs CAP_NET_ADMIN; EPERM simply leaves the capped size in place.
        SetIntOption(fd_, SOL_SOCKET, forceOption, wanted);
        granted = GetIntOption(fd_, SOL_SOCKET, option) / 2;
    }
    if (granted < 0) {
        ec = LastError();
        return 0;
    }
    if (granted < wanted) {
        const bool receive = option == SO_RCVBUF;
        auto& reported = receive ? g_receiveLimitReported : g_sendLimitReported;
        // exchange() lets just one of several threads see the old false, so the message is not
        // printed twice.
        if (!reported.exchange(true)) {
            // Each says what a short buffer costs: packets that arrive while the receiving thread waits for
            // the processor are dropped when the receive buffer is full, while a full send buffer only makes
            // the sender wait (frames never go out through one; a firmware upload does).
            const char* cost = receive ? "packets arriving while the program is busy overflow it, and frames "
                                         "may be lost or incomplete"
                                       : "no frame is affected, but large sends such as a firmware upload "
                                         "go out in smaller pieces and may take longer";
            std::fprintf(stderr,
                         "ZembrakCameraAPI: a socket %s buffer of %d bytes was asked for but only %d were "
                         "granted; %s. Raise the limit with: sysctl -w %s=%d\n",
                         receive ? "receive" : "send", wanted, granted, cost,
                         receive ? "net.core.rmem_max" : "net.core.wmem_max", wanted);
        }
    }
    ec.clear();
    return granted;
}

std::error_code Socket::DropAllReceived(bool on) {
    if (!on) {
        const int unused = 0;
        // ENOENT means that no filter was attached, so switching off twice is not an error.
        if (::setsockopt(fd_, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) != 0 && errno != ENOENT) {
            return LastError();
        }
        return {};
    }
    // A one-instruction socket filter whose result is the number of bytes to keep. Returning 0
    // discards each arriving packet before it is queued; packets queued earlier stay readable.
    sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
    const sock_fprog program{1, &dropAll};
    if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        return LastError();
    }
    return {};
}

std::error_code Socket::SetCoalescedReceive(bool on) {
    const int value = on ? 1 : 0;
    // With this on, the kernel may join several datagrams of one flow into a single read and give
    // their size in a control message. ReceiveMessage asks for no control messages, so it cannot
    // tell where one datagram ends.
    if (::setsockopt(fd_, IPPROTO_UDP, UDP_GRO, &value, sizeof value) != 0) {
        return LastError();
    }
    return {};
}

IOResult Socket::Send(std::span<const uint8_t> data) {
    for (;;) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process. On a stream the count may be less than the
        // data; SendAll is for sending all of it.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            return Done(IOStatus::Ok, static_cast<size_t>(n));
        }
        if (errno != EINTR) {
            return Failed(LastError());
        }
    }
}

// On a time-out or error the result still tells how many bytes were taken, so the caller knows the
// stream stopped partway. Empty data succeeds without a system call.
IOResult Socket::SendAll(std::span<const uint8_t> data, std::chrono::milliseconds timeout) {
    const Deadline deadline = DeadlineFor(timeout);
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_DONTWAIT makes a full buffer return EAGAIN, so that the waiting happens in WaitFor,
        // under the deadline. If 6 of 10 bytes are taken, the next round offers the 4 from offset
        // 6.
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return IOResult{IOStatus::Error, sent, LastError()};
        }
        // A positive result may also mean a broken connection; the next send then returns the
        // actual error.
        const int ready = WaitFor(fd_, POLLOUT, deadline);
        if (ready == 0) {
            return IOResult{IOStatus::Timeout, sent, TimedOut()};
        }
        if (ready < 0) {
            return IOResult{IOStatus::Error, sent, LastError()};
        }
    }
    return Done(IOStatus::Ok, sent);
}

IOResult Socket::SendTo(std::span<const uint8_t> data, const SocketAddress& to) {
    const sockaddr_in sa = to.ToSockaddr();
    for (;;) {
        const ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        if (n >= 0) {
            return Done(IOStatus::Ok, static_cast<size_t>(n));
        }
        if (errno != EINTR) {
            return Failed(LastError());
        }
    }
}

// Sends one buffer as a series of datagrams cut by the kernel, the last of which may be shorter:
// 3000 bytes with a segment size of 1400 go out as 1400, 1400 and 200.
IOResult Socket::SendToSegmented(std::span<const uint8_t> data, std::size_t segmentSize,
                                 const SocketAddress& to) {
    // The size travels as a 16-bit number; without the check, 65537 would be cut to 1.
    if (segmentSize == 0 || segmentSize > UINT16_MAX) {
        return Failed(std::make_error_code(std::errc::invalid_argument));
    }
    sockaddr_in sa = to.ToSockaddr();
    // iovec has no const form; sendmsg only reads from it.
    iovec piece{const_cast<uint8_t*>(data.data()), data.size()};
    // Aligned because the code below writes through a cmsghdr pointer into it. CMSG_SPACE counts
    // the trailing padding, whereas cmsg_len must be CMSG_LEN, which does not.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
    msghdr message{};
    message.msg_name = &sa;
    message.msg_namelen = sizeof sa;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = IPPROTO_UDP;
    cmsg->cmsg_type = UDP_SEGMENT;
    cmsg->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = static_cast<uint16_t>(segmentSize);
    std::memcpy(CMSG_DATA(cmsg), &size, sizeof size);
    for (;;) {
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            return Done(IOStatus::Ok, static_cast<size_t>(n));
        }
        if (errno != EINTR) {
            return Failed(LastError());
        }
    }
}

IOResult Socket::Receive(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) {
    return ReceiveMessage(buffer, nullptr, timeout);
}

IOResult Socket::ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from,
                             std::chrono::milliseconds timeout) {
    return ReceiveMessage(buffer, &from, timeout);
}

// Fills the whole buffer from as many receives as it takes, all under one deadline.
IOResult Socket::ReceiveAll(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) {
    const Deadline deadline = DeadlineFor(timeout);
    size_t got = 0;
    while (got < buffer.size()) {
        // Each receive gets only the time still left. An unlimited deadline is passed on as
        // kWaitForever rather than as a computed remainder.
        const auto left =
            deadline.When() == SteadyClock::time_point::max() ? kWaitForever : deadline.Remaining();
        IOResult r = ReceiveMessage(buffer.subspan(got), nullptr, left);
        if (!r.Ok()) {
            // Replaces the count of the failed receive with the total so far, so the caller learns
            // how much of the buffer is filled.
            r.bytes = got;
            return r;
        }
        got += r.bytes;
    }
    return Done(IOStatus::Ok, got);
}

// Waits, tries one non-blocking read and goes back to waiting if there was nothing to take. The
// deadline is fixed on entry, so retries do not lengthen the wait.
IOResult Socket::ReceiveMessage(std::span<uint8_t> buffer, SocketAddress* from,
                                std::chrono::milliseconds timeout) {
    const Deadline deadline = DeadlineFor(timeout);
    for (;;) {
        // POLLRDHUP has to be asked for; POLLHUP and POLLNVAL are reported in any case.
        const int ready = WaitFor(fd_, POLLIN | POLLRDHUP, deadline);
        if (ready == 0) {
            return IOResult{IOStatus::Timeout, 0, TimedOut()};
        }
        if (ready < 0) {
            return Failed(LastError());
        }
        if (ready & POLLNVAL) {
            return Failed(std::make_error_code(std::errc::bad_file_descriptor));
        }
        sockaddr_in sa{};
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &sa;
        msg.msg_namelen = sizeof(sa);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // MSG_DONTWAIT: another reader may have taken what poll() saw, and this must not then block past
        // the time-out.
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        // Looked at only when the read brings no bytes: data queued before the peer closed is
        // still delivered first, and Closed follows on a later call.
        const bool hungUp = (ready & (POLLRDHUP | POLLHUP)) != 0;
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A shut-down UDP socket polls readable but has nothing to read.
                if (hungUp) {
                    return Done(IOStatus::Closed, 0);
                }
                // Someone else took the data, or the wake-up was false, so the wait goes on with
                // what is left of the time.
                continue;
            }
            return Failed(LastError());
        }
        // The sender also of a dropped datagram, so that callers can tell a stranger's from their peer's.
        if (from != nullptr && msg.msg_namelen >= sizeof(sockaddr_in)) {
            *from = SocketAddress::FromSockaddr(sa);
        }
        if (msg.msg_flags & MSG_TRUNC) {
            // A cut datagram would be taken for a whole one by the protocol above; it is gone either way.
            return Done(IOStatus::Dropped, 0);
        }
        // A zero-length buffer reads 0 bytes from a live stream too, so without a hang-up only a
        // non-empty buffer proves the end of the stream.
        if (n == 0) {
            // End of stream or local shutdown; an empty datagram on a live UDP socket is still Ok.
            if (hungUp || (!buffer.empty() && Type() == SOCK_STREAM)) {
                return Done(IOStatus::Closed, 0);
            }
        }
        return Done(IOStatus::Ok, static_cast<size_t>(n));
    }
}

}  // namespace zembrak::platform
