/*
 * Converts between bytes and hexadecimal text in reading order: the first two characters are the
 * first byte, with no byte swapping.
 */
#include "gentl/https/HexText.h"

#include <optional>

namespace zembrak::GenTL {
namespace {

std::optional<uint8_t> Digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

bool HexToBytes(std::string_view text, std::span<uint8_t> out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    // Ends with the text or the span, whichever comes first: with a two-byte span, "0102zz" gives
    // 01 02 and true, as the third pair is never read.
    for (size_t i = 0, written = 0; i < text.size() && written < out.size(); i += 2) {
        const auto high = Digit(text[i]);
        const auto low = Digit(text[i + 1]);
        if (!high || !low) {
            return false;
        }
        // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
        out[written++] = static_cast<uint8_t>(*high << 4 | *low);
    }
    return true;
}

std::string BytesToHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace zembrak::GenTL
