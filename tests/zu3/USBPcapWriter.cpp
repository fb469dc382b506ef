#include "tests/zu3/USBPcapWriter.h"

#include <vector>

namespace zembrak::testing {
namespace {

constexpr uint32_t kLinkTypeUSBLinuxMmapped = 220;
constexpr std::size_t kUsbmonHeader = 64;

template <class T>
void Put(std::vector<uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
}

}  // namespace

USBPcapWriter::USBPcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
        return;
    }
    std::vector<uint8_t> header;
    Put<uint32_t>(header, 0xA1B2C3D4);
    Put<uint16_t>(header, 2);
    Put<uint16_t>(header, 4);
    Put<uint32_t>(header, 0);
    Put<uint32_t>(header, 0);
    Put<uint32_t>(header, 262144);
    Put<uint32_t>(header, kLinkTypeUSBLinuxMmapped);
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
    ++packets_;
    const bool in = (endpoint & 0x80) != 0;
    std::vector<uint8_t> record;
    Put<uint32_t>(record, 0);
    Put<uint32_t>(record, packets_);
    Put<uint32_t>(record, static_cast<uint32_t>(kUsbmonHeader + data.size()));
    Put<uint32_t>(record, static_cast<uint32_t>(kUsbmonHeader + data.size()));
    Put<uint64_t>(record, packets_);       // URB id
    Put<uint8_t>(record, in ? 'C' : 'S');  // completion of an IN, submission of an OUT
    Put<uint8_t>(record, 3);               // bulk
    Put<uint8_t>(record, endpoint);
    Put<uint8_t>(record, 5);          // device
    Put<uint16_t>(record, 1);         // bus
    Put<uint8_t>(record, '-');        // no setup packet
    Put<uint8_t>(record, 0);          // data present
    Put<uint64_t>(record, 0);         // seconds
    Put<uint32_t>(record, packets_);  // microseconds
    Put<uint32_t>(record, 0);         // status
    Put<uint32_t>(record, static_cast<uint32_t>(data.size()));
    Put<uint32_t>(record, static_cast<uint32_t>(data.size()));
    Put<uint64_t>(record, 0);  // setup bytes
    Put<uint32_t>(record, 0);  // interval
    Put<uint32_t>(record, 0);  // start frame
    Put<uint32_t>(record, 0);  // transfer flags
    Put<uint32_t>(record, 0);  // iso descriptors
    record.insert(record.end(), data.begin(), data.end());
    std::fwrite(record.data(), 1, record.size(), file_);
}

}  // namespace zembrak::testing
