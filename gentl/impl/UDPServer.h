#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/IoResult.h"
#include "platform/ReceiveThread.h"
#include "platform/SocketAddress.h"

// A UDP socket bound to a local address with a receive thread that hands every datagram to OnReceive
// (GVSP image packets). The thread reuses one buffer and calls OnReceive without copying or queueing.
//
// A derived class must call Close() in its own destructor: once it is destroyed, the thread must no
// longer reach its OnReceive.
class UDPServer {
public:
    // Datagrams longer than this are dropped whole.
    static constexpr std::size_t kMaxDatagram = 25000;
    static constexpr int kSocketBufferBytes = 67108864;

    UDPServer() = default;
    virtual ~UDPServer();
    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // Binds the local address (any when null), port chosen by the system, and starts the receive thread.
    // A running server is closed first. 0 on success, 1 on failure.
    int32_t Open(const char* localIp);
    // Shuts the socket down, joins the receive thread, then closes the socket. Nothing when not running.
    // Not to be called from OnReceive.
    void Close();

    bool IsRunning() const { return running_.load(); }
    // The bound address and the port the system picked; valid while running.
    const zembrak::platform::SocketAddress& LocalAddress() const { return local_; }
    // Sends one datagram from the bound socket, so that a peer's answers and firewalls see this port.
    // An error result while not running.
    zembrak::platform::IoResult SendTo(std::span<const uint8_t> data,
                                       const zembrak::platform::SocketAddress& to);
    // Datagrams dropped for being longer than kMaxDatagram.
    uint64_t DroppedDatagrams() const { return receiver_.DroppedDatagrams(); }

protected:
    // Runs on the receive thread for every non-empty datagram.
    virtual void OnReceive(std::span<const uint8_t> data, const zembrak::platform::SocketAddress& from) = 0;

private:
    zembrak::platform::ReceiveThread receiver_;
    std::atomic<bool> running_{false};
    zembrak::platform::SocketAddress local_;
};
