/*
 * Builds and parses GVCP command and acknowledge datagrams and the fixed-layout discovery payload,
 * with no state kept between calls. Commands and acknowledges share an eight-byte header whose
 * length field counts the payload alone; the specific builders lay out a payload and hand it to
 * BuildCommand or BuildAck. On the way back, ParseCommand or ParseAck checks the frame first, then
 * a specific parser checks the payload's shape. Their payloads are views into the received
 * datagram, so that buffer must outlive them. Register and memory builders answer an oversized
 * request with an empty vector, and parsers answer a malformed one with nullopt.
 */
#include "gentl/gev/GVCPCodec.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace zembrak::GenTL::GVCP {
namespace {

// Relies on the payload being zeroed beforehand: at most width - 1 bytes are copied and no
// terminator is written, so the field's last byte stays zero. With a width of 16, a text of 20
// characters keeps its first 15. The width must be at least 1, or the subtraction wraps.
void PutText(std::span<uint8_t> payload, size_t offset, size_t width, std::string_view text) {
    const size_t n = std::min(text.size(), width - 1);
    std::memcpy(payload.data() + offset, text.data(), n);
}

// Does no bounds check: the destination must already hold offset + source.size() bytes.
void PutBytes(std::span<uint8_t> bytes, size_t offset, std::span<const uint8_t> source) {
    std::copy(source.begin(), source.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

// ---- Commands --------------------------------------------------------------------------------------

std::vector<uint8_t> BuildCommand(uint8_t flags, uint16_t command, uint16_t requestId,
                                  std::span<const uint8_t> payload) {
    std::vector<uint8_t> datagram(kHeaderSize + payload.size());
    datagram[0] = kKey;
    datagram[1] = flags;
    platform::StoreBE16(datagram, 2, command);
    // The field has 16 bits, so a payload must stay within 65535 bytes for the length to match it.
    platform::StoreBE16(datagram, 4, static_cast<uint16_t>(payload.size()));
    platform::StoreBE16(datagram, 6, requestId);
    PutBytes(datagram, kHeaderSize, payload);
    return datagram;
}

// Unlike the register and memory commands, which always ask for an acknowledge, discovery leaves
// the flags to the caller.
std::vector<uint8_t> BuildDiscovery(uint16_t requestId, uint8_t flags) {
    return BuildCommand(flags, DISCOVERY_CMD, requestId, {});
}

// Offsets count from the start of the datagram, header included: the MAC at 10, then the address
// at 28, the mask at 44 and the gateway at 60. The gaps between them stay zero from the
// initialisation. ParseForceIP uses the same four offsets, so both must change together.
std::array<uint8_t, kForceIPSize> BuildForceIP(uint16_t requestId, const ForceIPFields& fields,
                                               uint16_t command, uint8_t flags) {
    std::array<uint8_t, kForceIPSize> datagram{};
    datagram[0] = kKey;
    datagram[1] = flags;
    platform::StoreBE16(datagram, 2, command);
    platform::StoreBE16(datagram, 4, static_cast<uint16_t>(kForceIPSize - kHeaderSize));
    platform::StoreBE16(datagram, 6, requestId);
    PutBytes(datagram, 10, fields.mac);
    PutBytes(datagram, 28, fields.address);
    PutBytes(datagram, 44, fields.mask);
    PutBytes(datagram, 60, fields.gateway);
    return datagram;
}

// An empty result means that nothing can be sent: the list was empty or exceeded
// kMaxRegisterCount.
std::vector<uint8_t> BuildReadReg(uint16_t requestId, std::span<const uint32_t> addresses) {
    if (addresses.empty() || addresses.size() > kMaxRegisterCount) {
        return {};
    }
    std::vector<uint8_t> payload(addresses.size() * 4);
    for (size_t i = 0; i < addresses.size(); ++i) {
        platform::StoreBE32(payload, i * 4, addresses[i]);
    }
    return BuildCommand(kFlagAckRequired, READREG_CMD, requestId, payload);
}

// The value's bytes go out as given, so the caller supplies them in network order; BuildWriteRegs
// takes host numbers and converts them.
std::vector<uint8_t> BuildWriteReg(uint16_t requestId, uint32_t address, std::span<const uint8_t, 4> value) {
    std::array<uint8_t, 8> payload{};
    platform::StoreBE32(payload, 0, address);
    PutBytes(payload, 4, value);
    return BuildCommand(kFlagAckRequired, WRITEREG_CMD, requestId, payload);
}

std::vector<uint8_t> BuildWriteRegs(uint16_t requestId, std::span<const RegisterWrite> writes) {
    if (writes.empty() || writes.size() > kMaxRegisterCount) {
        return {};
    }
    std::vector<uint8_t> payload(writes.size() * 8);
    for (size_t i = 0; i < writes.size(); ++i) {
        platform::StoreBE32(payload, i * 8, writes[i].address);
        // Each write takes eight bytes, address then value: the second one has its address at
        // payload offset 8 and its value at 12.
        platform::StoreBE32(payload, i * 8 + 4, writes[i].value);
    }
    return BuildCommand(kFlagAckRequired, WRITEREG_CMD, requestId, payload);
}

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint32_t address, uint16_t count) {
    std::array<uint8_t, 8> payload{};
    platform::StoreBE32(payload, 0, address);
    // The count fills the last two bytes of the second word; bytes 4 and 5 stay zero.
    platform::StoreBE16(payload, 6, count);
    return BuildCommand(kFlagAckRequired, READMEM_CMD, requestId, payload);
}

std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint32_t address, std::span<const uint8_t> data) {
    // Only the upper bound is checked, so empty data yields a command that carries just the
    // address.
    if (data.size() > kMaxMemoryBlock) {
        return {};
    }
    std::vector<uint8_t> payload(4 + data.size());
    platform::StoreBE32(payload, 0, address);
    PutBytes(payload, 4, data);
    return BuildCommand(kFlagAckRequired, WRITEMEM_CMD, requestId, payload);
}

std::optional<ParsedCommand> ParseCommand(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderSize || datagram[0] != kKey) {
        return std::nullopt;
    }
    ParsedCommand parsed;
    parsed.header.flags = datagram[1];
    parsed.header.command = platform::LoadBE16(datagram, 2);
    parsed.header.length = platform::LoadBE16(datagram, 4);
    parsed.header.requestId = platform::LoadBE16(datagram, 6);
    // The length must match exactly, so trailing bytes are refused too: a 16-byte datagram has to
    // announce 8. ParseAck is more lenient here.
    if (datagram.size() - kHeaderSize != parsed.header.length) {
        return std::nullopt;
    }
    parsed.payload = datagram.subspan(kHeaderSize);
    return parsed;
}

// Like the other command parsers below, this looks at the payload only; the caller selects the
// parser by header.command.
std::optional<ForceIPFields> ParseForceIP(const ParsedCommand& command) {
    if (command.payload.size() != kForceIPSize - kHeaderSize) {
        return std::nullopt;
    }
    // Offsets below are those of the whole datagram.
    const auto field = [&](size_t offset, auto& out) {
        // The payload view starts after the header, so the MAC's datagram offset 10 becomes
        // payload offset 2.
        std::copy_n(command.payload.begin() + static_cast<std::ptrdiff_t>(offset - kHeaderSize), out.size(),
                    out.begin());
    };
    ForceIPFields fields;
    field(10, fields.mac);
    field(28, fields.address);
    field(44, fields.mask);
    field(60, fields.gateway);
    return fields;
}

std::optional<std::vector<uint32_t>> ParseReadReg(const ParsedCommand& command) {
    const auto& p = command.payload;
    // Twelve bytes give three addresses; ten are refused as a partial one.
    if (p.empty() || p.size() % 4 != 0 || p.size() / 4 > kMaxRegisterCount) {
        return std::nullopt;
    }
    std::vector<uint32_t> addresses(p.size() / 4);
    for (size_t i = 0; i < addresses.size(); ++i) {
        addresses[i] = platform::LoadBE32(p, i * 4);
    }
    return addresses;
}

std::optional<std::vector<RegisterWrite>> ParseWriteReg(const ParsedCommand& command) {
    const auto& p = command.payload;
    // Address and value come in pairs, so 16 bytes give two writes while 12 are refused, even
    // though they are whole words.
    if (p.empty() || p.size() % 8 != 0 || p.size() / 8 > kMaxRegisterCount) {
        return std::nullopt;
    }
    std::vector<RegisterWrite> writes(p.size() / 8);
    for (size_t i = 0; i < writes.size(); ++i) {
        writes[i] = {platform::LoadBE32(p, i * 8), platform::LoadBE32(p, i * 8 + 4)};
    }
    return writes;
}

std::optional<MemoryRead> ParseReadMem(const ParsedCommand& command) {
    if (command.payload.size() != 8) {
        return std::nullopt;
    }
    // Bytes 4 and 5 are skipped without being checked.
    return MemoryRead{platform::LoadBE32(command.payload, 0), platform::LoadBE16(command.payload, 6)};
}

std::optional<MemoryWrite> ParseWriteMem(const ParsedCommand& command) {
    const auto& p = command.payload;
    if (p.size() < 4 || p.size() - 4 > kMaxMemoryBlock) {
        return std::nullopt;
    }
    // The data stays a view into the datagram and may be empty when only an address was sent.
    return MemoryWrite{platform::LoadBE32(p, 0), p.subspan(4)};
}

// ---- Acknowledges ----------------------------------------------------------------------------------

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackCode, uint16_t ackId,
                              std::span<const uint8_t> payload) {
    std::vector<uint8_t> datagram(kHeaderSize + payload.size());
    // The status takes the two bytes that hold the key and flags in a command; the other header
    // fields sit at the same offsets.
    platform::StoreBE16(datagram, 0, status);
    platform::StoreBE16(datagram, 2, ackCode);
    platform::StoreBE16(datagram, 4, static_cast<uint16_t>(payload.size()));
    platform::StoreBE16(datagram, 6, ackId);
    PutBytes(datagram, kHeaderSize, payload);
    return datagram;
}

std::vector<uint8_t> BuildDiscoveryAck(uint16_t ackId, const DiscoveryPayload& payload) {
    return BuildAck(STATUS_SUCCESS, DISCOVERY_ACK, ackId, payload);
}

std::vector<uint8_t> BuildForceIPAck(uint16_t ackId) {
    return BuildAck(STATUS_SUCCESS, FORCEIP_ACK, ackId, {});
}

// The values must already be in network order, as they are copied unchanged.
std::vector<uint8_t> BuildReadRegAck(uint16_t ackId, std::span<const uint8_t> values, uint16_t status) {
    return BuildAck(status, READREG_ACK, ackId, values);
}

std::vector<uint8_t> BuildWriteRegAck(uint16_t ackId, uint16_t index, uint16_t status) {
    std::array<uint8_t, 4> payload{};
    // The index occupies the low half of a 32-bit word, whose first two bytes stay zero.
    platform::StoreBE16(payload, 2, index);
    return BuildAck(status, WRITEREG_ACK, ackId, payload);
}

std::vector<uint8_t> BuildReadMemAck(uint16_t ackId, uint32_t address, std::span<const uint8_t> data,
                                     uint16_t status) {
    std::vector<uint8_t> payload(4 + data.size());
    // The address is echoed ahead of the data, so the data starts at payload offset 4.
    platform::StoreBE32(payload, 0, address);
    PutBytes(payload, 4, data);
    return BuildAck(status, READMEM_ACK, ackId, payload);
}

std::vector<uint8_t> BuildWriteMemAck(uint16_t ackId, uint16_t bytesWritten, uint16_t status) {
    std::array<uint8_t, 4> payload{};
    platform::StoreBE16(payload, 2, bytesWritten);
    return BuildAck(status, WRITEMEM_ACK, ackId, payload);
}

std::vector<uint8_t> BuildPendingAck(uint16_t ackId, uint16_t timeToCompletionMs) {
    std::array<uint8_t, 4> payload{};
    // ParsePendingAck reads this as one 32-bit number, which works because the upper half is zero:
    // 500 is sent as 00 00 01 F4 and read back as 500.
    platform::StoreBE16(payload, 2, timeToCompletionMs);
    return BuildAck(STATUS_SUCCESS, PENDING_ACK, ackId, payload);
}

std::vector<uint8_t> BuildErrorAck(uint16_t command, uint16_t ackId, uint16_t status) {
    // GVCP numbers an acknowledge one above its command, so a failed 0x0080 is answered with
    // 0x0081 and no payload.
    return BuildAck(status, static_cast<uint16_t>(command + 1), ackId, {});
}

// A status other than success still parses; judging it is left to the caller.
std::optional<ParsedAck> ParseAck(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderSize) {
        return std::nullopt;
    }
    ParsedAck parsed;
    parsed.header.status = platform::LoadBE16(datagram, 0);
    parsed.header.ackCode = platform::LoadBE16(datagram, 2);
    parsed.header.length = platform::LoadBE16(datagram, 4);
    parsed.header.ackId = platform::LoadBE16(datagram, 6);
    // A truncated datagram is refused, but surplus bytes are tolerated and cut off below: 20 bytes
    // announcing a length of 8 give an 8-byte payload.
    if (parsed.header.length > datagram.size() - kHeaderSize) {
        return std::nullopt;
    }
    parsed.payload = datagram.subspan(kHeaderSize, parsed.header.length);
    return parsed;
}

std::optional<DiscoveryPayload> ParseDiscoveryAck(std::span<const uint8_t> datagram) {
    const auto ack = ParseAck(datagram);
    // The exact length check also ensures that the copy below fills the fixed-size array without
    // overrunning it.
    if (!ack || ack->header.status != STATUS_SUCCESS || ack->header.ackCode != DISCOVERY_ACK ||
        ack->header.length != kDiscoveryAckPayloadSize) {
        return std::nullopt;
    }
    DiscoveryPayload payload;
    // Being a copy, the result may outlive the datagram.
    std::copy(ack->payload.begin(), ack->payload.end(), payload.begin());
    return payload;
}

std::optional<uint32_t> ParsePendingAck(const ParsedAck& ack) {
    if (ack.header.ackCode != PENDING_ACK || ack.payload.size() < 4) {
        return std::nullopt;
    }
    return platform::LoadBE32(ack.payload, 0);
}

// ---- Discovery payload fields -----------------------------------------------------------------------

DiscoveryPayload BuildDiscoveryPayload(const DiscoveryIdentity& identity) {
    // Zeroing matters here: PutText leaves its terminators to it, and bytes that no field covers
    // stay zero.
    DiscoveryPayload p{};
    platform::StoreBE16(p, kAckVersionMajor, identity.versionMajor);
    platform::StoreBE16(p, kAckVersionMinor, identity.versionMinor);
    platform::StoreBE32(p, kAckDeviceMode, identity.deviceMode);
    PutBytes(p, kAckMAC, identity.mac);
    platform::StoreBE32(p, kAckIPConfigOptions, identity.ipConfigOptions);
    platform::StoreBE32(p, kAckIPConfigCurrent, identity.ipConfigCurrent);
    // The marker alone is stored little-endian; PayloadClassMarker reads it the same way.
    platform::StoreLE32(p, kAckClassMarker, static_cast<uint32_t>(identity.classMarker));
    PutBytes(p, kAckCurrentIP, identity.address);
    PutBytes(p, kAckSubnetMask, identity.mask);
    PutBytes(p, kAckGateway, identity.gateway);
    PutText(p, kAckManufacturer, kAckNameWidth, identity.manufacturer);
    PutText(p, kAckModel, kAckNameWidth, identity.model);
    PutText(p, kAckDeviceVersion, kAckNameWidth, identity.version);
    PutText(p, kAckManufacturerInfo, kAckManufacturerInfoWidth, identity.manufacturerInfo);
    PutText(p, kAckSerial, kAckSerialWidth, identity.serial);
    PutText(p, kAckUserName, kAckUserNameWidth, identity.userName);
    return p;
}

std::string PayloadText(const DiscoveryPayload& payload, size_t offset, size_t width) {
    const auto* begin = reinterpret_cast<const char*>(payload.data() + offset);
    // A field filled to its last byte has no terminator; the search then ends at the width and the
    // whole field is returned.
    const auto* end = std::find(begin, begin + width, '\0');
    return std::string(begin, end);
}

MAC PayloadMAC(const DiscoveryPayload& payload) {
    MAC mac;
    std::copy_n(payload.begin() + kAckMAC, mac.size(), mac.begin());
    return mac;
}

// The bytes keep their network order; the offset selects which address field is read.
IPv4Bytes PayloadIPv4(const DiscoveryPayload& payload, size_t offset) {
    IPv4Bytes ip;
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), ip.size(), ip.begin());
    return ip;
}

int32_t PayloadClassMarker(const DiscoveryPayload& payload) {
    return static_cast<int32_t>(platform::LoadLE32(payload, kAckClassMarker));
}

// The IP address and user name are left out, so a camera still matches after being readdressed or
// renamed. Texts are compared up to their terminator, so bytes behind it make no difference.
bool SameCamera(const DiscoveryPayload& a, const DiscoveryPayload& b) {
    return PayloadText(a, kAckSerial, kAckSerialWidth) == PayloadText(b, kAckSerial, kAckSerialWidth) &&
           PayloadText(a, kAckModel, kAckNameWidth) == PayloadText(b, kAckModel, kAckNameWidth) &&
           PayloadMAC(a) == PayloadMAC(b);
}

}  // namespace zembrak::GenTL::GVCP
