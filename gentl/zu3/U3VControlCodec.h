#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zembrak::GenTL::U3V {

// The USB3 Vision control channel: READMEM/WRITEMEM commands sent on the command endpoint and their
// acknowledges read from the acknowledge endpoint. Every field is little-endian.
constexpr uint32_t kPrefixCommand = 0x43563355;  // "U3VC"
constexpr uint32_t kPrefixAck = 0x43563355;
constexpr uint16_t READMEM_CMD = 0x0800;
constexpr uint16_t READMEM_ACK = 0x0801;
constexpr uint16_t WRITEMEM_CMD = 0x0802;
constexpr uint16_t WRITEMEM_ACK = 0x0803;
constexpr uint16_t PENDING_ACK = 0x0805;
constexpr std::size_t kCommandHeaderSize = 12;
constexpr std::size_t kAckHeaderSize = 12;
constexpr std::size_t kReadMemSize = 24;
constexpr std::size_t kWriteMemHeaderSize = 20;
// The highest request id; ids are drawn from 0 to this value.
constexpr uint16_t kMaxRequestId = 0x7FFF;

struct CommandHeader {
    uint32_t prefix = kPrefixCommand;
    uint16_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;  // bytes of the command-specific part
    uint16_t requestId = 0;
};

// A parsed command; `data` views the input (the bytes to write of a WRITEMEM).
struct Command {
    CommandHeader header;
    uint64_t address = 0;
    uint16_t readLength = 0;  // READMEM only
    std::span<const uint8_t> data;
};

struct Ack {
    uint32_t prefix = 0;
    uint16_t status = 0;
    uint16_t command = 0;
    uint16_t length = 0;
    uint16_t requestId = 0;
    // The bytes behind the header, as many as the length field says; never beyond the input.
    std::span<const uint8_t> payload;
    // PENDING_ACK only: the time the device asks the host to wait, in milliseconds.
    uint16_t pendingTimeoutMs = 0;
};

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length);
// The command with the data behind it, zero-padded to `blockSize` when that is larger.
std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address, std::span<const uint8_t> data,
                                   std::size_t blockSize = 0);
// nullopt for anything shorter than the header, without the prefix, or whose length field runs past
// the input. Trailing bytes (the padding of a write block) are allowed.
std::optional<Command> ParseCommand(std::span<const uint8_t> bytes);

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t command, uint16_t requestId,
                              std::span<const uint8_t> payload);
std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t timeoutMs);
// nullopt for a short header, a wrong prefix or a length field that runs past the bytes received.
std::optional<Ack> ParseAck(std::span<const uint8_t> bytes);

}  // namespace zembrak::GenTL::U3V
