// The user's settings file: any text parses into settings and problem lines, and every lookup (plain,
// integer, boolean, list) of the known keys and of the keys the text names answers without fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Settings.h"

using zembrak::platform::Settings;

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void LookUp(const Settings& settings, std::string_view key) {
    const std::optional<std::string> value = settings.Get(key);
    const std::optional<int64_t> number = settings.GetInteger(key);
    const std::optional<bool> flag = settings.GetBool(key);
    Check(value.has_value() || (!number && !flag));
    std::size_t listed = 0;
    for (const std::string& item : settings.GetList(key)) {
        Check(!item.empty() && item.find_first_of(", \t") == std::string::npos);
        listed += item.size();
    }
    Check(listed <= (value ? value->size() : 0));
    const std::string name = Settings::EnvironmentName(key);
    Check(name.size() == key.size() + 8 &&
          name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // No environment: the file alone decides.
    const Settings::EnvLookup none = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    const Settings settings = Settings::Parse(text, none);

    std::size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    Check(settings.Problems().size() <= lines);

    for (const std::string_view key :
         {Settings::kZU3DataTransferSize, Settings::kZU3UsbIds, Settings::kZU3FirmwareUnlockToken,
          Settings::kCameraTrustFile, Settings::kCameraTrustDir, Settings::kLegacyCameraTLS}) {
        LookUp(settings, key);
    }
    // Every "key =" of the text, as written (keys inside a section are looked up with it too).
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string key(line.substr(0, eq));
        LookUp(settings, key);
        LookUp(settings, section + "." + key);
    }
    return 0;
}
