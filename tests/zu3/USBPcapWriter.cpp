/*
 * Writes a little-endian pcap file whose packets are made up from the caller's bytes. The
 * constructor puts down the 24-byte file header, each AddBulk appends one record, and the
 * destructor closes the file. If the file cannot be opened, the pointer stays null and the later
 * calls do nothing.
 */
#include "tests/zu3/USBPcapWriter.h"

#include <vector>

#include "platform/ByteOrder.h"

namespace zembrak::testing {
namespace {

constexpr uint32_t kLinkTypeUSBLinuxMmapped = 220;
// Must equal the bytes appended from the URB id to the iso descriptors, since both record lengths
// are computed from it.
constexpr std::size_t kUsbmonHeader = 64;

}  // namespace

USBPcapWriter::USBPcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
        return;
    }
    std::vector<uint8_t> header;
    platform::AppendLE32(header, 0xA1B2C3D4);
    platform::AppendLE16(header, 2);
    platform::AppendLE16(header, 4);
    platform::AppendLE32(header, 0);
    platform::AppendLE32(header, 0);
    platform::AppendLE32(header, 262144);
    platform::AppendLE32(header, kLinkTypeUSBLinuxMmapped);
    std::fwrite(header.data(), 1, header.size(), file_);
}

USBPcapWriter::~USBPcapWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void USBPcapWriter::AddBulk(uint8_t endpoint, std::span<const uint8_t> data) {
    if (file_ == nullptr) {
        return;
    }
    // Counted up before use, so the first packet is 1. The number also serves as URB id and as
    // microseconds, which keeps the records distinct and in order.
    ++packets_;
    // The top bit of an endpoint address is its direction: 0x81 is an IN, 0x02 an OUT.
    const bool in = (endpoint & 0x80) != 0;
    std::vector<uint8_t> record;
    platform::AppendLE32(record, 0);
    platform::AppendLE32(record, packets_);
    // Captured and original length are equal because nothing is cut: 24 data bytes give 88.
    platform::AppendLE32(record, static_cast<uint32_t>(kUsbmonHeader + data.size()));
    platform::AppendLE32(record, static_cast<uint32_t>(kUsbmonHeader + data.size()));
    platform::AppendLE64(record, packets_);  // URB id
    record.push_back(in ? 'C' : 'S');        // completion of an IN, submission of an OUT
    record.push_back(3);                     // bulk
    record.push_back(endpoint);
    record.push_back(5);                     // device
    platform::AppendLE16(record, 1);         // bus
    record.push_back('-');                   // no setup packet
    record.push_back(0);                     // data present
    platform::AppendLE64(record, 0);         // seconds
    platform::AppendLE32(record, packets_);  // microseconds
    platform::AppendLE32(record, 0);         // status
    platform::AppendLE32(record, static_cast<uint32_t>(data.size()));
    platform::AppendLE32(record, static_cast<uint32_t>(data.size()));
    platform::AppendLE64(record, 0);  // setup bytes
    platform::AppendLE32(record, 0);  // interval
    platform::AppendLE32(record, 0);  // start frame
    platform::AppendLE32(record, 0);  // transfer flags
    platform::AppendLE32(record, 0);  // iso descriptors
    record.insert(record.end(), data.begin(), data.end());
    std::fwrite(record.data(), 1, record.size(), file_);
}

}  // namespace zembrak::testing
