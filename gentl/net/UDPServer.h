#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "platform/IOResult.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/WakeEvent.h"

// A UDP socket bound to a local address with a receive thread (GVSP image packets). By default the
// thread receives datagrams in batches, several per system call, and hands each to OnReceive without
// queueing; a derived class may run a receive loop of its own instead (ReceiveLoop).
//
// A derived class must call Close() in its own destructor: once it is destroyed, the thread must no
// longer reach its OnReceive or ReceiveLoop.
class UDPServer {
public:
    // Datagrams longer than this are dropped whole.
    static constexpr std::size_t kMaxDatagram = 25000;
    static constexpr int kSocketBufferBytes = 67108864;
    // Datagrams taken per system call by the default receive loop.
    static constexpr std::size_t kBatch = 16;

    UDPServer() = default;
    virtual ~UDPServer();
    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // Binds the local address (any when null), port chosen by the system, and starts the receive thread.
    // A running server is closed first. 0 on success, 1 on failure.
    int32_t Open(const char* localIP);
    // Wakes the receive thread, joins it, then closes the socket. Nothing when not running. Not to be
    // called from the receive thread.
    void Close();

    bool IsRunning() const { return running_.load(); }
    // The bound address and the port the system picked; valid while running.
    const zembrak::platform::SocketAddress& LocalAddress() const { return local_; }
    // Sends one datagram from the bound socket, so that a peer's answers and firewalls see this port.
    // An error result while not running.
    zembrak::platform::IOResult SendTo(std::span<const uint8_t> data,
                                       const zembrak::platform::SocketAddress& to);
    // Datagrams dropped for being longer than kMaxDatagram.
    uint64_t DroppedDatagrams() const { return dropped_.load(); }

protected:
    // Runs on the receive thread for every non-empty datagram of the default loop.
    virtual void OnReceive(std::span<const uint8_t> data, const zembrak::platform::SocketAddress& from) = 0;
    // The receive thread's work, returning once StopRequested(). An override waits only through
    // WaitReadable, so that Close ends it at once, and must not throw.
    virtual void ReceiveLoop();

    zembrak::platform::Socket& ReceiveSocket() { return socket_; }
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
    // Waits until `fd` is readable or the receive thread is woken (by Close or WakeReceiveThread).
    void WaitReadable(int fd);
    // Waits `duration` unless the receive thread is woken meanwhile.
    void Pause(std::chrono::microseconds duration);
    // Ends the receive thread's present or next wait at once.
    void WakeReceiveThread() { wake_.Signal(); }
    // What WakeReceiveThread and Close signal; WaitReadable clears it.
    zembrak::platform::WakeEvent& ReceiveWake() { return wake_; }
    void CountDropped(uint64_t count) { dropped_.fetch_add(count, std::memory_order_relaxed); }
    // The receive buffer the kernel granted the socket (0 when unknown).
    int ReceiveBufferBytes() const { return receiveBufferBytes_.load(); }

private:
    zembrak::platform::Socket socket_;
    std::thread thread_;
    zembrak::platform::WakeEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<int> receiveBufferBytes_{0};
    zembrak::platform::SocketAddress local_;
};
