/*
 * Reads and writes the registers of a GigE Vision camera over GVCP and answers the port
 * information and description-URL queries. Read and Write cut a request into chunks; each chunk
 * becomes one command for Transact, which holds lock_ and repeats Attempt until the answer is
 * settled or the tries run out. The URL texts are read from camera registers, so those queries
 * need a successful Open just as Read does. The identity texts are built once from the discovery
 * record and need no connection.
 */
#include "gentl/impl/PortGEV.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/impl/InfoCopy.h"
#include "gentl/impl/ModuleTypeTag.h"
#include "gentl/impl/TransportLayer.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IoStatus;
using std::chrono::milliseconds;

constexpr uint64_t kWordMask = 3;

// The text ends at the first zero byte, or at the end of the register when there is none. A
// register that starts with zero gives an empty string, which the callers take as no URL.
std::string UrlText(std::span<const uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// The fields of "name;address;size"; a trailing ';' adds none.
std::vector<std::string> UrlFields(const std::string& url) {
    std::vector<std::string> fields;
    size_t begin = 0;
    // For "local:cam.zip;1A00;2F40;" begin reaches url.size() after the third field and the loop
    // stops. An empty field between two separators is kept, so "a;;b" gives three fields.
    while (begin < url.size()) {
        const size_t end = url.find(';', begin);
        if (end == std::string::npos) {
            fields.push_back(url.substr(begin));
            break;
        }
        fields.push_back(url.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

// Hexadecimal with or without 0x, so "1A00" gives 6656. Text that does not start with a hex number
// gives 0, not an error.
uint64_t HexField(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

int32_t CopyFlag(bool value, int32_t* type, void* buffer, uint64_t* size) {
    if (type != nullptr) {
        *type = INFO_DATATYPE_BOOL8;
    }
    return CopyInfoValue<uint8_t>(value ? 1 : 0, buffer, size, true);
}

}  // namespace

PortGEV::PortGEV(const DeviceDiscoveryRecord& record) : record_(DeviceDiscoveryRecord::ForModule(record)) {
    tag_ = static_cast<int32_t>(TAG_PORT) + FAMILY_GEV;
    SetReceiveTimeout(kReceiveTimeoutMs);
    const auto& ack = record_.acknowledge;
    vendor_ = Gvcp::PayloadText(ack, Gvcp::kAckManufacturer, Gvcp::kAckNameWidth);
    model_ = vendor_ + "_Device_Port";
    const auto mac = Gvcp::PayloadMac(ack);
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    id_ = vendor_ + "_" + macText + "_GVCP_Port";
    version_ = TransportLayer::LibraryVersion();
}

// Closes the socket without taking lock_, so no other thread may still be inside a call on this
// port.
PortGEV::~PortGEV() {
    UDPClient::Close();
}

int32_t PortGEV::GetID(char* buffer, uint64_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(id_, buffer, size);
}

int32_t PortGEV::Open() {
    const auto ip = Gvcp::PayloadIpv4(record_.acknowledge, Gvcp::kAckCurrentIp);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return UDPClient::Open(text) == 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t PortGEV::Close() {
    // Waits for a running transaction, so the socket is not closed under Attempt's receive loop.
    const std::lock_guard guard(lock_);
    UDPClient::Close();
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::ReadStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t PortGEV::WriteStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t PortGEV::SetCredentials(const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t PortGEV::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* destination = static_cast<uint8_t*>(buffer);
    // Zeroing comes first, so after a failed chunk the buffer holds the chunks already read
    // followed by zeros, not the caller's old bytes. A size of zero sends nothing and succeeds,
    // even with a null buffer.
    if (*size != 0) {
        std::memset(destination, 0, *size);
    }
    const auto base = static_cast<uint32_t>(address);
    for (uint64_t done = 0; done < *size; done += kChunkSize) {
        const uint64_t n = std::min(kChunkSize, *size - done);
        if (const int32_t rc = ReadChunk(static_cast<uint32_t>(base + done), destination + done, n);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::ReadChunk(uint32_t address, uint8_t* destination, uint64_t size) {
    // Cameras take READMEM only on whole 32-bit words: the request covers the words that hold the asked
    // bytes, and only those bytes are handed back.
    const uint64_t start = address & ~kWordMask;
    // Rounds the end up to a word. For 3 bytes at 0x0202, start is 0x0200, end is 0x0208 and count
    // is 8.
    const uint64_t end = (uint64_t{address} + size + kWordMask) & ~kWordMask;
    const auto count = static_cast<uint16_t>(end - start);
    const auto first = static_cast<uint32_t>(start);
    Answer answer;
    size_t offset = 0;
    // One word asked from its first byte goes as READREG, even if fewer than four bytes are
    // wanted; the answer is just the data, so offset stays 0. One byte at 0x0201 also covers one
    // word but goes as READMEM, because start differs from address.
    if (count == 4 && start == address) {
        answer = Transact(
            [&](uint16_t id) { return Gvcp::BuildReadReg(id, std::span<const uint32_t>(&first, 1)); },
            Gvcp::READREG_ACK, [](std::span<const uint8_t> p) { return p.size() == 4; }, false, false);
    } else {
        answer =
            Transact([&](uint16_t id) { return Gvcp::BuildReadMem(id, first, count); }, Gvcp::READMEM_ACK,
                     [&](std::span<const uint8_t> p) {
                         // The exact length keeps the memcpy below inside the payload, and the
                         // repeated address shows that the data belongs to this range.
                         return p.size() == size_t{4} + count && Gvcp::ReadU32(p, 0) == first;
                     },
                     false, false);
        // Skips the 4 address bytes and the bytes before the asked one: 4 + 2 = 6 for a read at
        // 0x0202.
        offset = 4 + (address - first);
    }
    if (answer.code != GC_ERR_SUCCESS) {
        return answer.code;
    }
    std::memcpy(destination, answer.payload.data() + offset, size);
    lastReadTick_.store(platform::MonotonicMillis());
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    const auto base = static_cast<uint32_t>(address);
    // Chunks go out in order and the first failure ends the call, so the chunks before it stay
    // written in the camera.
    for (uint64_t done = 0; done < *size; done += kChunkSize) {
        const uint64_t n = std::min(kChunkSize, *size - done);
        if (const int32_t rc = WriteChunk(static_cast<uint32_t>(base + done), source + done, n);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::WriteChunk(uint32_t address, const uint8_t* source, uint64_t size) {
    const bool reset = address == kResetRegister;
    const auto fourBytes = [](std::span<const uint8_t> p) { return p.size() == 4; };
    // One aligned word goes as WRITEREG, so 4 bytes at 0x0A00 make a register write and 8 bytes
    // there a memory write. Either acknowledge must carry exactly 4 payload bytes.
    if (size == 4 && (address & kWordMask) == 0) {
        std::array<uint8_t, 4> value;
        std::memcpy(value.data(), source, 4);
        return Transact([&](uint16_t id) { return Gvcp::BuildWriteReg(id, address, value); },
                        Gvcp::WRITEREG_ACK, fourBytes, true, reset)
            .code;
    }
    const std::span<const uint8_t> data(source, size);
    return Transact([&](uint16_t id) { return Gvcp::BuildWriteMem(id, address, data); }, Gvcp::WRITEMEM_ACK,
                    fourBytes, true, reset)
        .code;
}

int32_t PortGEV::WriteRegisterUnacknowledged(uint32_t address, std::span<const uint8_t, 4> value) {
    const std::lock_guard guard(lock_);
    std::vector<uint8_t> command = Gvcp::BuildWriteReg(++requestId_, address, value);
    if (command.size() < Gvcp::kHeaderSize || !IsOpen()) {
        return GC_ERR_ERROR;
    }
    // Byte 1 of a GVCP header holds the flags. With the acknowledge bit cleared no answer is asked
    // for, so success means only that the datagram was sent. The size test above keeps this index
    // valid.
    command[1] = static_cast<uint8_t>(command[1] & ~Gvcp::kFlagAckRequired);
    return Send(command).Ok() ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

PortGEV::Answer PortGEV::Transact(const Builder& build, uint16_t ackCode, const PayloadCheck& check,
                                  bool isWrite, bool singleWait) {
    // Held over all attempts, so a command and its answer are finished before another thread's
    // command goes out on the same socket. A caller may therefore wait through someone else's
    // retries.
    const std::lock_guard guard(lock_);
    Answer answer;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt builds the command again with a new request id, so a late answer to an
        // earlier attempt is not taken for this one.
        answer = Attempt(build, ackCode, check, isWrite && !singleWait);
        if (singleWait) {
            // The reset register: whatever came back, the camera is restarting.
            return Answer{GC_ERR_SUCCESS, {}};
        }
        // Only silence and unrelated traffic are worth another try.
        if (answer.code == GC_ERR_SUCCESS || answer.final) {
            return answer;
        }
    }
    // Reached only when every attempt ended without a final answer. A refusal by the camera or a
    // failed send returns above and leaves this tick alone.
    lastSilenceTick_.store(platform::MonotonicMillis());
    return answer;
}

PortGEV::Answer PortGEV::Attempt(const Builder& build, uint16_t ackCode, const PayloadCheck& check,
                                 bool reportTimeout) {
    // Marks the failures at which Transact stops, such as a refused access or a closed socket.
    // Failures returned without the mark are tried again.
    const auto final = [](int32_t code) { return Answer{code, {}, true}; };
    const uint16_t id = ++requestId_;
    const std::vector<uint8_t> command = build(id);
    if (command.empty() || !IsOpen() || !Send(command).Ok()) {
        return final(GC_ERR_ERROR);
    }
    const auto sent = Clock::now();
    auto deadline = sent + milliseconds(kReceiveTimeoutMs);
    const bool isWrite = ackCode == Gvcp::WRITEREG_ACK || ackCode == Gvcp::WRITEMEM_ACK;
    bool pending = false;
    bool lastEmpty = false;
    const auto buffer = ReceiveBuffer();
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Rounded up, because a remainder of 0.4 ms cut to 0 would ask for no wait and let the
        // loop spin. The cap matters once a pending answer has moved the deadline: the long wait
        // is then done in slices.
        const auto wait =
            std::min(milliseconds(kReceiveTimeoutMs), std::chrono::ceil<milliseconds>(deadline - now));
        platform::SocketAddress from;
        const auto received = socket().ReceiveFrom(buffer, from, wait);
        if (received.status == IoStatus::Timeout) {
            lastEmpty = true;
            // A silent read ends here and can be repeated by Transact. A write, or a read that the
            // camera has reported as pending, goes on listening until the deadline.
            if (!isWrite && !pending) {
                return Answer{GC_ERR_ERROR, {}};
            }
            continue;
        }
        if (received.status == IoStatus::Error || received.status == IoStatus::Closed) {
            return Answer{GC_ERR_ERROR, {}};
        }
        lastEmpty = false;
        // Only an acknowledge from the camera's control port, for this request, with a payload that
        // fits the request is used; everything else is someone else's traffic or a late answer.
        const auto datagram = std::span<const uint8_t>(buffer.data(), received.bytes);
        const auto ack = received.Ok() && from == RemoteAddress() ? Gvcp::ParseAck(datagram) : std::nullopt;
        if (ack && ack->header.ackId == id) {
            if (ack->header.ackCode == Gvcp::PENDING_ACK) {
                if (const auto more = Gvcp::ParsePendingAck(*ack)) {
                    // The time to completion is the low 16 bits; set reserved bits must not turn one
                    // answer into a wait of weeks.
                    deadline += milliseconds(*more & 0xFFFFu);
                    // From here on a time-out or unrelated traffic no longer ends a read early.
                    // The extension is added to the old deadline, not to the current time: an
                    // announced 3000 moves the end 3000 ms later, and a second pending answer adds
                    // its own time.
                    pending = true;
                    continue;
                }
            } else if (ack->header.ackCode == ackCode) {
                // The status is tested before the payload's shape, because a refusal may carry no
                // data and would otherwise be ignored until the time-out.
                if (ack->header.status == Gvcp::STATUS_ACCESS_DENIED) {
                    return final(GC_ERR_ACCESS_DENIED);
                }
                if (ack->header.status != Gvcp::STATUS_SUCCESS) {
                    return final(GC_ERR_ERROR);
                }
                if (check(ack->payload)) {
                    return Answer{GC_ERR_SUCCESS,
                                  std::vector<uint8_t>(ack->payload.begin(), ack->payload.end())};
                }
            }
        }
        // Without this, a steady flow of foreign datagrams could hold a read here until the
        // deadline, since no receive times out. The result is not final, so Transact may send the
        // read again.
        if (!isWrite && !pending && Clock::now() - sent > kUnrelatedLimit) {
            return Answer{GC_ERR_TIMEOUT, {}};
        }
    }
    if (reportTimeout) {
        std::printf("PortGEV::Write() error - timeout\n");
        std::fflush(stdout);
    }
    // GC_ERR_ERROR when the last receive timed out, GC_ERR_TIMEOUT when datagrams were still
    // arriving but none fitted.
    return Answer{lastEmpty ? GC_ERR_ERROR : GC_ERR_TIMEOUT, {}};
}

int32_t PortGEV::ReadUrl(uint32_t index, std::string& url) {
    std::vector<uint8_t> bytes(kUrlRegisterSize);
    uint64_t size = bytes.size();
    if (const int32_t rc = Read(index == 0 ? kFirstUrlRegister : kSecondUrlRegister, bytes.data(), &size);
        rc != GC_ERR_SUCCESS) {
        return rc;
    }
    url = UrlText(bytes);
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::GetNumPortURLs(uint32_t* count) {
    if (count == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    uint32_t found = 0;
    // A failed read of either register returns its code and leaves *count untouched.
    for (uint32_t i = 0; i < 2; ++i) {
        std::string url;
        if (const int32_t rc = ReadUrl(i, url); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        found += url.empty() ? 0 : 1;
    }
    *count = found;
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::GetPortURL(uint32_t, char* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Each URL found is followed by the suffix and a zero byte, so two URLs come out as two
    // zero-terminated strings in a row. An empty register adds nothing.
    std::string out;
    for (uint32_t i = 0; i < 2; ++i) {
        std::string url;
        if (const int32_t rc = ReadUrl(i, url); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        if (!url.empty()) {
            out += url;
            out += "?SchemaVersion=0.0.0";
            out.push_back('\0');
        }
    }
    if (*size < out.size()) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Clears all *size bytes, so the caller's size must be the real capacity of the buffer.
    std::memset(buffer, 0, *size);
    std::memcpy(buffer, out.data(), out.size());
    *size = out.size();
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                                uint64_t* size) {
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The register is read only when one of these two lambdas is called, so commands that need no
    // URL cause no camera traffic. An index above 1 and an empty register give the same code.
    const auto url = [&](std::string& text) -> int32_t {
        if (urlIndex > 1) {
            return GC_ERR_INVALID_INDEX;
        }
        if (const int32_t rc = ReadUrl(urlIndex, text); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        return text.empty() ? GC_ERR_INVALID_INDEX : GC_ERR_SUCCESS;
    };
    const auto fields = [&](std::vector<std::string>& out) -> int32_t {
        std::string text;
        if (const int32_t rc = url(text); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        out = UrlFields(text);
        // A text without separators is one field and gives GC_ERR_NOT_AVAILABLE here, while
        // URL_INFO_URL still returns it whole.
        return out.size() == 3 ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
    };
    switch (command) {
        case URL_INFO_URL: {
            *type = INFO_DATATYPE_STRING;
            std::string text;
            if (const int32_t rc = url(text); rc != GC_ERR_SUCCESS) {
                return rc;
            }
            return CopyInfoText(text, buffer, size);
        }
        case URL_INFO_SCHEMA_VER_MAJOR:
        case URL_INFO_SCHEMA_VER_MINOR:
        case URL_INFO_FILE_VER_MAJOR:
        case URL_INFO_FILE_VER_MINOR:
        case URL_INFO_FILE_VER_SUBMINOR:
            *type = INFO_DATATYPE_INT32;
            return GC_ERR_NO_DATA;
        case URL_INFO_FILE_SHA1_HASH:
            *type = INFO_DATATYPE_BUFFER;
            return GC_ERR_NO_DATA;
        case URL_INFO_FILE_REGISTER_ADDRESS:
        case URL_INFO_FILE_SIZE: {
            *type = INFO_DATATYPE_UINT64;
            std::vector<std::string> parts;
            if (const int32_t rc = fields(parts); rc != GC_ERR_SUCCESS) {
                return rc;
            }
            // For "local:cam.zip;1A00;2F40" the address is 0x1A00 and the size 0x2F40, which is
            // 12096 bytes.
            const uint64_t value = HexField(parts[command == URL_INFO_FILE_REGISTER_ADDRESS ? 1 : 2]);
            return CopyInfoValue(value, buffer, size, false);
        }
        case URL_INFO_SCHEME:
            *type = INFO_DATATYPE_INT32;
            return CopyInfoValue<int32_t>(0, buffer, size, true);
        case URL_INFO_FILENAME: {
            *type = INFO_DATATYPE_STRING;
            std::vector<std::string> parts;
            if (const int32_t rc = fields(parts); rc != GC_ERR_SUCCESS) {
                return rc;
            }
            std::string name = parts[0];
            if (name.find("local:") != std::string::npos) {
                name.erase(0, 6);
            }
            if (name.find("Local:") != std::string::npos) {
                name.erase(0, 6);
            }
            return CopyInfoText(name, buffer, size);
        }
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t PortGEV::GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    const auto text = [&](std::string_view value) {
        if (type != nullptr) {
            *type = INFO_DATATYPE_STRING;
        }
        return CopyInfoText(value, buffer, size);
    };
    switch (command) {
        case PORT_INFO_ID:
            return text(id_);
        case PORT_INFO_VENDOR:
            return text(vendor_);
        case PORT_INFO_MODEL:
            return text(model_);
        case PORT_INFO_TLTYPE:
            return text("GEV");
        case PORT_INFO_MODULE:
            return text("Device");
        case PORT_INFO_VERSION:
            return text(version_);
        case PORT_INFO_PORTNAME:
            return text("Device");
        // These flags are constants: they neither ask the camera nor depend on the port being
        // open. GVCP registers are big-endian, hence the answers to the two endian commands.
        case PORT_INFO_LITTLE_ENDIAN:
        case PORT_INFO_ACCESS_NA:
        case PORT_INFO_ACCESS_NI:
            return CopyFlag(false, type, buffer, size);
        case PORT_INFO_BIG_ENDIAN:
        case PORT_INFO_ACCESS_READ:
        case PORT_INFO_ACCESS_WRITE:
            return CopyFlag(true, type, buffer, size);
        default:
            return GC_ERR_SUCCESS;
    }
}

}  // namespace zembrak::GenTL
