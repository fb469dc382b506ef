#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gentl/zbk/ZBKTypes.h"

// The model table, the lens curve and the zoom-preset file of the ZBK camera line: pure functions; the
// command client keeps the results for its camera.
namespace zembrak::GenTL::ZBKModelTable {

// Lens and sensor type of a camera whose model is not known.
inline constexpr int32_t kUnknownType = 255;

struct Model {
    uint8_t code;           // second byte of the camera's MAC address
    std::string_view name;  // product name, at most 18 characters
    int32_t lensType;
    int32_t sensorType;
};

std::span<const Model> Models();
// The first row with this code, or with exactly this (case-sensitive) name.
const Model* FindByCode(uint8_t code);
const Model* FindByName(std::string_view name);

struct FocusLimits {
    int32_t lower = 0;
    int32_t upper = 0;
};

// Usable focus range at a zoom position; positions outside the table follow its first or last segment.
FocusLimits LensCurve(int32_t zoom);

// Presets used when no preset file can be read.
ZBKZoomPresets DefaultZoomPresets();
// Reads up to five "zoom,focus" lines into `presets`; stops at the first line that does not match and
// leaves the remaining pairs as they were.
void ParseZoomPresets(std::string_view text, ZBKZoomPresets& presets);

// Folder of the preset files below the data folder.
std::filesystem::path ZoomPresetFolder(const std::filesystem::path& dataDirectory);
// The preset file of a camera: its serial number followed by ".conf". The serial comes from the camera,
// so it must be a plain file name; nothing when it is empty, too long or holds anything but letters,
// digits, '-', '_' and '.' (or starts with '.').
std::optional<std::filesystem::path> ZoomPresetFile(const std::filesystem::path& dataDirectory,
                                                    std::string_view serial);

}  // namespace zembrak::GenTL::ZBKModelTable
