/*
 * Runs one TCP connection from name resolution to the greeting. Connect claims connected_ first,
 * sets the options on a local socket, moves it into socket_ under the lock and waits for the
 * handshake with a limit; each failure after the claim goes through Fail, which undoes it. Send
 * and the receive calls then use socket_ on the owner's thread. Interrupt may come from another
 * thread and works through interrupted_ and a shutdown, leaving the close to Disconnect.
 */
#include "gentl/net/TCPClient.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "gentl/net/ReceiveTimeoutOption.h"
#include "gentl/net/SystemErrorReport.h"
#include "platform/MutexLock.h"
#include "platform/SocketAddress.h"

using zembrak::GenTL::PrintSystemError;
using zembrak::GenTL::SetReceiveTimeoutOption;
using zembrak::platform::IOResult;
using zembrak::platform::IOStatus;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;

namespace {

// Resolves host and port to an IPv4 address; the resolver's code on failure (0 on success).
int Resolve(const char* host, int32_t port, SocketAddress& out) {
    if (host == nullptr) {
        return EAI_NONAME;
    }
    // A port number outside 16 bits would otherwise wrap to another port.
    if (port < 0 || port > 65535) {
        return EAI_SERVICE;
    }
    std::error_code ec;
    const auto resolved = SocketAddress::Resolve(host, static_cast<uint16_t>(port), ec);
    if (!resolved) {
        // A system error becomes EAI_SYSTEM, another error passes its own value on, and a missing
        // result without an error counts as an unknown name. The result is thus nonzero whenever
        // no address was found.
        return ec.category() == std::system_category() ? EAI_SYSTEM : (ec ? ec.value() : EAI_NONAME);
    }
    out = *resolved;
    return 0;
}

}  // namespace

TCPClient::~TCPClient() {
    Disconnect();
}

int32_t TCPClient::Fail(int32_t result) {
    {
        // The lock keeps Interrupt from shutting down a descriptor that is being closed.
        // connected_ is cleared only afterwards, so a new Connect cannot start before the old
        // socket is gone.
        const zembrak::platform::MutexLock guard(socketLock_);
        socket_.Close();
    }
    connected_ = false;
    return result;
}

int32_t TCPClient::Connect(const char* host, int32_t port) {
    // The exchange claims the client in one step: a second Connect gets -1 and leaves the first
    // undisturbed. IsConnected is therefore already true while the attempt is running.
    if (connected_.exchange(true)) {
        return -1;
    }
    port_ = port;

    SocketAddress remote;
    if (const int rc = Resolve(host, port, remote); rc != 0) {
        std::printf("getaddrinfo failed with error: %d\n", rc);
        return Fail(1);
    }
    std::error_code ec;
    Socket s = Socket::TCP(ec);
    if (ec) {
        PrintSystemError(ec.value());
        return Fail(2);
    }
    if (s.SetNoDelay(true)) {
        std::printf("Failed setsockopt.\n");
    }
    if (options_.receiveTimeoutMs != 0) {
        if (const int rc = SetReceiveTimeoutOption(s.Fd(), options_.receiveTimeoutMs); rc != 0) {
            std::printf("setsockopt() failed with error: %d\n", rc);
            return Fail(3);
        }
    }
    // The buffer sizes are set before connecting because TCP agrees on its window scaling during
    // the handshake. A refusal is printed but not fatal.
    s.SetReceiveBufferSize(kSocketBufferBytes, ec);
    if (ec) {
        std::printf("setsockopt() error - code %d\n", 0);
    }
    s.SetSendBufferSize(kSocketBufferBytes, ec);
    if (ec) {
        std::printf("setsockopt() error - code %d\n", 0);
    }
    {
        // The handshake is started under the lock, so that an Interrupt either comes first (and the
        // connect is not tried) or finds the socket connecting and ends the wait below.
        const zembrak::platform::MutexLock guard(socketLock_);
        socket_ = std::move(s);
        ec = interrupted_.load() ? std::make_error_code(std::errc::operation_canceled)
                                 : socket_.BeginConnect(remote);
    }
    // This wait runs without the lock; otherwise Interrupt would block on it and could not end the
    // wait. A connect that succeeds at once leaves ec clear and skips it.
    if (ec == std::errc::operation_in_progress) {
        ec = socket_.FinishConnect(kConnectTimeout);
    }
    if (ec) {
        PrintSystemError(ec.value());
        return Fail(5);
    }
    const int keepAlive = options_.keepAlive != 0 ? 1 : 0;
    // Set in both cases, so a value of 0 switches keep-alive off explicitly.
    if (::setsockopt(socket_.Fd(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof(keepAlive)) != 0) {
        std::printf("setsockopt for SO_KEEPALIVE failed: %d\n", errno);
        return Fail(3);
    }
    // Linux has no per-socket request that takes {switch, idle, interval} at once: the timing goes to
    // TCP_KEEPIDLE and TCP_KEEPINTVL in whole seconds, rounded up. It only matters while the switch is on.
    if (keepAlive != 0) {
        // With the default options, 1000 ms idle and 100 ms interval both become 1 s.
        if ((ec = socket_.SetKeepAlive(true, std::chrono::milliseconds(options_.keepAliveIdleMs),
                                       std::chrono::milliseconds(options_.keepAliveIntervalMs)))) {
            std::printf("setsockopt for TCP_KEEPIDLE/TCP_KEEPINTVL failed: %d\n", ec.value());
            return Fail(4);
        }
    }
    constexpr auto greeting = Greeting();
    (void)socket_.SendAll(greeting, kConnectTimeout);
    return 0;
}

int32_t TCPClient::Disconnect() {
    // Only the caller that clears the flag goes on to close; a repeated call, such as the
    // destructor's after an explicit Disconnect, returns -1.
    if (!connected_.exchange(false)) {
        return -1;
    }
    const zembrak::platform::MutexLock guard(socketLock_);
    (void)socket_.Shutdown();
    socket_.Close();
    return 0;
}

void TCPClient::Interrupt() {
    // The flag is stored before the lock is taken. A Connect that gets the lock later sees the
    // flag, and one that had it earlier has left an open socket to shut down here.
    interrupted_.store(true);
    const zembrak::platform::MutexLock guard(socketLock_);
    if (socket_.IsOpen()) {
        (void)socket_.Shutdown();
    }
}

std::chrono::milliseconds TCPClient::ReceiveWait() const {
    // Zero and negative settings both mean waiting without a limit.
    return options_.receiveTimeoutMs > 0 ? std::chrono::milliseconds(options_.receiveTimeoutMs)
                                         : Socket::kWaitForever;
}

IOResult TCPClient::Send(std::span<const uint8_t> data, std::chrono::milliseconds timeout) {
    return socket_.SendAll(data, timeout);
}

IOResult TCPClient::Receive(std::span<uint8_t> buffer) {
    // Before Connect or after Disconnect there is no open socket, and the caller gets
    // not_connected without a wait.
    if (!socket_.IsOpen()) {
        return IOResult{IOStatus::Error, 0, std::make_error_code(std::errc::not_connected)};
    }
    return socket_.Receive(buffer, ReceiveWait());
}

IOResult TCPClient::ReceiveAll(std::span<uint8_t> buffer) {
    if (!socket_.IsOpen()) {
        return IOResult{IOStatus::Error, 0, std::make_error_code(std::errc::not_connected)};
    }
    return socket_.ReceiveAll(buffer, ReceiveWait());
}
