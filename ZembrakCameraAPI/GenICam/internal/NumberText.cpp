#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

#include <cstdlib>
#include <limits>

namespace zembrak::CameraAPI::GenICam {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

int32_t ParseDecimalPrefix32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop growing it once it is past the
    // int32 range; the remaining digits only belong to the prefix.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude <= kLimit) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    if (negative) {
        return magnitude >= kLimit ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(-magnitude);
    }
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

}  // namespace zembrak::CameraAPI::GenICam

namespace zembrak::CameraAPI::GenICam {

int64_t TruncateToInt64(double x) {
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(x);
}

int64_t ParseHexOrDecimal(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) {
        ++start;
    }
    const char* literal = text.c_str() + start;
    if (text.size() - start > 2 && literal[1] == 'x') {
        // The literal "0x" must come first; strtoull then accepts what a "%llx" conversion accepts
        // (blanks, a sign, a second 0x prefix).
        if (literal[0] != '0') {
            return 0;
        }
        return static_cast<int64_t>(std::strtoull(literal + 2, nullptr, 16));
    }
    return std::strtoll(literal, nullptr, 10);
}

double ParseFloatPrefix(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace zembrak::CameraAPI::GenICam
