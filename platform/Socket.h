#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/IOResult.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// Owning wrapper of one IPv4 socket descriptor.
//
// Every wait is done with poll() and a caller-given time-out, so the descriptor's own blocking mode and
// SO_RCVTIMEO never matter and one socket can be used by a sender and a receive thread at once. Sends
// never raise SIGPIPE. Datagrams that do not fit the caller's buffer are dropped whole instead of being
// delivered cut short. Failures are returned as std::error_code (system category, or std::errc::timed_out
// for an expired wait); nothing here throws.
class Socket {
public:
    // Time-out value meaning "wait until something happens" (data, peer close or Shutdown()).
    static constexpr std::chrono::milliseconds kWaitForever{-1};

    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}  // takes ownership
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket UDP(std::error_code& ec);
    static Socket TCP(std::error_code& ec);
    // A broadcast socket for one network adapter: bound to INADDR_ANY:port and tied to `device` with
    // SO_BINDTODEVICE, with SO_BROADCAST and SO_REUSEADDR. Binding to the adapter's unicast address instead
    // would never see broadcast answers on Linux; binding to the device keeps adapters apart and lets one
    // such socket per adapter share the port.
    static Socket OpenBroadcast(std::string_view device, uint16_t port, std::error_code& ec);

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // SOCK_DGRAM or SOCK_STREAM; -1 when closed or unknown.
    int Type() const;
    void Close();
    // Gives up ownership of the descriptor.
    int Release();
    // Shuts both directions down. A thread blocked in Receive/ReceiveFrom/Accept on this socket then
    // returns Closed (or an error), which is how receive threads are stopped before the descriptor is
    // closed. Also works on unconnected UDP sockets.
    std::error_code Shutdown();

    std::error_code Bind(const SocketAddress& local);
    std::error_code Listen(int backlog = 16);
    Socket Accept(std::chrono::milliseconds timeout, std::error_code& ec, SocketAddress* peer = nullptr);
    // Non-blocking connect that waits at most `timeout` (std::errc::timed_out when it expires). After a
    // failure the socket's state is unspecified: close it and make a new one.
    std::error_code Connect(const SocketAddress& remote, std::chrono::milliseconds timeout);
    // The two halves of Connect, for a caller that must be able to break the wait off from another
    // thread (with Shutdown). BeginConnect starts the handshake without waiting: std::errc::
    // operation_in_progress while it runs, no error when it completed at once. FinishConnect waits at
    // most `timeout` for it; a Shutdown meanwhile ends it with an error.
    std::error_code BeginConnect(const SocketAddress& remote);
    std::error_code FinishConnect(std::chrono::milliseconds timeout);
    SocketAddress LocalAddress(std::error_code& ec) const;
    SocketAddress PeerAddress(std::error_code& ec) const;

    std::error_code SetBroadcast(bool on);
    std::error_code SetReuseAddress(bool on);
    std::error_code BindToDevice(std::string_view device);
    std::error_code SetNoDelay(bool on);
    // Keep-alive probing. Linux counts idle time and interval in whole seconds: both are rounded up, at
    // least 1 s; a dead peer is declared after 10 unanswered probes.
    std::error_code SetKeepAlive(bool on, std::chrono::milliseconds idle, std::chrono::milliseconds interval);
    // Ask for a buffer of `bytes`; when net.core.{r,w}mem_max caps it, the privileged *BUFFORCE option is
    // tried. Returns the usable size granted (Linux reports twice that for bookkeeping), 0 on failure.
    // When the grant stays short, standard error gets one line per process saying which sysctl to raise.
    int SetReceiveBufferSize(int bytes, std::error_code& ec);
    int SetSendBufferSize(int bytes, std::error_code& ec);
    // With `on`, a kernel filter drops every datagram before it is queued on this socket (cheaply, for a
    // port whose traffic is read elsewhere, e.g. from a packet ring); off removes it.
    std::error_code DropAllReceived(bool on);
    // With `on`, the kernel may hand over several consecutive datagrams of one sender, all of one size but
    // the last, as one (UDP_GRO); a reader must then take the segment size from each message's control
    // data (DatagramBatch does). Refused by kernels without it.
    std::error_code SetCoalescedReceive(bool on);

    // One send() of as much as the kernel takes.
    IOResult Send(std::span<const uint8_t> data);
    // Sends every byte of a stream, waiting at most `timeout` in all for buffer space.
    IOResult SendAll(std::span<const uint8_t> data, std::chrono::milliseconds timeout = kWaitForever);
    IOResult SendTo(std::span<const uint8_t> data, const SocketAddress& to);
    // `data` goes out as datagrams of `segmentSize` bytes each (the last may be shorter), split by the
    // kernel or the adapter (UDP_SEGMENT): one system call for up to 64 datagrams of 64 KiB in all.
    IOResult SendToSegmented(std::span<const uint8_t> data, std::size_t segmentSize, const SocketAddress& to);

    // One receive: stream data, or one datagram of a connected UDP socket.
    IOResult Receive(std::span<uint8_t> buffer, std::chrono::milliseconds timeout);
    // Fills the whole buffer from a stream or gives up at the time-out, counted over the whole read.
    IOResult ReceiveAll(std::span<uint8_t> buffer, std::chrono::milliseconds timeout);
    // One datagram and its sender (also when the datagram was dropped for its size).
    IOResult ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from, std::chrono::milliseconds timeout);

private:
    IOResult ReceiveMessage(std::span<uint8_t> buffer, SocketAddress* from,
                            std::chrono::milliseconds timeout);
    int SetBufferSize(int option, int forceOption, int bytes, std::error_code& ec);

    int fd_ = -1;
};

}  // namespace zembrak::platform
