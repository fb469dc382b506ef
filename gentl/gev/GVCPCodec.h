#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Wire format of the GigE Vision control protocol (GVCP, UDP port 3956): pure functions that build and
// parse datagrams, no sockets. Every multi-byte field is big-endian, except the class marker that the
// network camera families keep in a reserved word of the discovery acknowledge. The library's discovery,
// ForceIP and port, the simulated camera and the fuzz harness all go through these.
namespace zembrak::GenTL::GVCP {

inline constexpr uint16_t kPort = 3956;
inline constexpr uint8_t kKey = 0x42;
inline constexpr size_t kHeaderSize = 8;

// Command flags.
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagBroadcastAck = 0x10;
inline constexpr uint8_t kFlagsDiscovery = kFlagAckRequired | kFlagBroadcastAck;

enum Command : uint16_t {
    DISCOVERY_CMD = 0x0002,
    DISCOVERY_ACK = 0x0003,
    FORCEIP_CMD = 0x0004,
    FORCEIP_ACK = 0x0005,
    PACKETRESEND_CMD = 0x0040,
    READREG_CMD = 0x0080,
    READREG_ACK = 0x0081,
    WRITEREG_CMD = 0x0082,
    WRITEREG_ACK = 0x0083,
    READMEM_CMD = 0x0084,
    READMEM_ACK = 0x0085,
    WRITEMEM_CMD = 0x0086,
    WRITEMEM_ACK = 0x0087,
    PENDING_ACK = 0x0089,
    // The HXS and JWD families take the ForceIP datagram under this command.
    FORCEIP_CMD_NETWORK_FAMILY = 0x0100,
};

enum Status : uint16_t {
    STATUS_SUCCESS = 0x0000,
    STATUS_PACKET_RESEND = 0x0100,
    STATUS_NOT_IMPLEMENTED = 0x8001,
    STATUS_INVALID_PARAMETER = 0x8002,
    STATUS_INVALID_ADDRESS = 0x8003,
    STATUS_WRITE_PROTECT = 0x8004,
    STATUS_BAD_ALIGNMENT = 0x8005,
    STATUS_ACCESS_DENIED = 0x8006,
    STATUS_BUSY = 0x8007,
    STATUS_PACKET_UNAVAILABLE = 0x800C,
    STATUS_DATA_OVERRUN = 0x800D,
    STATUS_INVALID_HEADER = 0x800E,
    STATUS_PACKET_NOT_YET_AVAILABLE = 0x8010,
    STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY = 0x8011,
    STATUS_PACKET_REMOVED_FROM_MEMORY = 0x8012,
    STATUS_NO_REF_TIME = 0x8013,
    STATUS_PACKET_TEMPORARILY_UNAVAILABLE = 0x8014,
    STATUS_OVERFLOW = 0x8015,
    STATUS_ACTION_LATE = 0x8016,
    STATUS_LEADER_TRAILER_OVERFLOW = 0x8017,
    STATUS_ERROR = 0x8FFF,
};

// Discovery acknowledge payload (248 bytes after the acknowledge header).
inline constexpr size_t kDiscoveryAckPayloadSize = 248;
inline constexpr size_t kDiscoveryAckSize = kHeaderSize + kDiscoveryAckPayloadSize;
inline constexpr size_t kAckVersionMajor = 0;
inline constexpr size_t kAckVersionMinor = 2;
inline constexpr size_t kAckDeviceMode = 4;
inline constexpr size_t kAckMAC = 10;
inline constexpr size_t kAckIPConfigOptions = 16;
inline constexpr size_t kAckIPConfigCurrent = 20;
inline constexpr size_t kAckClassMarker = 32;
inline constexpr size_t kAckCurrentIP = 36;
inline constexpr size_t kAckSubnetMask = 52;
inline constexpr size_t kAckGateway = 68;
inline constexpr size_t kAckManufacturer = 72;
inline constexpr size_t kAckModel = 104;
inline constexpr size_t kAckDeviceVersion = 136;
inline constexpr size_t kAckManufacturerInfo = 168;
inline constexpr size_t kAckSerial = 216;
inline constexpr size_t kAckUserName = 232;
inline constexpr size_t kAckNameWidth = 32;
inline constexpr size_t kAckManufacturerInfoWidth = 48;
inline constexpr size_t kAckSerialWidth = 16;
inline constexpr size_t kAckUserNameWidth = 16;

// Class markers: which camera family answered a discovery.
inline constexpr int32_t kMarkerGigEVision = 0;
inline constexpr int32_t kMarkerHXS = 254;
inline constexpr int32_t kMarkerJWD = 255;
inline constexpr int32_t kMarkerZBK = static_cast<int32_t>(0xF2000000u);

inline constexpr size_t kForceIPSize = 64;
// Largest READMEM/WRITEMEM data block of one datagram.
inline constexpr size_t kMaxMemoryBlock = 536;
// Largest READREG/WRITEREG address count of one datagram.
inline constexpr size_t kMaxRegisterCount = 135;

using MAC = std::array<uint8_t, 6>;
// An IPv4 value as its four bytes in wire order.
using IPv4Bytes = std::array<uint8_t, 4>;
using DiscoveryPayload = std::array<uint8_t, kDiscoveryAckPayloadSize>;

struct CommandHeader {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;
};

struct AckHeader {
    uint16_t status = 0;
    uint16_t ackCode = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
};

// A command whose header is sound: the payload is exactly the length the header gives. The views of
// parsed commands and acknowledges point into the datagram, which must outlive them.
struct ParsedCommand {
    CommandHeader header;
    std::span<const uint8_t> payload;
};

struct ParsedAck {
    AckHeader header;
    std::span<const uint8_t> payload;
};

struct ForceIPFields {
    MAC mac{};
    IPv4Bytes address{};
    IPv4Bytes mask{};
    IPv4Bytes gateway{};
};

struct RegisterWrite {
    uint32_t address = 0;
    uint32_t value = 0;
};

struct MemoryRead {
    uint32_t address = 0;
    uint16_t count = 0;
};

struct MemoryWrite {
    uint32_t address = 0;
    std::span<const uint8_t> data;
};

// Identity a camera reports in its discovery acknowledge; texts longer than their field are cut so that
// a terminating zero always fits.
struct DiscoveryIdentity {
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 0;
    uint32_t deviceMode = 0x80000000;  // transmitter, big-endian registers, UTF-8
    MAC mac{};
    uint32_t ipConfigOptions = 0x00000007;  // persistent IP, DHCP, link-local
    uint32_t ipConfigCurrent = 0x00000005;  // persistent IP
    int32_t classMarker = kMarkerGigEVision;
    IPv4Bytes address{};
    IPv4Bytes mask{};
    IPv4Bytes gateway{};
    std::string manufacturer;
    std::string model;
    std::string version;
    std::string manufacturerInfo;
    std::string serial;
    std::string userName;
};

// ---- Commands --------------------------------------------------------------------------------------

std::vector<uint8_t> BuildCommand(uint8_t flags, uint16_t command, uint16_t requestId,
                                  std::span<const uint8_t> payload);
std::vector<uint8_t> BuildDiscovery(uint16_t requestId, uint8_t flags = kFlagsDiscovery);
// The 64-byte ForceIP datagram; `command` is FORCEIP_CMD, or FORCEIP_CMD_NETWORK_FAMILY for HXS and JWD.
std::array<uint8_t, kForceIPSize> BuildForceIP(uint16_t requestId, const ForceIPFields& fields,
                                               uint16_t command = FORCEIP_CMD,
                                               uint8_t flags = kFlagsDiscovery);
// Empty when there are no addresses or more than one datagram can carry.
std::vector<uint8_t> BuildReadReg(uint16_t requestId, std::span<const uint32_t> addresses);
// `value` is the register's four bytes exactly as they go on the wire.
std::vector<uint8_t> BuildWriteReg(uint16_t requestId, uint32_t address, std::span<const uint8_t, 4> value);
std::vector<uint8_t> BuildWriteRegs(uint16_t requestId, std::span<const RegisterWrite> writes);
std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint32_t address, uint16_t count);
// Empty when the data exceeds one datagram's block.
std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint32_t address, std::span<const uint8_t> data);

// A command datagram: key 0x42, at least the header, and a length field that matches the bytes that
// follow it (extra trailing bytes are refused as well, so a cut or padded command never passes).
std::optional<ParsedCommand> ParseCommand(std::span<const uint8_t> datagram);
std::optional<ForceIPFields> ParseForceIP(const ParsedCommand& command);
std::optional<std::vector<uint32_t>> ParseReadReg(const ParsedCommand& command);
std::optional<std::vector<RegisterWrite>> ParseWriteReg(const ParsedCommand& command);
std::optional<MemoryRead> ParseReadMem(const ParsedCommand& command);
std::optional<MemoryWrite> ParseWriteMem(const ParsedCommand& command);

// ---- Acknowledges ----------------------------------------------------------------------------------

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackCode, uint16_t ackId,
                              std::span<const uint8_t> payload);
std::vector<uint8_t> BuildDiscoveryAck(uint16_t ackId, const DiscoveryPayload& payload);
std::vector<uint8_t> BuildForceIPAck(uint16_t ackId);
// One 4-byte value per register read, each as it goes on the wire.
std::vector<uint8_t> BuildReadRegAck(uint16_t ackId, std::span<const uint8_t> values,
                                     uint16_t status = STATUS_SUCCESS);
// `index`: the number of registers written before the one that failed (all of them on success).
std::vector<uint8_t> BuildWriteRegAck(uint16_t ackId, uint16_t index, uint16_t status = STATUS_SUCCESS);
std::vector<uint8_t> BuildReadMemAck(uint16_t ackId, uint32_t address, std::span<const uint8_t> data,
                                     uint16_t status = STATUS_SUCCESS);
std::vector<uint8_t> BuildWriteMemAck(uint16_t ackId, uint16_t bytesWritten,
                                      uint16_t status = STATUS_SUCCESS);
std::vector<uint8_t> BuildPendingAck(uint16_t ackId, uint16_t timeToCompletionMs);
// An error acknowledge (no payload) of the command `command`.
std::vector<uint8_t> BuildErrorAck(uint16_t command, uint16_t ackId, uint16_t status);

// An acknowledge datagram: at least the header, and a length field within the bytes received.
std::optional<ParsedAck> ParseAck(std::span<const uint8_t> datagram);
// The discovery payload, only from a successful DISCOVERY_ACK whose length field is 248. Anything else
// arriving on the port (our own broadcast commands looped back, error answers, padded junk) is refused.
std::optional<DiscoveryPayload> ParseDiscoveryAck(std::span<const uint8_t> datagram);
// The time to completion of a PENDING_ACK in milliseconds (reserved 16 bits, then the time).
std::optional<uint32_t> ParsePendingAck(const ParsedAck& ack);

// ---- Discovery payload fields -----------------------------------------------------------------------

DiscoveryPayload BuildDiscoveryPayload(const DiscoveryIdentity& identity);
// The zero-terminated text of a payload field (the whole field when it holds no zero).
std::string PayloadText(const DiscoveryPayload& payload, size_t offset, size_t width);
MAC PayloadMAC(const DiscoveryPayload& payload);
IPv4Bytes PayloadIPv4(const DiscoveryPayload& payload, size_t offset);
// Signed 32-bit little-endian, unlike every other field.
int32_t PayloadClassMarker(const DiscoveryPayload& payload);
// Two answers describe one camera when serial, model and MAC agree.
bool SameCamera(const DiscoveryPayload& a, const DiscoveryPayload& b);

}  // namespace zembrak::GenTL::GVCP
