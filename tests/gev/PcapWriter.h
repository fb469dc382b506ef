#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/SocketAddress.h"

namespace zembrak::testing {

// Writes UDP datagrams and TCP segments into a classic pcap file (raw IPv4 link type), so that tshark can
// dissect bytes that never went over a network (or were relayed by the test).
class PcapWriter {
public:
    explicit PcapWriter(const std::string& path);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    void Add(const platform::SocketAddress& from, const platform::SocketAddress& to,
             std::span<const uint8_t> payload);
    // One TCP segment; `flags` as in the header (0x02 SYN, 0x10 ACK, 0x18 PSH|ACK, ...).
    void AddTCP(const platform::SocketAddress& from, const platform::SocketAddress& to, uint32_t seq,
                uint32_t ack, uint8_t flags, std::span<const uint8_t> payload);

private:
    void AddIP(const platform::SocketAddress& from, const platform::SocketAddress& to, uint8_t protocol,
               std::span<const uint8_t> transport);

    std::FILE* file_ = nullptr;
    uint32_t packets_ = 0;
};

}  // namespace zembrak::testing
