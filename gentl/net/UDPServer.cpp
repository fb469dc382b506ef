/*
 * Binds a UDP socket and runs one thread that hands incoming datagrams to a derived class. Open
 * prepares the socket, resets the stop and wake state and starts the thread; ReceiveLoop then
 * alternates between draining batches and sleeping in WaitReadable. Close reverses this through
 * stop_ and wake_, which are the signals shared between the two threads.
 */
#include "gentl/net/UDPServer.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "gentl/net/SystemErrorReport.h"
#include "platform/DatagramBatch.h"

using zembrak::GenTL::PrintSystemError;
using zembrak::platform::DatagramBatch;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::platform::WakeEvent;

UDPServer::~UDPServer() {
    Close();
}

int32_t UDPServer::Open(const char* localIP) {
    Close();
    std::error_code ec;
    Socket s = Socket::UDP(ec);
    if (ec) {
        std::printf("[ERROR] socket() failed\n");
        return 1;
    }
    // No SO_REUSEADDR: the port is the system's choice, and with reuse allowed it may pick one that a
    // control socket holds already; bound to the adapter's address this socket would then take that
    // socket's acknowledges.
    const int granted = s.SetReceiveBufferSize(kSocketBufferBytes, ec);
    receiveBufferBytes_.store(ec ? 0 : granted);
    if (ec) {
        PrintSystemError(ec.value());
    }
    s.SetSendBufferSize(kSocketBufferBytes, ec);
    if (ec) {
        PrintSystemError(ec.value());
    }
    const std::optional<SocketAddress> local =
        localIP == nullptr ? SocketAddress::Any() : SocketAddress::Parse(localIP);
    // An unparsable address takes the same error path as a failed bind.
    ec = local ? s.Bind(*local) : std::make_error_code(std::errc::address_not_available);
    if (!ec) {
        // The system picks the port during the bind, so the address can only be read back
        // afterwards.
        local_ = s.LocalAddress(ec);
    }
    if (ec) {
        std::printf("[ERROR] bind failed\n");
        PrintSystemError(ec.value());
        return 1;
    }
    socket_ = std::move(s);
    // An earlier Close may have left its signal pending and stop_ set; both are reset before the
    // thread starts, or the new loop would end at once.
    wake_.Clear();
    stop_.store(false);
    dropped_.store(0);
    try {
        thread_ = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error& e) {
        // running_ is still false here, so Close would return early and leave this socket open.
        socket_.Close();
        PrintSystemError(e.code().value());
        return 1;
    }
    running_ = true;
    return 0;
}

void UDPServer::Close() {
    // The exchange lets one caller do the teardown; a second or concurrent call returns at once.
    if (!running_.exchange(false)) {
        return;
    }
    // stop_ is set before the signal, so a thread that wakes and clears the event still sees the
    // stop. The socket is closed only after the join, while no loop can be using its descriptor.
    stop_.store(true, std::memory_order_release);
    wake_.Signal();
    (void)socket_.Shutdown();
    if (thread_.joinable()) {
        thread_.join();
    }
    socket_.Close();
}

zembrak::platform::IOResult UDPServer::SendTo(std::span<const uint8_t> data, const SocketAddress& to) {
    if (!running_.load()) {
        return zembrak::platform::IOResult{zembrak::platform::IOStatus::Error, 0,
                                           std::make_error_code(std::errc::not_connected)};
    }
    return socket_.SendTo(data, to);
}

void UDPServer::WaitReadable(int fd) {
    // The time-out only bounds a wait on a descriptor that never turns readable; Close wakes it anyway.
    if (wake_.WaitFor(fd, POLLIN, std::chrono::milliseconds(1000)) == WakeEvent::Wait::Woken) {
        wake_.Clear();
    }
}

void UDPServer::Pause(std::chrono::microseconds duration) {
    if (wake_.Pause(duration) == WakeEvent::Wait::Woken) {
        wake_.Clear();
    }
}

void UDPServer::ReceiveLoop() {
    std::unique_ptr<DatagramBatch> batch;
    try {
        batch = std::make_unique<DatagramBatch>(kBatch, kMaxDatagram);
    } catch (const std::bad_alloc&) {
        return;
    }
    while (!StopRequested()) {
        const auto r = batch->Receive(socket_, batch->Capacity());
        // On success, r.bytes is used as the number of datagrams: 3 means indexes 0 to 2 are
        // valid.
        if (!r.Ok() || r.bytes == 0) {
            // Waiting cannot repair a dead descriptor, so the loop ends instead of retrying.
            if (r.error == std::errc::bad_file_descriptor || r.error == std::errc::not_a_socket) {
                return;
            }
            WaitReadable(socket_.Fd());
            continue;
        }
        // A stop request abandons the rest of the batch. Truncated datagrams are counted as
        // dropped, empty ones are skipped uncounted.
        for (std::size_t i = 0; i < r.bytes && !StopRequested(); ++i) {
            if (batch->Truncated(i)) {
                CountDropped(1);
            } else if (batch->Length(i) > 0) {
                OnReceive(batch->Gather(i), batch->Sender(i));
            }
        }
    }
}
