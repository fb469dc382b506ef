#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/IOResult.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"

// A TCP connection to a camera with keep-alive and the fixed 64-byte greeting the camera expects first.
// Owners (the GigE Vision TCP stream and the firmware updater) send and read synchronously.
class TCPClient {
public:
    struct Options {
        int32_t receiveTimeoutMs = 0;  // 0: a Receive waits until data, peer close or Disconnect
        uint32_t keepAlive = 0;        // 0 off, 1 on
        uint32_t keepAliveIdleMs = 1000;
        uint32_t keepAliveIntervalMs = 100;
    };

    static constexpr std::size_t kGreetingSize = 64;
    // A connect gives up after this long instead of waiting for the kernel's two minutes.
    static constexpr std::chrono::milliseconds kConnectTimeout{2000};
    static constexpr int kSocketBufferBytes = 33554432;

    // "VEXA CLIENT" followed by 53 zero bytes.
    static constexpr std::array<uint8_t, kGreetingSize> Greeting() {
        std::array<uint8_t, kGreetingSize> greeting{};
        constexpr char text[] = "VEXA CLIENT";
        for (std::size_t i = 0; i + 1 < sizeof(text); ++i) {
            greeting[i] = static_cast<uint8_t>(text[i]);
        }
        return greeting;
    }

    TCPClient() : TCPClient(Options{}) {}
    explicit TCPClient(Options options) : options_(options) {}
    virtual ~TCPClient();
    TCPClient(const TCPClient&) = delete;
    TCPClient& operator=(const TCPClient&) = delete;

    // 0 connected and greeted; -1 already connected; 1 resolution failed; 2 socket creation failed;
    // 3 receive time-out or SO_KEEPALIVE failed; 4 keep-alive timing failed; 5 connection failed.
    int32_t Connect(const char* host, int32_t port);
    // 0, or -1 when not connected.
    int32_t Disconnect();
    // May be called from any thread. Shuts the connection down without closing the socket, so that an
    // owner's thread blocked in Connect, Send or Receive returns, and makes every Connect fail at once
    // until ClearInterrupt. The owner joins that thread and then calls Disconnect: the descriptor is
    // never closed (and reused) under a running call.
    void Interrupt();
    void ClearInterrupt() { interrupted_.store(false); }

    bool IsConnected() const { return connected_.load(); }
    // The port of the last Connect; -1 before the first.
    int32_t Port() const { return port_; }
    const Options& Settings() const { return options_; }
    zembrak::platform::Socket& socket() { return socket_; }

    // Sends every byte, waiting at most `timeout` for buffer space. Never raises SIGPIPE.
    zembrak::platform::IOResult Send(
        std::span<const uint8_t> data,
        std::chrono::milliseconds timeout = zembrak::platform::Socket::kWaitForever);
    // One receive within the receive time-out.
    zembrak::platform::IOResult Receive(std::span<uint8_t> buffer);
    // Fills the whole buffer within the receive time-out, counted over the whole read.
    zembrak::platform::IOResult ReceiveAll(std::span<uint8_t> buffer);

private:
    std::chrono::milliseconds ReceiveWait() const;
    int32_t Fail(int32_t result);

    Options options_;
    int32_t port_ = -1;
    std::atomic<bool> connected_{false};
    std::atomic<bool> interrupted_{false};
    // Guards replacing and closing the socket against Interrupt from another thread; the owner's own
    // calls use the socket without it.
    zembrak::platform::Mutex socketLock_{zembrak::platform::LockLevel::TCPClientSocket};
    zembrak::platform::Socket socket_;
};
