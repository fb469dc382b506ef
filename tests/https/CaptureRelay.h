#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace zembrak::testing {

// A TCP relay on 127.0.0.1 between a client under test and a simulated peer that records every byte
// each way, and writes them as a pcap capture (client 198.18.0.1, peer 198.18.0.2 on `wirePort`) for
// tshark to dissect: with a TLS key log of the same connections, tshark decrypts them.
class CaptureRelay {
public:
    explicit CaptureRelay(uint16_t targetPort);
    ~CaptureRelay();
    CaptureRelay(const CaptureRelay&) = delete;
    CaptureRelay& operator=(const CaptureRelay&) = delete;

    uint16_t Port() const { return port_; }
    // Stops relaying and writes the capture; false when the file cannot be written.
    bool WritePcap(const std::string& path, uint16_t wirePort);

private:
    struct Chunk {
        bool fromClient;
        std::vector<uint8_t> bytes;
    };
    struct Connection {
        std::vector<Chunk> chunks;
    };

    void Accept();
    void Pump(platform::Socket client, size_t index);
    void Stop();

    uint16_t targetPort_;
    uint16_t port_ = 0;
    platform::Socket listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<Connection> connections_;
    std::vector<std::thread> pumps_;
};

}  // namespace zembrak::testing
