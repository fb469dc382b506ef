/*
 * Turns text into a form that can be printed without driving the terminal. Escape walks the input
 * one UTF-8 sequence at a time: DecodeUTF8 measures and decodes the next one, and its code point
 * then decides between an escape and a plain copy.
 */
#include "TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace zbk_camera {
namespace {

// The length of the UTF-8 sequence that starts `text` and its code point; 0 when it is not one (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
size_t DecodeUTF8(std::string_view text, uint32_t& codePoint) {
    // Bytes are read as unsigned, since char may be signed and the comparisons below would then
    // see negative values. The text must hold at least one byte, which the loop in Escape ensures.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF has the right shape but decodes to 0x2F, below
    // 0x80. A lead byte such as F5 passes the mask test above and is caught by the upper bound.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsBidiControl(uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string TerminalText::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[16];
    while (!text.empty()) {
        uint32_t c = 0;
        const size_t length = DecodeUTF8(text, c);
        // Only the one bad byte is consumed, so decoding resumes at the very next: E2 41 gives
        // \xE2 and then a plain A.
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned>(static_cast<uint8_t>(text[0])));
            out += escaped;
            text.remove_prefix(1);
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            // Doubled, so that a backslash followed by n in the input cannot pass for a real line
            // feed.
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else if ((c >= 0x80 && c <= 0x9F) || IsBidiControl(c)) {
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace zbk_camera
