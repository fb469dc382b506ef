/*
 * Keeps the camera's registers and its description file in one byte array, with numbers stored
 * big-endian. The constructor fills in the identity, the network values and a URL that points at
 * the file. Write then checks bounds and writable ranges, stores the block and tells the
 * observers, while SetU32 skips the range check and the observers. Accesses after construction
 * share lock_, which Write releases before it calls an observer.
 */
#include "sim/gev/GEVSimRegisterMap.h"

#include <algorithm>
#include <cstdio>

#include "platform/ByteOrder.h"
#include "sim/gev/GEVSimStoredZip.h"

namespace zembrak::sim {
namespace {

// Enough of a GenApi description for loaders to find the file and its root; tests that need features
// give their own file.
std::string DefaultDescription(const GEVSimConfig& config) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"@MODEL@\" VendorName=\"@VENDOR@\" ToolTip=\"Simulated GigE Vision "
        "camera\"\n"
        "  StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\"\n"
        "  MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\"\n"
        "  ProductGuid=\"6B2C9A3E-1D4F-4E0A-9C71-2A5E8F3B0D14\" "
        "VersionGuid=\"0E7D4C21-8B3A-4F65-A912-5C3D7E8F1A20\"\n"
        "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceControl</pFeature>\n"
        "  </Category>\n"
        "  <Category Name=\"DeviceControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceUserID</pFeature>\n"
        "  </Category>\n"
        "  <StringReg Name=\"DeviceUserID\" NameSpace=\"Standard\">\n"
        "    <Address>0xE8</Address>\n"
        "    <Length>16</Length>\n"
        "    <AccessMode>RW</AccessMode>\n"
        "    <pPort>Device</pPort>\n"
        "  </StringReg>\n"
        "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n"
        "</RegisterDescription>\n";
    // Replaces the first occurrence only, and the key must be present: otherwise find gives npos
    // and replace throws.
    const auto replace = [&](std::string_view key, const std::string& value) {
        // Names with markup characters would break the file; the simulator's own names never have them.
        std::string safe;
        for (const char c : value) {
            safe += (c == '<' || c == '>' || c == '&' || c == '"') ? '_' : c;
        }
        xml.replace(xml.find(key), key.size(), safe);
    };
    replace("@MODEL@", config.model);
    replace("@VENDOR@", config.vendor);
    return xml;
}

}  // namespace

GEVSimRegisterMap::GEVSimRegisterMap(const GEVSimConfig& config) : streamChannels_(config.streamChannels) {
    std::vector<uint8_t> file = config.descriptionFile;
    std::string fileName = config.descriptionFileName;
    // Without a configured file the built-in one is used, and a configured file name is ignored,
    // so that the name in the URL fits the content.
    if (file.empty()) {
        const std::string xml = DefaultDescription(config);
        const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
        file = GEVSimStoredZip::Build("SimGEV.xml", bytes);
        fileName = "SimGEV.zip";
    } else if (fileName.empty()) {
        fileName = "description.zip";
    }
    // The exact file size, without slack or rounding, so that DescriptionFile returns the file
    // unchanged.
    descriptionSize_ = file.size();
    // Rounds up to a whole word so that the last bytes can be read as a full register: 1001 bytes
    // without slack take 1004. The zero fill also matters to PutText, which writes no terminator.
    memory_.assign(kDescriptionAddress + ((file.size() + config.descriptionSlack + 3) & ~size_t{3}), 0);
    std::copy(file.begin(), file.end(), memory_.begin() + kDescriptionAddress);

    const auto& mac = config.mac;
    platform::StoreBE32(memory_, kVersion, 0x00020000);
    platform::StoreBE32(memory_, kDeviceMode, 0x80000000);
    // The six address bytes are split two and four: 02 5A 42 00 00 01 gives 0x0000025A here and
    // 0x42000001 in the low register.
    platform::StoreBE32(memory_, kMACHigh, platform::LoadBE16(mac, 0));
    platform::StoreBE32(memory_, kMACLow, platform::LoadBE32(mac, 2));
    platform::StoreBE32(memory_, kSupportedIPConfig, 0x00000007);
    platform::StoreBE32(memory_, kCurrentIPConfig, 0x00000005);
    // Writable does not list the current address, mask and gateway, so Write refuses them and
    // later changes need SetU32.
    platform::StoreBE32(memory_, kCurrentIP, config.address);
    platform::StoreBE32(memory_, kCurrentMask, config.mask);
    platform::StoreBE32(memory_, kCurrentGateway, config.gateway);
    PutText(kManufacturer, 32, config.vendor);
    PutText(kModel, 32, config.model);
    PutText(kDeviceVersion, 32, config.version);
    PutText(kManufacturerInfo, 48, config.manufacturerInfo);
    PutText(kSerial, 16, config.serial);
    PutText(kUserName, 16, config.userName);
    char url[128];
    // Address and size are hexadecimal without a prefix, so a file of 1001 bytes ends the URL with
    // 3E9. Slack is not counted.
    std::snprintf(url, sizeof url, "Local:%s;%X;%zX", fileName.c_str(), kDescriptionAddress, file.size());
    PutText(kFirstURL, kURLWidth, url);
    platform::StoreBE32(memory_, kNetworkInterfaces, 1);
    platform::StoreBE32(memory_, kPersistentIP, config.address);
    platform::StoreBE32(memory_, kPersistentMask, config.mask);
    platform::StoreBE32(memory_, kPersistentGateway, config.gateway);
    platform::StoreBE32(memory_, kMessageChannels, 0);
    platform::StoreBE32(memory_, kStreamChannels, config.streamChannels);
    // Capabilities: user-defined name, serial number, heartbeat disable, WRITEMEM, PENDING_ACK.
    platform::StoreBE32(memory_, kGVCPCapability, 0xE0000000u | 0x00000040u | 0x00000002u);
    platform::StoreBE32(memory_, kHeartbeatTimeout, config.heartbeatTimeoutMs);
    // The 64-bit frequency spans two registers: 1000000000 gives 0 here and 0x3B9ACA00 in the low
    // one.
    platform::StoreBE32(memory_, kTimestampFrequencyHigh,
                        static_cast<uint32_t>(config.timestampFrequency >> 32));
    platform::StoreBE32(memory_, kTimestampFrequencyLow, static_cast<uint32_t>(config.timestampFrequency));
}

// Cuts the text to one byte less than the field, so the last byte stays zero: a 16-byte field
// holds 15 characters. It takes no lock and clears no older text, which suits the constructor's
// fresh memory.
void GEVSimRegisterMap::PutText(uint32_t address, size_t width, std::string_view text) {
    const size_t n = std::min(text.size(), width - 1);
    std::copy_n(text.begin(), n, memory_.begin() + address);
}

// The whole block must lie in a single range. Four bytes at kUserName + 12 pass, but at kUserName
// + 14 they end two bytes beyond the field and are refused.
bool GEVSimRegisterMap::Writable(uint32_t address, size_t size) const {
    struct Range {
        uint32_t begin;
        uint32_t end;
    };
    // Even with no stream channels configured, the registers of one channel stay writable.
    const uint32_t streamEnd =
        kStreamChannelBase + kStreamChannelStride * std::max<uint32_t>(streamChannels_, 1);
    const Range ranges[] = {
        {kUserName, kUserName + 16},
        {kPersistentIP, kPersistentIP + 4},
        {kPersistentMask, kPersistentMask + 4},
        {kPersistentGateway, kPersistentGateway + 4},
        {kHeartbeatTimeout, kHeartbeatTimeout + 4},
        {kTimestampControl, kTimestampControl + 4},
        {kGVCPConfiguration, kGVCPConfiguration + 4},
        {kCCP, kCCP + 4},
        {kMessageChannelPort, kMessageChannelPort + 0x20},
        {kStreamChannelBase, streamEnd},
        {kDeviceSpecificBase, kDeviceSpecificBase + kDeviceSpecificSize},
    };
    // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFC plus 8 would become 4 and seem
    // to lie below a range's end.
    const uint64_t end = uint64_t{address} + size;
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [&](const Range& r) { return address >= r.begin && end <= r.end; });
}

// Copies the whole block or nothing; on an error `out` is left as it was.
uint16_t GEVSimRegisterMap::Read(uint32_t address, std::span<uint8_t> out) const {
    const std::lock_guard guard(lock_);
    if (uint64_t{address} + out.size() > memory_.size()) {
        return GenTL::GVCP::STATUS_INVALID_ADDRESS;
    }
    std::copy_n(memory_.begin() + address, out.size(), out.begin());
    return GenTL::GVCP::STATUS_SUCCESS;
}

uint16_t GEVSimRegisterMap::Write(uint32_t address, std::span<const uint8_t> data) {
    std::vector<WriteObserver> observers;
    {
        const std::lock_guard guard(lock_);
        if (uint64_t{address} + data.size() > memory_.size()) {
            return GenTL::GVCP::STATUS_INVALID_ADDRESS;
        }
        // Comes after the bounds check, so a block past the end of memory reports an invalid
        // address rather than write protection.
        if (!Writable(address, data.size())) {
            return GenTL::GVCP::STATUS_WRITE_PROTECT;
        }
        std::copy(data.begin(), data.end(), memory_.begin() + address);
        // The copy lets the observers run after lock_ is released, so they can call back into the
        // map. One added during these calls first hears of the next write.
        observers = observers_;
    }
    for (const auto& observer : observers) {
        observer(address, data);
    }
    return GenTL::GVCP::STATUS_SUCCESS;
}

uint32_t GEVSimRegisterMap::ReadU32(uint32_t address) const {
    const std::lock_guard guard(lock_);
    // The fallback 0 looks the same as a register that holds 0; Read tells them apart by its
    // status.
    return address + 4 <= memory_.size() ? platform::LoadBE32(memory_, address) : 0;
}

// Changes registers that Write would refuse, and no observer hears of it.
void GEVSimRegisterMap::SetU32(uint32_t address, uint32_t value) {
    const std::lock_guard guard(lock_);
    if (address + 4 <= memory_.size()) {
        platform::StoreBE32(memory_, address, value);
    }
}

void GEVSimRegisterMap::AddWriteObserver(WriteObserver observer) {
    const std::lock_guard guard(lock_);
    observers_.push_back(std::move(observer));
}

std::vector<uint8_t> GEVSimRegisterMap::DescriptionFile() const {
    const std::lock_guard guard(lock_);
    return std::vector<uint8_t>(
        memory_.begin() + kDescriptionAddress,
        memory_.begin() + kDescriptionAddress + static_cast<std::ptrdiff_t>(descriptionSize_));
}

std::string GEVSimRegisterMap::FirstURL() const {
    const std::lock_guard guard(lock_);
    const auto begin = memory_.begin() + kFirstURL;
    // Ends at the first zero byte, or at the field's full width if there is none.
    return std::string(begin, std::find(begin, begin + kURLWidth, uint8_t{0}));
}

}  // namespace zembrak::sim
