/*
 * Converts between control channel messages and byte blocks, for both the host and the device
 * side. The builders size a zeroed block first and then store fields at fixed offsets. The parsers
 * check size and prefix, then the length field, before viewing anything behind the header. Parsed
 * data and payloads point into the input, so the input must outlive them.
 */
#include "gentl/zu3/U3VControlCodec.h"

#include <algorithm>

#include "platform/ByteOrder.h"

namespace zembrak::GenTL::U3V {
namespace {

// Fills bytes 0 to 11, so `out` must already hold at least 12. `length` counts only what follows
// the header.
void PutHeader(std::vector<uint8_t>& out, uint16_t command, uint16_t length, uint16_t requestId) {
    platform::StoreLE32(out, 0, kPrefixCommand);
    platform::StoreLE16(out, 4, 0);
    platform::StoreLE16(out, 6, command);
    platform::StoreLE16(out, 8, length);
    platform::StoreLE16(out, 10, requestId);
}

}  // namespace

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length) {
    std::vector<uint8_t> out(kReadMemSize, 0);
    // The 12 bytes behind the header are the address (8), a zero field (2) and the read length
    // (2), which makes 24 in total.
    PutHeader(out, READMEM_CMD, 12, requestId);
    platform::StoreLE64(out, 12, address);
    platform::StoreLE16(out, 20, 0);
    platform::StoreLE16(out, 22, length);
    return out;
}

std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address, std::span<const uint8_t> data,
                                   std::size_t blockSize) {
    const std::size_t used = kWriteMemHeaderSize + data.size();
    // Four data bytes with a blockSize of 1024 use 24 bytes and leave 1000 zeros behind them; with
    // a blockSize of 0 the block is exactly 24 long.
    std::vector<uint8_t> out(std::max(used, blockSize), 0);
    // The length covers address and data but no padding: 4 data bytes give 12. It has 16 bits, so
    // data must not exceed 65527 bytes.
    PutHeader(out, WRITEMEM_CMD, static_cast<uint16_t>(data.size() + 8), requestId);
    platform::StoreLE64(out, 12, address);
    std::copy(data.begin(), data.end(), out.begin() + kWriteMemHeaderSize);
    return out;
}

std::optional<Command> ParseCommand(std::span<const uint8_t> bytes) {
    if (bytes.size() < kCommandHeaderSize || platform::LoadLE32(bytes, 0) != kPrefixCommand) {
        return std::nullopt;
    }
    Command c;
    c.header.prefix = platform::LoadLE32(bytes, 0);
    c.header.flags = platform::LoadLE16(bytes, 4);
    c.header.command = platform::LoadLE16(bytes, 6);
    c.header.length = platform::LoadLE16(bytes, 8);
    c.header.requestId = platform::LoadLE16(bytes, 10);
    const uint64_t end = uint64_t{kCommandHeaderSize} + c.header.length;
    if (end > bytes.size()) {
        return std::nullopt;
    }
    // Cutting the body to the length field keeps the padding of a write block out of `data`.
    const auto body = bytes.subspan(kCommandHeaderSize, c.header.length);
    if (c.header.command == READMEM_CMD) {
        if (body.size() < 12) {
            return std::nullopt;
        }
        c.address = platform::LoadLE64(body, 0);
        // Skips the two bytes between the address and the read length.
        c.readLength = platform::LoadLE16(body, 10);
    } else if (c.header.command == WRITEMEM_CMD) {
        if (body.size() < 8) {
            return std::nullopt;
        }
        c.address = platform::LoadLE64(body, 0);
        c.data = body.subspan(8);
    }
    // Other command codes are returned too, with just the header filled in.
    return c;
}

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t command, uint16_t requestId,
                              std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(kAckHeaderSize + payload.size(), 0);
    platform::StoreLE32(out, 0, kPrefixAck);
    platform::StoreLE16(out, 4, status);
    platform::StoreLE16(out, 6, command);
    // The field has 16 bits, so the payload must not exceed 65535 bytes.
    platform::StoreLE16(out, 8, static_cast<uint16_t>(payload.size()));
    platform::StoreLE16(out, 10, requestId);
    std::copy(payload.begin(), payload.end(), out.begin() + kAckHeaderSize);
    return out;
}

std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t timeoutMs) {
    uint8_t body[4] = {};
    // The timeout sits in the second half of the 4-byte body, where ParseAck() reads it back.
    platform::StoreLE16(body, 2, timeoutMs);
    return BuildAck(0, PENDING_ACK, requestId, body);
}

std::optional<Ack> ParseAck(std::span<const uint8_t> bytes) {
    if (bytes.size() < kAckHeaderSize || platform::LoadLE32(bytes, 0) != kPrefixAck) {
        return std::nullopt;
    }
    Ack a;
    a.prefix = platform::LoadLE32(bytes, 0);
    a.status = platform::LoadLE16(bytes, 4);
    a.command = platform::LoadLE16(bytes, 6);
    a.length = platform::LoadLE16(bytes, 8);
    a.requestId = platform::LoadLE16(bytes, 10);
    // Must precede subspan(), whose behaviour is undefined when the range runs past the input.
    if (uint64_t{kAckHeaderSize} + a.length > bytes.size()) {
        return std::nullopt;
    }
    a.payload = bytes.subspan(kAckHeaderSize, a.length);
    if (a.command == PENDING_ACK) {
        // A pending acknowledge too short to hold its timeout is rejected as a whole.
        if (a.payload.size() < 4) {
            return std::nullopt;
        }
        a.pendingTimeoutMs = platform::LoadLE16(a.payload, 2);
    }
    return a;
}

}  // namespace zembrak::GenTL::U3V
