/*
 * Answers the identity, port-information and description-URL queries that network camera ports
 * share, and supplies helpers for their register transfers. The constructor turns the discovery
 * acknowledge into fixed texts, so GetID and GetPortInfo cause no camera traffic. URL queries that
 * need the text fetch it anew through the derived port's Read, so they can return its error codes.
 * The two liveness ticks are atomics of their own and need no lock.
 */
#include "gentl/gev/NetworkPort.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "gentl/core/GenTLTypes.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/TransportLayer.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

// The register has a fixed width and its text ends at the first zero byte; without one, the whole
// width is text. A leading zero byte gives an empty string, which the callers take as "no URL".
std::string URLText(std::span<const uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// The fields of "name;address;size"; a trailing ';' adds none.
std::vector<std::string> URLFields(const std::string& url) {
    std::vector<std::string> fields;
    size_t begin = 0;
    // The loop ends once begin reaches the end of the text, which is how a trailing ';' adds no
    // field. "a.zip;10000;2F0" gives three fields, "a;;b" gives three with an empty middle one,
    // and an empty text gives none.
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

uint64_t HexField(const std::string& text) {
    // Parsing stops at the first character that is not a hex digit, so "2F0?SchemaVersion=1.0.0"
    // still gives 0x2F0, and a field without digits gives 0. The cast keeps the low 32 bits
    // whatever the width of unsigned long.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

int32_t CopyFlag(bool value, int32_t* type, void* buffer, uint64_t* size) {
    // The type pointer is optional here because GetPortInfo passes its own on unchecked.
    if (type != nullptr) {
        *type = INFO_DATATYPE_BOOL8;
    }
    return CopyInfoValue<uint8_t>(value ? 1 : 0, buffer, size, true);
}

}  // namespace

NetworkPort::NetworkPort(const DeviceDiscoveryRecord& record, std::string_view tlType,
                         std::string_view idSuffix)
    : tlType_(tlType) {
    const auto& ack = record.acknowledge;
    vendor_ = GVCP::PayloadText(ack, GVCP::kAckManufacturer, GVCP::kAckNameWidth);
    model_ = vendor_ + "_Device_Port";
    const auto mac = GVCP::PayloadMAC(ack);
    // Six pairs of digits, five colons and the terminating zero make exactly 18 bytes.
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    id_ = vendor_ + "_" + macText + "_" + std::string(idSuffix);
    version_ = TransportLayer::LibraryVersion();
}

bool NetworkPort::IsNetworkOrderRegister(uint64_t address) {
    static constexpr std::array<uint64_t, 9> kRegisters = {0x0008, 0x000C, 0x0014, 0x0024, 0x0034,
                                                           0x0044, 0x064C, 0x065C, 0x066C};
    // The match is on the exact start address: an access that begins inside a listed register,
    // such as 0x000A, does not count as one.
    return std::find(kRegisters.begin(), kRegisters.end(), address) != kRegisters.end();
}

std::string NetworkPort::CurrentAddress(const DeviceDiscoveryRecord& record) {
    const auto ip = GVCP::PayloadIPv4(record.acknowledge, GVCP::kAckCurrentIP);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

void NetworkPort::NoteSuccess() {
    // The release store pairs with the acquire load in LastSuccessTick, so another thread can poll
    // the tick without a lock.
    lastSuccess_.store(platform::MonotonicMillis(), std::memory_order_release);
}

void NetworkPort::NoteSilence() {
    lastSilence_.store(platform::MonotonicMillis(), std::memory_order_release);
}

int32_t NetworkPort::ReadInPieces(uint64_t address, void* buffer, uint64_t* size, uint64_t piece,
                                  const PieceReader& read) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* destination = static_cast<uint8_t*>(buffer);
    if (*size != 0) {
        // Clearing first means that after a failed piece the part not yet read holds zeros, not
        // old data, while the pieces already read stay in place.
        std::memset(destination, 0, *size);
    }
    // A request that fits one piece goes straight through. This includes size 0, for which the
    // reader is still called once; the loop below would not call it at all.
    if (*size <= piece) {
        return read(address, destination, *size);
    }
    // The piece size must not be 0, or the loop would not advance. With 1200 bytes and pieces of
    // 512, the reads are 512, 512 and 176 bytes at offsets 0, 512 and 1024.
    for (uint64_t done = 0; done < *size; done += piece) {
        if (const int32_t rc = read(address + done, destination + done, std::min(piece, *size - done));
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

std::vector<uint8_t> NetworkPort::OutgoingValue(uint64_t address, const void* buffer, uint64_t size) {
    const auto* source = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> bytes(source, source + size);
    // Only a length of exactly four counts as a register number; other lengths go out as raw
    // bytes. 01 02 03 04 written to 0x0014 stays as it is, but goes to an unlisted address as 04
    // 03 02 01.
    if (size == 4 && !IsNetworkOrderRegister(address)) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

void NetworkPort::DeliverValue(std::vector<uint8_t>& value, bool reverse, uint8_t* destination) {
    if (value.size() == 4 && reverse) {
        std::reverse(value.begin(), value.end());
    }
    // The destination must have room for the whole value, as no length is passed to check against.
    // The value itself may have been reversed in place by now.
    std::copy(value.begin(), value.end(), destination);
}

int32_t NetworkPort::GetID(char* buffer, uint64_t* size) {
    // A null buffer is refused, so this call cannot be used to ask for the needed size.
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(id_, buffer, size);
}

int32_t NetworkPort::ReadURL(uint32_t index, std::string& url) {
    std::vector<uint8_t> bytes(kURLRegisterSize);
    uint64_t size = bytes.size();
    // Index 0 picks the first register and any other index the second, so callers must keep the
    // index to 0 or 1. On failure the caller's text is left untouched.
    if (const int32_t rc = Read(index == 0 ? kFirstURLRegister : kSecondURLRegister, bytes.data(), &size);
        rc != GC_ERR_SUCCESS) {
        return rc;
    }
    url = URLText(bytes);
    return GC_ERR_SUCCESS;
}

int32_t NetworkPort::GetNumPortURLs(uint32_t* count) {
    if (count == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    uint32_t found = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        std::string url;
        // One failing register fails the whole call, and the count is written only after both
        // reads succeeded. An empty register is no error; it is just not counted.
        if (const int32_t rc = ReadURL(i, url); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        found += url.empty() ? 0 : 1;
    }
    *count = found;
    return GC_ERR_SUCCESS;
}

int32_t NetworkPort::GetPortURL(uint32_t, char* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::string out;
    for (uint32_t i = 0; i < 2; ++i) {
        std::string url;
        if (const int32_t rc = ReadURL(i, url); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        if (!url.empty()) {
            // Each URL found gets the suffix and its own zero byte, and the size check below
            // counts both: a URL of 30 characters takes 30 + 20 + 1 = 51 bytes.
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
    // The whole capacity given is cleared, not just the part used, so the size passed in must not
    // exceed the real buffer.
    std::memset(buffer, 0, *size);
    std::memcpy(buffer, out.data(), out.size());
    *size = out.size();
    return GC_ERR_SUCCESS;
}

int32_t NetworkPort::GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                                    uint64_t* size) {
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto url = [&](std::string& text) -> int32_t {
        // The index is checked before any camera traffic. An empty register gives the same code as
        // an index out of range, so a caller can step through the URLs until GC_ERR_INVALID_INDEX.
        if (urlIndex > 1) {
            return GC_ERR_INVALID_INDEX;
        }
        if (const int32_t rc = ReadURL(urlIndex, text); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        return text.empty() ? GC_ERR_INVALID_INDEX : GC_ERR_SUCCESS;
    };
    const auto fields = [&](std::vector<std::string>& out) -> int32_t {
        std::string text;
        if (const int32_t rc = url(text); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        out = URLFields(text);
        // Exactly three fields are required, so the callers may use parts[0] to parts[2]
        // unchecked. A plain web URL without ';' is one field and ends as GC_ERR_NOT_AVAILABLE.
        return out.size() == 3 ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
    };
    // Known commands set the type before any camera access, so it is valid even when the read then
    // fails.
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
            // For "Local:a.zip;10000;2F0" the address is 0x10000 = 65536 and the size 0x2F0 = 752.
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

int32_t NetworkPort::GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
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
            return text(tlType_);
        case PORT_INFO_MODULE:
            return text("Device");
        case PORT_INFO_VERSION:
            return text(version_);
        case PORT_INFO_PORTNAME:
            return text("Device");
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
