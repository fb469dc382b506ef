#include "gentl/zu3/U3VControlCodec.h"

#include <algorithm>

namespace zembrak::GenTL::U3V {
namespace {

void Put16(std::vector<uint8_t>& out, std::size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void Put64(std::vector<uint8_t>& out, std::size_t at, uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) {
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint16_t Get16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(std::span<const uint8_t> b, std::size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

uint64_t Get64(std::span<const uint8_t> b, std::size_t at) {
    return uint64_t{Get32(b, at)} | (uint64_t{Get32(b, at + 4)} << 32);
}

void PutHeader(std::vector<uint8_t>& out, uint16_t command, uint16_t length, uint16_t requestId) {
    Put32(out, 0, kPrefixCommand);
    Put16(out, 4, 0);
    Put16(out, 6, command);
    Put16(out, 8, length);
    Put16(out, 10, requestId);
}

}  // namespace

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length) {
    std::vector<uint8_t> out(kReadMemSize, 0);
    PutHeader(out, READMEM_CMD, 12, requestId);
    Put64(out, 12, address);
    Put16(out, 20, 0);
    Put16(out, 22, length);
    return out;
}

std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address, std::span<const uint8_t> data,
                                   std::size_t blockSize) {
    const std::size_t used = kWriteMemHeaderSize + data.size();
    std::vector<uint8_t> out(std::max(used, blockSize), 0);
    PutHeader(out, WRITEMEM_CMD, static_cast<uint16_t>(data.size() + 8), requestId);
    Put64(out, 12, address);
    std::copy(data.begin(), data.end(), out.begin() + kWriteMemHeaderSize);
    return out;
}

std::optional<Command> ParseCommand(std::span<const uint8_t> bytes) {
    if (bytes.size() < kCommandHeaderSize || Get32(bytes, 0) != kPrefixCommand) {
        return std::nullopt;
    }
    Command c;
    c.header.prefix = Get32(bytes, 0);
    c.header.flags = Get16(bytes, 4);
    c.header.command = Get16(bytes, 6);
    c.header.length = Get16(bytes, 8);
    c.header.requestId = Get16(bytes, 10);
    const uint64_t end = uint64_t{kCommandHeaderSize} + c.header.length;
    if (end > bytes.size()) {
        return std::nullopt;
    }
    const auto body = bytes.subspan(kCommandHeaderSize, c.header.length);
    if (c.header.command == READMEM_CMD) {
        if (body.size() < 12) {
            return std::nullopt;
        }
        c.address = Get64(body, 0);
        c.readLength = Get16(body, 10);
    } else if (c.header.command == WRITEMEM_CMD) {
        if (body.size() < 8) {
            return std::nullopt;
        }
        c.address = Get64(body, 0);
        c.data = body.subspan(8);
    }
    return c;
}

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t command, uint16_t requestId,
                              std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(kAckHeaderSize + payload.size(), 0);
    Put32(out, 0, kPrefixAck);
    Put16(out, 4, status);
    Put16(out, 6, command);
    Put16(out, 8, static_cast<uint16_t>(payload.size()));
    Put16(out, 10, requestId);
    std::copy(payload.begin(), payload.end(), out.begin() + kAckHeaderSize);
    return out;
}

std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t timeoutMs) {
    const uint8_t body[4] = {0, 0, static_cast<uint8_t>(timeoutMs), static_cast<uint8_t>(timeoutMs >> 8)};
    return BuildAck(0, PENDING_ACK, requestId, body);
}

std::optional<Ack> ParseAck(std::span<const uint8_t> bytes) {
    if (bytes.size() < kAckHeaderSize || Get32(bytes, 0) != kPrefixAck) {
        return std::nullopt;
    }
    Ack a;
    a.prefix = Get32(bytes, 0);
    a.status = Get16(bytes, 4);
    a.command = Get16(bytes, 6);
    a.length = Get16(bytes, 8);
    a.requestId = Get16(bytes, 10);
    if (uint64_t{kAckHeaderSize} + a.length > bytes.size()) {
        return std::nullopt;
    }
    a.payload = bytes.subspan(kAckHeaderSize, a.length);
    if (a.command == PENDING_ACK) {
        if (a.payload.size() < 4) {
            return std::nullopt;
        }
        a.pendingTimeoutMs = Get16(a.payload, 2);
    }
    return a;
}

}  // namespace zembrak::GenTL::U3V
