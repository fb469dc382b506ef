/*
 * Wraps payloads from a test in transport and IPv4 headers and stores them as packets of a capture
 * file. Add and AddTCP each build a UDP or TCP header in front of the payload, then hand the
 * result to AddIP, which puts the IPv4 header and the pcap record header before it and appends
 * both to the file. The constructor has to write the file header first, since the records follow
 * it in call order. If the file cannot be opened, file_ stays null and the later calls write
 * nothing.
 */
#include "tests/gev/PcapWriter.h"

#include <vector>

#include "platform/ByteOrder.h"

namespace zembrak::testing {

PcapWriter::PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
        return;
    }
    std::vector<uint8_t> header;
    platform::AppendLE32(header, 0xA1B2C3D4);
    header.insert(header.end(), {2, 0, 4, 0});  // version 2.4
    platform::AppendLE32(header, 0);
    platform::AppendLE32(header, 0);
    platform::AppendLE32(header, 65535);
    platform::AppendLE32(header, 101);  // LINKTYPE_RAW: packets start with the IPv4 header
    std::fwrite(header.data(), 1, header.size(), file_);
}

PcapWriter::~PcapWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void PcapWriter::Add(const platform::SocketAddress& from, const platform::SocketAddress& to,
                     std::span<const uint8_t> payload) {
    std::vector<uint8_t> udp;
    platform::AppendBE16(udp, from.Port());
    platform::AppendBE16(udp, to.Port());
    // The UDP length counts its own 8-byte header: a payload of 12 bytes gives 20.
    platform::AppendBE16(udp, 8 + static_cast<uint32_t>(payload.size()));
    platform::AppendBE16(udp, 0);  // no UDP checksum
    udp.insert(udp.end(), payload.begin(), payload.end());
    AddIP(from, to, 17, udp);
}

void PcapWriter::AddTCP(const platform::SocketAddress& from, const platform::SocketAddress& to, uint32_t seq,
                        uint32_t ack, uint8_t flags, std::span<const uint8_t> payload) {
    std::vector<uint8_t> tcp;
    platform::AppendBE16(tcp, from.Port());
    platform::AppendBE16(tcp, to.Port());
    platform::AppendBE32(tcp, seq);
    platform::AppendBE32(tcp, ack);
    tcp.push_back(5 << 4);  // 20-byte header, no options
    tcp.push_back(flags);
    platform::AppendBE16(tcp, 65535);  // window
    platform::AppendBE16(tcp, 0);      // checksum, not checked by the dissectors
    platform::AppendBE16(tcp, 0);
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    AddIP(from, to, 6, tcp);
}

void PcapWriter::AddIP(const platform::SocketAddress& from, const platform::SocketAddress& to,
                       uint8_t protocol, std::span<const uint8_t> transport) {
    if (file_ == nullptr) {
        return;
    }
    std::vector<uint8_t> ip;
    const uint32_t total = 20 + static_cast<uint32_t>(transport.size());
    ip.insert(ip.end(), {0x45, 0x00});
    platform::AppendBE16(ip, total);
    platform::AppendBE16(ip, packets_);
    ip.insert(ip.end(), {0x40, 0x00, 64, protocol, 0, 0});
    platform::AppendBE32(ip, from.Address());
    platform::AppendBE32(ip, to.Address());
    uint32_t sum = 0;
    // The checksum field at bytes 10 and 11 is still zero here, as the sum over the header
    // requires.
    for (size_t i = 0; i < 20; i += 2) {
        sum += platform::LoadBE16(ip, i);
    }
    // Folds the carries back into the low 16 bits: 0x2A3F1 becomes 0xA3F1 + 2 = 0xA3F3, which ends
    // the loop.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    platform::StoreBE16(ip, 10, static_cast<uint16_t>(~sum));
    ip.insert(ip.end(), transport.begin(), transport.end());

    std::vector<uint8_t> record;
    // Each packet is stamped one second after the one before, so time order equals call order.
    platform::AppendLE32(record, 1700000000 + packets_);
    platform::AppendLE32(record, 0);
    platform::AppendLE32(record, static_cast<uint32_t>(ip.size()));
    platform::AppendLE32(record, static_cast<uint32_t>(ip.size()));
    std::fwrite(record.data(), 1, record.size(), file_);
    std::fwrite(ip.data(), 1, ip.size(), file_);
    ++packets_;
}

}  // namespace zembrak::testing
