/*
 * Answers separate questions about a camera from constant tables and its arguments: which model
 * row fits a code or name, what focus limits hold at a zoom position, which presets a text
 * contains and where the preset file lies. Nothing here keeps state or opens a file:
 * ZoomPresetFile yields just a path, and ParseZoomPresets takes text already read. Since that call
 * overwrites pairs in place, the presets should hold usable values beforehand, such as those of
 * DefaultZoomPresets.
 */
#include "gentl/zbk/ZBKModelTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

namespace zembrak::GenTL::ZBKModelTable {

namespace {

// The codes have gaps (0x39 is followed by 0x40, and 0x44 has no row), so a code cannot serve as
// an index. Both finders return pointers into this array, which lives as long as the program.
constexpr std::array<Model, 16> kModels = {{
    {0x30, "i-Vexa2 B200", 0, 0},
    {0x31, "i-Vexa2 Z200", 2, 0},
    {0x32, "i-Vexa2 B210", 0, 0},
    {0x33, "i-Vexa2 F200", 3, 0},
    {0x34, "i-Vexa2 M200", 1, 0},
    {0x35, "i-Vexa2 M210", 1, 0},
    {0x36, "i-Vexa2 M220", 1, 0},
    {0x37, "i-Vexa2 M230", 1, 0},
    {0x38, "i-Vexa2 M300", 1, 1},
    {0x39, "i-Vexa2 M310", 1, 1},
    {0x40, "i-Vexa2 M320", 1, 1},
    {0x41, "i-Vexa2 M330", 1, 1},
    {0x42, "i-Vexa2 F300", 3, 1},
    {0x43, "i-Vexa2 Z210", 2, 0},
    {0x45, "i-Vexa2 M240", 1, 0},
    {0x46, "i-Vexa2 T200", 4, 0},
}};

constexpr size_t kCurvePoints = 14;
// Must rise strictly: LensCurve stops at the first larger entry and divides by the gap between
// neighbours.
constexpr std::array<int32_t, kCurvePoints> kZoom = {-10500, -10000, -8000, -6000, -4000, -2000, 0,
                                                     1000,   2000,   2500,  3000,  3500,  4000,  4100};
constexpr std::array<int32_t, kCurvePoints> kLower = {-2055, -1985, -1415, -755, 5,     875,   1665,
                                                      1735,  1165,  460,   -630, -2560, -6500, -6500};
constexpr std::array<int32_t, kCurvePoints> kUpper = {-2045, -1925, -1395, -735, 95,   1005,  2005,
                                                      2325,  2155,  1725,  965,  -197, -2047, -2527};

constexpr size_t kMaxSerialLength = 64;

// "%d" as the preset files have it: optional blanks, an optional sign and digits that fit 32 bits.
const char* ParseInt(const char* p, const char* end, int32_t& value) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    const char* start = p;
    // from_chars takes '-' but not '+', so the plus is skipped by hand; the check below keeps
    // "+-5" from passing.
    if (p < end && *p == '+') {
        ++start;
        if (start == end || *start == '-') {
            return nullptr;
        }
    }
    const auto [next, ec] = std::from_chars(start, end, value, 10);
    return ec == std::errc() ? next : nullptr;
}

}  // namespace

std::span<const Model> Models() {
    return kModels;
}

const Model* FindByCode(uint8_t code) {
    const auto it =
        std::find_if(kModels.begin(), kModels.end(), [&](const Model& m) { return m.code == code; });
    return it != kModels.end() ? &*it : nullptr;
}

const Model* FindByName(std::string_view name) {
    const auto it =
        std::find_if(kModels.begin(), kModels.end(), [&](const Model& m) { return m.name == name; });
    return it != kModels.end() ? &*it : nullptr;
}

FocusLimits LensCurve(int32_t zoom) {
    // A zoom of 4100 or more meets no larger entry and keeps this last point.
    size_t i = kCurvePoints - 1;
    for (size_t k = 0; k < kCurvePoints; ++k) {
        if (zoom < kZoom[k]) {
            i = k;
            break;
        }
    }
    if (i == 0) {
        i = 1;
    }
    // Zoom 500 lies between 0 and 1000: f is 0.5, lower 1665 + 0.5 * 70 = 1700, upper 2005 + 0.5 *
    // 320 = 2165. Without the cast the division would be done in integers.
    const double f = (static_cast<double>(zoom) - kZoom[i - 1]) / (kZoom[i] - kZoom[i - 1]);
    const double lower = kLower[i - 1] + f * (kLower[i] - kLower[i - 1]);
    const double upper = kUpper[i - 1] + f * (kUpper[i] - kUpper[i - 1]);
    // Far outside the table the extended line leaves the integer range; keep the conversion defined.
    const auto toInt = [](double v) {
        return static_cast<int32_t>(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                               static_cast<double>(std::numeric_limits<int32_t>::max())));
    };
    return {toInt(lower), toInt(upper)};
}

ZBKZoomPresets DefaultZoomPresets() {
    return {{{-10000, -2055}, {-6000, -755}, {-2000, 875}, {1000, 1735}, {3500, -6000}}};
}

void ParseZoomPresets(std::string_view text, ZBKZoomPresets& presets) {
    size_t pos = 0;
    for (auto& preset : presets) {
        if (pos >= text.size()) {
            return;
        }
        // The last line may lack a newline; find then gives npos, which is cut back to the text
        // size.
        const size_t eol = std::min(text.find('\n', pos), text.size());
        const char* p = text.data() + pos;
        const char* end = text.data() + eol;
        pos = eol + 1;
        int32_t zoom = 0;
        int32_t focus = 0;
        p = ParseInt(p, end, zoom);
        if (p == nullptr || p == end || *p != ',') {
            return;
        }
        if (ParseInt(p + 1, end, focus) == nullptr) {
            return;
        }
        // Reached after both numbers parse, so a half-read line changes no pair. Text behind the
        // second number, such as '\r', is ignored.
        preset = {zoom, focus};
    }
}

std::filesystem::path ZoomPresetFolder(const std::filesystem::path& dataDirectory) {
    return dataDirectory / "Zembrak Camera Viewer" / "ivexa2_zoom_preset";
}

std::optional<std::filesystem::path> ZoomPresetFile(const std::filesystem::path& dataDirectory,
                                                    std::string_view serial) {
    if (serial.empty() || serial.size() > kMaxSerialLength || serial.front() == '.') {
        return std::nullopt;
    }
    for (const char c : serial) {
        const auto u = static_cast<unsigned char>(c);
        // No path separator passes, so the file stays directly inside the preset folder.
        if (u >= 0x80 || !(std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.')) {
            return std::nullopt;
        }
    }
    return ZoomPresetFolder(dataDirectory) / (std::string(serial) + ".conf");
}

}  // namespace zembrak::GenTL::ZBKModelTable
