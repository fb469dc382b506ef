/*
 * Owns one UDP endpoint whose receive thread feeds a derived class. Open prepares the socket in a
 * local variable, binds it and moves it into receiver_, and running_ turns true only after the
 * thread has started. That flag then gates both Close and SendTo. Incoming datagrams go from the
 * thread through the lambda to OnReceive, while sends leave on the caller's thread through the
 * same socket.
 */
#include "gentl/impl/UDPServer.h"

#include <cstdio>
#include <optional>

#include "gentl/impl/SystemErrorReport.h"

using zembrak::GenTL::PrintSystemError;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

UDPServer::~UDPServer() {
    Close();
}

int32_t UDPServer::Open(const char* localIp) {
    Close();
    std::error_code ec;
    Socket s = Socket::Udp(ec);
    if (ec) {
        std::printf("[ERROR] socket() failed\n");
        return 1;
    }
    (void)s.SetReuseAddress(true);
    s.SetReceiveBufferSize(kSocketBufferBytes, ec);
    // A refused buffer size is reported but does not stop Open.
    if (ec) {
        PrintSystemError(ec.value());
    }
    s.SetSendBufferSize(kSocketBufferBytes, ec);
    if (ec) {
        PrintSystemError(ec.value());
    }
    const std::optional<SocketAddress> local =
        localIp == nullptr ? SocketAddress::Any() : SocketAddress::Parse(localIp);
    // Text that does not parse takes the same failure path as a failed bind.
    ec = local ? s.Bind(*local) : std::make_error_code(std::errc::address_not_available);
    if (!ec) {
        // Read before the socket is moved into the receiver below.
        local_ = s.LocalAddress(ec);
    }
    if (ec) {
        std::printf("[ERROR] bind failed\n");
        PrintSystemError(ec.value());
        return 1;
    }
    ec = receiver_.Start(
        std::move(s), kMaxDatagram,
        [this](std::span<const uint8_t> data, const SocketAddress& from) { OnReceive(data, from); });
    if (ec) {
        PrintSystemError(ec.value());
        return 1;
    }
    running_ = true;
    return 0;
}

void UDPServer::Close() {
    // The exchange lets one caller through to Stop, so the base destructor's Close does nothing
    // after a derived class has already closed.
    if (running_.exchange(false)) {
        receiver_.Stop();
    }
}

zembrak::platform::IoResult UDPServer::SendTo(std::span<const uint8_t> data, const SocketAddress& to) {
    if (!running_.load()) {
        return zembrak::platform::IoResult{zembrak::platform::IoStatus::Error, 0,
                                           std::make_error_code(std::errc::not_connected)};
    }
    return receiver_.socket().SendTo(data, to);
}
