/*
 * Prepares a broadcast socket for one adapter and sends each datagram to the subnet's broadcast
 * address and to the limited one. Init computes both targets, configures a local socket and moves
 * it into socket_ only after the bind has succeeded. SendToBoth and Receive then work on that
 * socket, so Init has to succeed before they are of use. Calling Init again replaces the earlier
 * socket.
 */
#include "gentl/net/BroadcastServer.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "gentl/net/ReceiveTimeoutOption.h"
#include "gentl/net/SystemErrorReport.h"

using zembrak::GenTL::PrintSystemError;
using zembrak::GenTL::SetReceiveTimeoutOption;
using zembrak::platform::IOResult;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

namespace {

// The all-ones address is refused like a malformed one: it is never a usable adapter address or mask.
std::optional<SocketAddress> ParseAddress(const char* text) {
    auto parsed = SocketAddress::Parse(text);
    // All ones reads the same in either byte order. As a mask it is a /32, so an adapter
    // configured that way gets -1 from Init.
    if (!parsed || parsed->Address() == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

BroadcastServer::~BroadcastServer() {
    Close();
}

void BroadcastServer::Close() {
    socket_.Close();
}

int32_t BroadcastServer::Init(const char* localIP, const char* subnetMask) {
    return Init(localIP, subnetMask, nullptr);
}

int32_t BroadcastServer::Init(const char* localIP, const char* subnetMask, const char* interfaceName) {
    // Closing first means that every failure below leaves the object closed, even if it was open
    // before.
    Close();
    if (localIP == nullptr || subnetMask == nullptr) {
        std::printf("[ERROR] Invalid arguments: pLocalIP or pSubnet is NULL\n");
        return -1;
    }
    const auto local = ParseAddress(localIP);
    const auto mask = ParseAddress(subnetMask);
    if (!local || !mask) {
        std::printf("[ERROR] Invalid IP or subnet address\n");
        return -1;
    }
    subnetTarget_ = SocketAddress::SubnetBroadcast(local->Address(), mask->Address(), kGVCPPort);
    limitedTarget_ = SocketAddress::LimitedBroadcast(kGVCPPort);

    std::error_code ec;
    Socket s = Socket::UDP(ec);
    if (ec) {
        std::printf("socket() error\n");
        return -1;
    }
    if ((ec = s.SetBroadcast(true))) {
        PrintSystemError(ec.value());
        std::printf("BroadcastServer::setsockopt() error - SO_BROADCAST\n");
        return -1;
    }
    if (SetReceiveTimeoutOption(s.Fd(), static_cast<int32_t>(kReceiveTimeout.count())) != 0) {
        std::printf("BroadcastServer::setsockopt() error - SO_RCVTIMEO [%d]\n", errno);
        return -1;
    }
    s.SetReceiveBufferSize(kReceiveBufferBytes, ec);
    // A refused buffer size is only reported; the socket is still used.
    if (ec) {
        PrintSystemError(ec.value());
    }

    const std::string_view device = interfaceName == nullptr ? std::string_view() : interfaceName;
    if (device.empty()) {
        ec = s.Bind(local->WithPort(kGVCPPort));
    } else if (!(ec = s.SetReuseAddress(true)) && !(ec = s.BindToDevice(device))) {
        ec = s.Bind(SocketAddress::Any(kGVCPPort));
    }
    if (ec) {
        PrintSystemError(ec.value());
        return -2;
    }
    socket_ = std::move(s);
    return 0;
}

bool BroadcastServer::SendToBoth(std::span<const uint8_t> datagram) {
    // Both sends are made before either result is checked, so a failure on the subnet target does
    // not hold back the limited one. A false result can therefore still mean that one datagram
    // went out.
    const IOResult subnet = socket_.SendTo(datagram, subnetTarget_);
    const IOResult limited = socket_.SendTo(datagram, limitedTarget_);
    return subnet.Ok() && subnet.bytes == datagram.size() && limited.Ok() && limited.bytes == datagram.size();
}

IOResult BroadcastServer::Receive(std::span<uint8_t> buffer, SocketAddress& from) {
    if (!socket_.IsOpen()) {
        return IOResult{IOStatus::Error, 0, std::make_error_code(std::errc::bad_file_descriptor)};
    }
    return socket_.ReceiveFrom(buffer, from, kReceiveTimeout);
}
