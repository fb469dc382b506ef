#include "gentl/net/UDPClient.h"

#include <cstdio>

#include "gentl/net/ReceiveTimeoutOption.h"
#include "gentl/net/SystemErrorReport.h"

using zembrak::GenTL::PrintSystemError;
using zembrak::GenTL::SetReceiveTimeoutOption;
using zembrak::platform::IOResult;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

UDPClient::UDPClient() : receiveBuffer_(kReceiveBufferSize, 0) {}

UDPClient::~UDPClient() {
    Close();
}

int32_t UDPClient::Open(const char* remoteIP) {
    open_ = true;
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    if (ec) {
        std::printf("[ERROR] socket() failed\n");
        open_ = false;
        return 1;
    }
    if (receiveTimeoutMs_ != 0) {
        if (const int rc = SetReceiveTimeoutOption(s.Fd(), receiveTimeoutMs_); rc != 0) {
            std::printf("setsockopt() failed with error: %d\n", rc);
            open_ = false;
            return 1;
        }
    }
    const auto remote = remoteIP == nullptr ? std::nullopt : SocketAddress::Parse(remoteIP, kGVCPPort);
    if (!remote) {
        // Sending to an unparsed text would go to 255.255.255.255; refuse it instead.
        std::printf("[ERROR] Invalid IP address\n");
        open_ = false;
        return 1;
    }
    remote_ = *remote;
    s.SetReceiveBufferSize(kSocketBufferBytes, ec);
    if (ec) {
        PrintSystemError(ec.value());
    }
    // No SO_REUSEADDR: the port comes from the first send, and two sockets that both allow reuse may be
    // handed the same ephemeral port. A stream socket bound to the adapter's address would then take
    // every acknowledge meant for this one.
    socket_ = std::move(s);
    return 0;
}

void UDPClient::Close() {
    open_ = false;
    socket_.Close();
}

IOResult UDPClient::Send(std::span<const uint8_t> datagram) {
    return socket_.SendTo(datagram, remote_);
}

IOResult UDPClient::Receive(std::span<uint8_t> buffer, SocketAddress& from) {
    if (!socket_.IsOpen()) {
        return IOResult{IOStatus::Error, 0, std::make_error_code(std::errc::bad_file_descriptor)};
    }
    const auto timeout =
        receiveTimeoutMs_ > 0 ? std::chrono::milliseconds(receiveTimeoutMs_) : Socket::kWaitForever;
    return socket_.ReceiveFrom(buffer, from, timeout);
}
