#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zembrak::testing {

// Writes bulk transfers into a classic pcap file with the Linux usbmon link type, so that tshark's
// USB3 Vision dissector can read bytes that never crossed a bus: commands as submissions on an OUT
// endpoint, acknowledges as completions on an IN endpoint.
class USBPcapWriter {
public:
    explicit USBPcapWriter(const std::string& path);
    ~USBPcapWriter();
    USBPcapWriter(const USBPcapWriter&) = delete;
    USBPcapWriter& operator=(const USBPcapWriter&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    void AddBulk(uint8_t endpoint, std::span<const uint8_t> data);

private:
    std::FILE* file_ = nullptr;
    uint32_t packets_ = 0;
};

}  // namespace zembrak::testing
