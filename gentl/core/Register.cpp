/*
 * Sizes and guards a zero-filled byte block that stands for a module's registers. InitFromXML
 * scans a description for address elements and hands the range they span to Resize, which replaces
 * the block. Both forms of At pass the request through Contains, so a caller gets the full range
 * it asked for or an empty span.
 */
#include "gentl/core/Register.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace zembrak::GenTL {
namespace {

constexpr std::string_view kOpenTag = "<Address>";
constexpr std::string_view kCloseTag = "</Address>";
// Our own descriptions span a few kilobytes; anything larger is a broken text, not a register map.
constexpr uint64_t kMaxStoreLength = 64ull << 20;

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Needs a 0x or 0X prefix and at least one hex digit after it. The prefix is skipped by hand
// because from_chars does not accept it; a value above 32 bits fails, and text after the digits is
// ignored.
bool ParseHexAddress(std::string_view text, uint32_t* value) {
    text = Trim(text);
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    const char* begin = text.data() + 2;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(begin, end, *value, 16);
    return result.ec == std::errc() && result.ptr != begin;
}

}  // namespace

Register::~Register() = default;

int Register::InitFromXML(std::string_view description) {
    uint64_t lowest = std::numeric_limits<uint32_t>::max();
    uint64_t highestEnd = 0;
    std::size_t pos = description.find(kOpenTag);
    if (pos == std::string_view::npos) {
        return -1;
    }
    while (pos != std::string_view::npos) {
        const std::size_t valueStart = pos + kOpenTag.size();
        const std::size_t close = description.find(kCloseTag, valueStart);
        if (close == std::string_view::npos) {
            std::printf("XML Parsing error [%s | %d]\n", "gentl\\impl\\Register", 107);
            break;
        }
        uint32_t address = 0;
        if (ParseHexAddress(description.substr(valueStart, close - valueStart), &address)) {
            // The end is taken in 64 bits, so a register at 0xFFFFFFFF cannot wrap. Addresses
            // 0x1000 and 0x1010 give base 0x1000 and length 0x14.
            lowest = std::min<uint64_t>(lowest, address);
            highestEnd = std::max<uint64_t>(highestEnd, uint64_t{address} + 4);
        }
        pos = description.find(kOpenTag, close + kCloseTag.size());
    }
    if (highestEnd == 0 || highestEnd - lowest > kMaxStoreLength) {
        return -1;
    }
    Resize(static_cast<uint32_t>(lowest), static_cast<uint32_t>(highestEnd - lowest));
    return 0;
}

// Spans handed out by At before this call become invalid, since the bytes are reassigned.
void Register::Resize(uint32_t base, uint32_t length) {
    base_ = base;
    store_.assign(length, 0);
}

bool Register::Contains(uint64_t address, uint64_t width) const {
    if (address < base_) {
        return false;
    }
    const uint64_t offset = address - base_;
    // Subtracting the checked offset avoids a sum that could overflow: with 0x14 bytes, offset
    // 0x10 admits width 4 but not 8.
    return offset <= store_.size() && width <= store_.size() - offset;
}

std::span<uint8_t> Register::At(uint64_t address, uint64_t width) {
    if (!Contains(address, width)) {
        return {};
    }
    return std::span<uint8_t>(store_).subspan(address - base_, width);
}

std::span<const uint8_t> Register::At(uint64_t address, uint64_t width) const {
    if (!Contains(address, width)) {
        return {};
    }
    return std::span<const uint8_t>(store_).subspan(address - base_, width);
}

}  // namespace zembrak::GenTL
