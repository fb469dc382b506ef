/*
 * Registers the image-related enumerations on the Python module. Most are short lists written out
 * in BindImageEnums, while the pixel formats are generated from PixelFormat.def into a constexpr
 * table. A compile-time check proves that the table's positions are a permutation, and
 * BindPixelFormat relies on that to place each format in its Python slot without any check at run
 * time.
 */
#include "python/ImageEnums.h"

#include <array>
#include <cstddef>

#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "python/EnumBinding.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

struct PixelFormatMember {
    const char* name;
    api::PixelFormat value;
    // Zero-based index in the Python listing, independent of the entry's place in PixelFormat.def.
    size_t position;
};

// Each entry of the .def file expands to one initializer: the name becomes both the Python string
// and the api constant, so the two cannot drift apart, and the code argument is dropped. The array
// takes its size from the entries, so a new format needs a change only in the .def file.
constexpr auto kPixelFormats = std::to_array<PixelFormatMember>({
#define ZBK_PIXEL_FORMAT(name, code, python_position) {#name, api::name, python_position},
#include "ZembrakCameraAPI/PixelFormat.def"
#undef ZBK_PIXEL_FORMAT
});

// Each member has its own place in the Python order.
constexpr bool PositionsArePermutation() {
    // One flag per format. As many distinct positions as there are slots, all within range, must
    // fill every slot, so no separate search for gaps is needed.
    std::array<bool, kPixelFormats.size()> taken{};
    for (const auto& f : kPixelFormats) {
        // With three formats, positions 2, 0, 1 pass; 0, 1, 1 fail because slot 1 is already
        // taken, and 0, 1, 3 fail because 3 is out of range. The range test has to come first, as
        // it protects the index into taken.
        if (f.position >= taken.size() || taken[f.position]) {
            return false;
        }
        taken[f.position] = true;
    }
    return true;
}
static_assert(PositionsArePermutation(),
              "python_position in PixelFormat.def must number the formats once each");

// Python lists the formats grouped by family (mono, Bayer, RGB, ..., the GigE Vision packed formats,
// then the library's own codes), not in the order of their codes.
void BindPixelFormat(py::module_& m) {
    // Starts with empty entries; the permutation check guarantees that the loop overwrites each of
    // them exactly once, so no empty entry reaches BindEnum.
    std::array<EnumMember<api::PixelFormat>, kPixelFormats.size()> members{};
    for (const auto& f : kPixelFormats) {
        // A format with position 0 is listed first even if it is the last entry in the .def file.
        members[f.position] = {f.name, f.value};
    }
    BindEnum<api::PixelFormat>(m, "PixelFormat", doc::enums::kPixelFormat, members);
}

}  // namespace

// Has to run before BindImage: pybind11 converts default arguments when a method is defined, and
// Image.create and Image.convert default to PT_UNKNOWN and HQ_LINEAR, whose types must be
// registered by then.
void BindImageEnums(py::module_& m) {
    BindEnum<api::PayloadType>(m, "PayloadType", doc::enums::kPayloadType,
                               {{"PT_UNKNOWN", api::PT_UNKNOWN},
                                {"PT_IMAGE", api::PT_IMAGE},
                                {"PT_RAW_DATA", api::PT_RAW_DATA},
                                {"PT_FILE", api::PT_FILE},
                                {"PT_JPEG", api::PT_JPEG},
                                {"PT_JPEG2000", api::PT_JPEG2000},
                                {"PT_H264", api::PT_H264},
                                {"PT_CHUNK_ONLY", api::PT_CHUNK_ONLY},
                                {"PT_ZBK_H264", api::PT_ZBK_H264},
                                {"PT_ZBK_H265", api::PT_ZBK_H265}});
    BindEnum<api::FrameType>(m, "FrameType", doc::enums::kFrameType,
                             {{"FT_UNKNOWN", api::FT_UNKNOWN},
                              {"FT_H26X_I", api::FT_H26X_I},
                              {"FT_H26X_P", api::FT_H26X_P},
                              {"FT_JPEG", api::FT_JPEG},
                              {"FT_IMAGE", api::FT_IMAGE}});
    BindEnum<api::TriggerSource>(m, "TriggerSource", doc::enums::kTriggerSource,
                                 {{"TRIG_UNKNOWN", api::TRIG_UNKNOWN},
                                  {"TRIG_NONE", api::TRIG_NONE},
                                  {"TRIG_HW", api::TRIG_HW},
                                  {"TRIG_SW", api::TRIG_SW}});
    // Called at this point to keep PixelFormat between TriggerSource and DebayerMethod, the order
    // promised in the header.
    BindPixelFormat(m);
    BindEnum<api::DebayerMethod>(m, "DebayerMethod", doc::enums::kDebayerMethod,
                                 {{"OFF", api::OFF},
                                  {"HQ_LINEAR", api::HQ_LINEAR},
                                  {"NEAREST_NEIGHBOR", api::NEAREST_NEIGHBOR},
                                  {"EDGE_SENSE", api::EDGE_SENSE},
                                  {"BI_LINEAR", api::BI_LINEAR}});
    BindEnum<api::FileFormat>(
        m, "FileFormat", doc::enums::kFileFormat,
        {{"RAW", api::RAW}, {"BMP", api::BMP}, {"JPEG", api::JPEG}, {"TIFF", api::TIFF}});
    BindEnum<api::JpegScale>(m, "JpegScale", doc::enums::kJpegScale,
                             {{"Scale1_1", api::Scale1_1},
                              {"Scale1_2", api::Scale1_2},
                              {"Scale1_4", api::Scale1_4},
                              {"Scale1_8", api::Scale1_8}});
    BindEnum<api::ThermalColorMap>(m, "ThermalColorMap", doc::enums::kThermalColorMap,
                                   {{"Rainbow", api::Rainbow},
                                    {"DoubleRainbow", api::DoubleRainbow},
                                    {"GrayScale", api::GrayScale},
                                    {"IronBlack", api::IronBlack},
                                    {"Arctic", api::Arctic},
                                    {"Contrast", api::Contrast},
                                    {"BlackHot", api::BlackHot},
                                    {"WhiteHot", api::WhiteHot},
                                    {"Coldset", api::Coldset},
                                    {"Hottest", api::Hottest},
                                    {"BlueRed", api::BlueRed},
                                    {"GrayRed", api::GrayRed},
                                    {"GlowBow", api::GlowBow},
                                    {"Lava", api::Lava},
                                    {"Medical", api::Medical},
                                    {"Wheel2", api::Wheel2}});
}

}  // namespace zembrak_python
