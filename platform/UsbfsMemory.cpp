#include "platform/UsbfsMemory.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace zembrak::platform {

std::optional<uint64_t> UsbfsMemoryLimit(const std::string& path) {
    uint64_t megabytes = kUsbfsDefaultMemoryMb;
    std::ifstream file(path);
    std::string text;
    if (file && std::getline(file, text)) {
        const std::string_view digits(text);
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Anything but a plain number (or one too large to mean anything) keeps the default.
        if (ec == std::errc() && end != digits.data() && value <= (uint64_t{1} << 40)) {
            megabytes = value;
        }
    }
    if (megabytes == 0) {
        return std::nullopt;
    }
    return megabytes << 20;
}

}  // namespace zembrak::platform
