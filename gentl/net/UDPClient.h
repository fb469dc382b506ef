#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/IOResult.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

// A UDP socket aimed at one camera's GVCP port. The owner (the GigE Vision control channel) builds and
// parses every datagram and reads its answers synchronously with the receive time-out.
class UDPClient {
public:
    static constexpr uint16_t kGVCPPort = 3956;
    static constexpr std::size_t kReceiveBufferSize = 8832;
    static constexpr int kSocketBufferBytes = 67108864;

    UDPClient();
    virtual ~UDPClient();
    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    // 0 on success, 1 on failure (nothing stays open then).
    int32_t Open(const char* remoteIP);
    void Close();

    bool IsOpen() const { return open_.load(); }
    // Milliseconds one Receive waits; 0 waits until a datagram arrives or the socket is closed.
    void SetReceiveTimeout(int32_t milliseconds) { receiveTimeoutMs_ = milliseconds; }
    int32_t ReceiveTimeout() const { return receiveTimeoutMs_; }
    const zembrak::platform::SocketAddress& RemoteAddress() const { return remote_; }
    zembrak::platform::Socket& socket() { return socket_; }
    // The client's own 8832-byte receive buffer.
    std::span<uint8_t> ReceiveBuffer() { return receiveBuffer_; }

    // One datagram to the camera.
    zembrak::platform::IOResult Send(std::span<const uint8_t> datagram);
    // One datagram from anyone, within the receive time-out. Larger datagrams than the buffer are dropped.
    zembrak::platform::IOResult Receive(std::span<uint8_t> buffer, zembrak::platform::SocketAddress& from);

private:
    std::atomic<bool> open_{false};
    zembrak::platform::Socket socket_;
    zembrak::platform::SocketAddress remote_;
    std::vector<uint8_t> receiveBuffer_;
    int32_t receiveTimeoutMs_ = 0;
};
