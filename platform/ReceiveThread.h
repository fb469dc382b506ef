#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// A socket together with the thread that receives on it.
//
// The thread reuses one buffer and hands each datagram (or each piece of stream data) to the handler
// without copying. Stop() shuts the socket down, which wakes the blocked receive, joins the thread and
// only then closes the descriptor, so the descriptor number can never be reused under a running receive.
// A datagram socket keeps receiving after errors (an ICMP error on a connected UDP socket is not fatal);
// a stream socket's thread ends when the peer closes or the connection fails.
class ReceiveThread {
public:
    // Runs on the receive thread and must not throw. `from` is the datagram's sender, or the peer of a
    // stream socket. The data is valid only during the call.
    using Handler = std::function<void(std::span<const uint8_t> data, const SocketAddress& from)>;

    ReceiveThread() = default;
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Takes the socket and starts the thread with a buffer of `bufferSize` bytes. A running thread is
    // stopped first. Empty datagrams are not passed to the handler.
    std::error_code Start(Socket socket, size_t bufferSize, Handler handler);
    // Shutdown, join, close. Does nothing when not started. Called from the handler itself it only asks the
    // thread to end; the join and close then happen in the next Stop() or the destructor on another thread.
    void Stop();

    // True while the thread is receiving; false after Stop() or once a stream thread ended by itself.
    bool Running() const { return running_.load(); }
    // The socket, for sending from the owner's thread while the receive thread runs. Valid until Stop().
    Socket& socket() { return socket_; }
    // Datagrams that did not fit the buffer and were dropped.
    uint64_t DroppedDatagrams() const { return dropped_.load(); }

private:
    void Run();

    Socket socket_;
    std::thread thread_;
    Handler handler_;
    std::vector<uint8_t> buffer_;
    SocketAddress peer_;
    bool datagram_ = true;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace zembrak::platform
