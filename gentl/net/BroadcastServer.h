#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/IOResult.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

// The GVCP broadcast socket of one host adapter, used for discovery and ForceIP. It holds no protocol
// logic: owners build the datagrams, send them to both targets and read the answers from the socket.
//
// With the adapter's interface name the socket listens on INADDR_ANY:3956 tied to that adapter, because a
// socket bound to the adapter's unicast address never sees the broadcast answers that cameras on a
// foreign subnet send back. Without a name it is bound to the local address (unicast answers only).
class BroadcastServer {
public:
    static constexpr uint16_t kGVCPPort = 3956;
    // How long one Receive waits; owners loop over it until their own collection time ends.
    static constexpr std::chrono::milliseconds kReceiveTimeout{50};
    static constexpr int kReceiveBufferBytes = 4194304;

    BroadcastServer() = default;
    virtual ~BroadcastServer();
    BroadcastServer(const BroadcastServer&) = delete;
    BroadcastServer& operator=(const BroadcastServer&) = delete;

    // 0 success, -1 invalid arguments or socket failure, -2 bind failure (the object is then closed).
    int32_t Init(const char* localIP, const char* subnetMask);
    int32_t Init(const char* localIP, const char* subnetMask, const char* interfaceName);
    void Close();

    bool IsOpen() const { return socket_.IsOpen(); }
    zembrak::platform::Socket& socket() { return socket_; }
    // (local address AND mask) OR (NOT mask), port 3956.
    const zembrak::platform::SocketAddress& SubnetTarget() const { return subnetTarget_; }
    // 255.255.255.255, port 3956.
    const zembrak::platform::SocketAddress& LimitedTarget() const { return limitedTarget_; }

    // Sends one datagram to both targets; true when both sends took the whole datagram.
    bool SendToBoth(std::span<const uint8_t> datagram);
    // One answer and its sender, waiting at most kReceiveTimeout.
    zembrak::platform::IOResult Receive(std::span<uint8_t> buffer, zembrak::platform::SocketAddress& from);

private:
    zembrak::platform::Socket socket_;
    zembrak::platform::SocketAddress subnetTarget_;
    zembrak::platform::SocketAddress limitedTarget_;
};
