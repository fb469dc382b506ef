// Feeds arbitrary bytes to the zoom-preset file parser, the preset file naming and the lens curve.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gentl/zbk/ZBKModelTable.h"

namespace table = zembrak::GenTL::ZBKModelTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    zembrak::GenTL::ZBKZoomPresets presets{};
    table::ParseZoomPresets(text, presets);

    // A camera's serial number never names a file outside the preset folder.
    if (const auto file = table::ZoomPresetFile("/data", text)) {
        const std::string name = file->filename().string();
        if (file->parent_path() != table::ZoomPresetFolder("/data") || name.find('/') != std::string::npos ||
            name.rfind(".", 0) == 0) {
            __builtin_trap();
        }
    }

    if (size >= 4) {
        int32_t zoom = 0;
        std::memcpy(&zoom, data, sizeof zoom);
        (void)table::LensCurve(zoom);
    }
    return 0;
}
