#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/SocketAddress.h"

namespace zembrak::testing {

// Writes UDP datagrams into a classic pcap file (raw IPv4 link type), so that tshark can dissect bytes
// that never went over a network.
class PcapWriter {
public:
    explicit PcapWriter(const std::string& path);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    void Add(const platform::SocketAddress& from, const platform::SocketAddress& to,
             std::span<const uint8_t> payload);

private:
    std::FILE* file_ = nullptr;
    uint32_t packets_ = 0;
};

}  // namespace zembrak::testing
