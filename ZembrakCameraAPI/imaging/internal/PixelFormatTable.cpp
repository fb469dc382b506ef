/*
 * Builds the table of pixel-format names and descriptions and looks codes up in it. The codes and
 * names come from PixelFormat.def at compile time, less those Listed refuses. On first use Tables
 * gives each remaining code a description, either a fixed text or one that BuildDescription
 * derives by parsing the name, and keeps a second copy of the entries sorted by code. Entries
 * returns the list in definition order, while Find searches the sorted copy. Both hand out views
 * of one static object, so callers own nothing.
 */
#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrak::CameraAPI {

namespace {

struct NamedCode {
    PixelFormat code;
    const char* name;
};

// Stringifying the enumerator keeps each name tied to its value.
constexpr auto kAllCodes = std::to_array<NamedCode>({
#define ZBK_PIXEL_FORMAT(name, code, python_position) {name, #name},
#include "ZembrakCameraAPI/PixelFormat.def"
#undef ZBK_PIXEL_FORMAT
});

// The deprecated NV12 code and THERMAL16 have no name or description of their own.
constexpr bool Listed(PixelFormat code) {
    return code != YUV420_NV12_deprecated && code != THERMAL16;
}

// An array's size must be a constant, so the listed codes are counted first and then copied in a
// second pass, which keeps their order.
constexpr auto kNamedCodes = [] {
    constexpr auto kListed = static_cast<size_t>(
        std::count_if(kAllCodes.begin(), kAllCodes.end(), [](const NamedCode& c) { return Listed(c.code); }));
    std::array<NamedCode, kListed> listed{};
    std::copy_if(kAllCodes.begin(), kAllCodes.end(), listed.begin(),
                 [](const NamedCode& c) { return Listed(c.code); });
    return listed;
}();

struct DescriptionException {
    PixelFormat code;
    const char* description;
};

// Established descriptions that differ from what the naming rule gives.
constexpr std::array kDescriptionExceptions{
    DescriptionException{BayerGR14, "Bayer Green-Red 14-bit"},
    DescriptionException{BayerRG14, "Bayer Red-Green 14-bit"},
    DescriptionException{BayerGB14, "Bayer Green-Blue 14-bit"},
    DescriptionException{BayerBG14, "Bayer Blue-Green 14-bit"},
    DescriptionException{SCF1WBWG16, "Sparse Color Filter #1 White-Blue-White-Green 16-bit unpacked"},
};

// Bits 16 to 23 of a PFNC code hold the bits a pixel occupies, padding included: 0x01080001 gives
// 0x08, so 8.
int BitsPerPixel(PixelFormat code) {
    return static_cast<int>((static_cast<uint32_t>(code) >> 16) & 0xFF);
}

std::string ColourWord(char letter) {
    switch (letter) {
        case 'R':
            return "Red";
        case 'G':
            return "Green";
        case 'B':
            return "Blue";
        case 'W':
            return "White";
        default:
            return std::string(1, letter);
    }
}

// Letters joined by `separator`, each through `word` ("GR" -> "Green-Red", "AC" -> "A-C").
template <typename Word>
std::string JoinLetters(std::string_view letters, Word word) {
    std::string text;
    for (char letter : letters) {
        if (!text.empty()) {
            text += '-';
        }
        text += word(letter);
    }
    return text;
}

// Cuts `prefix` off the front of `text` only when it matches; a failed test leaves `text`
// untouched, which lets callers try one prefix after another.
bool Consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// The colour part of a name: its words, its samples per pixel (doubled, so 4:1:1 stays integral), the
// colour standard, and the rest of the name, which starts with the depth.
struct ColourPart {
    std::string words;
    int twice_samples = 2;
    std::string standard;
    std::string_view rest;
};

// Takes the colour prefix off the name and leaves the depth and suffix in `rest`. The order of the
// tests matters where one prefix begins another: RGBa and BGRa come before RGB and BGR, which
// would otherwise match and leave the "a" in front of the depth. A name with no known prefix comes
// back with empty words and the default of one sample.
ColourPart ParseColourPart(std::string_view name) {
    ColourPart part;
    std::string_view rest = name;
    if (Consume(rest, "Mono")) {
        part.words = "Monochrome";
    } else if (Consume(rest, "Bayer")) {
        part.words = "Bayer " + JoinLetters(rest.substr(0, 2), ColourWord);
        rest.remove_prefix(2);
    } else if (Consume(rest, "SCF1")) {
        part.words = "Sparse Color Filter #1 " + JoinLetters(rest.substr(0, 4), ColourWord);
        rest.remove_prefix(4);
    } else if (Consume(rest, "Confidence")) {
        part.words = "Confidence";
    } else if (Consume(rest, "Coord3D_")) {
        // The run of capitals names the axes and ends at the depth: "ABC32f" gives three letters,
        // "A-B-C", six doubled samples and a rest of "32f".
        std::size_t letters = 0;
        while (letters < rest.size() && std::isupper(static_cast<unsigned char>(rest[letters]))) {
            ++letters;
        }
        part.words =
            "3D coordinate " + JoinLetters(rest.substr(0, letters), [](char c) { return std::string(1, c); });
        part.twice_samples = 2 * static_cast<int>(letters);
        rest.remove_prefix(letters);
    } else if (Consume(rest, "BiColorRGBG")) {
        part.words = "Bi-color Red/Green - Blue/Green";
        part.twice_samples = 4;
    } else if (Consume(rest, "BiColorBGRG")) {
        part.words = "Bi-color Blue/Green - Red/Green";
        part.twice_samples = 4;
    } else if (Consume(rest, "RGBa")) {
        part.words = "Red-Green-Blue-alpha";
        part.twice_samples = 8;
    } else if (Consume(rest, "BGRa")) {
        part.words = "Blue-Green-Red-alpha";
        part.twice_samples = 8;
    } else if (Consume(rest, "RGB")) {
        part.words = "Red-Green-Blue";
        part.twice_samples = 6;
    } else if (Consume(rest, "BGR")) {
        part.words = "Blue-Green-Red";
        part.twice_samples = 6;
    } else if (Consume(rest, "YUV") || Consume(rest, "YCbCr")) {
        // Tested on the full name, because Consume has already cut the prefix from `rest`.
        part.words = name.starts_with("YUV") ? "YUV" : "YCbCr";
        // The standard stands before the sampling in the name but goes at the end of the
        // description, so it is kept apart until then.
        for (const auto& [digits, standard] :
             {std::pair{"601_", " BT.601"}, std::pair{"709_", " BT.709"}, std::pair{"2020_", " BT.2020"}}) {
            if (Consume(rest, digits)) {
                part.standard = standard;
            }
        }
        if (Consume(rest, "411_")) {
            // Four pixels share one pair of chroma samples, so 4 + 2 samples over 4 pixels make
            // 1.5 per pixel, or 3 doubled.
            part.words += " 4:1:1";
            part.twice_samples = 3;
        } else if (Consume(rest, "422_")) {
            part.words += " 4:2:2";
            part.twice_samples = 4;
        } else {
            part.words += " 4:4:4";
            part.twice_samples = 6;
        }
    } else if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'G' || rest[0] == 'B')) {
        // Single-colour names come last, since a first letter of R, G or B would also match the
        // RGB, BGR, Bayer and BiColor names.
        part.words = ColourWord(rest[0]);
        rest.remove_prefix(1);
    }
    part.rest = rest;
    return part;
}

}  // namespace

// Joins colour words, depth, packing, layout and colour standard in that order: "BayerRG12p"
// becomes "Bayer Red-Green 12-bit packed".
std::string PixelFormatTable::BuildDescription(std::string_view name, int bits_per_pixel) {
    ColourPart part = ParseColourPart(name);
    std::string_view rest = part.rest;
    std::string text = part.words + ' ';

    // Must come before the digit loop, which would read 565 as the depth.
    if (Consume(rest, "565p")) {
        text += "5/6/5-bit packed";
        return text;
    }
    int depth = 0;
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
        depth = depth * 10 + (rest[0] - '0');
        rest.remove_prefix(1);
    }
    text += std::to_string(depth) + "-bit";

    if (Consume(rest, "V1Packed")) {
        text += " packed - variant 1";
    } else if (Consume(rest, "Packed")) {
        // "p32" has to be tested before the plain "p", which would match it too.
        text += " packed";
    } else if (Consume(rest, "p32")) {
        text += " packed into 32-bit";
    } else if (Consume(rest, "p")) {
        text += " packed";
    } else if (Consume(rest, "f")) {
        text += " floating point";
    } else if (Consume(rest, "s")) {
        // With no packing suffix, the sizes decide. Both sides are doubled to match twice_samples:
        // Mono10 in 16 bits gives 32 > 20 and is unpacked, while 8-bit 4:1:1 in 12 bits gives 24 >
        // 24, false, and gets no word.
        text += " signed";
    } else if (2 * bits_per_pixel > depth * part.twice_samples) {
        text += " unpacked";
    }
    if (rest.ends_with("_Planar")) {
        text += " planar";
    }
    text += part.standard;
    return text;
}

namespace {

// The entries point into `descriptions`, so a copy of this object would still refer to the
// original's strings; GetTables hands out a reference only.
struct Tables {
    std::vector<std::string> descriptions;
    std::vector<PixelFormatTable::Entry> entries;
    std::vector<PixelFormatTable::Entry> by_code;

    Tables() {
        descriptions.reserve(kNamedCodes.size());
        for (const NamedCode& named : kNamedCodes) {
            descriptions.push_back(DescriptionOf(named));
        }
        // Runs only after all descriptions are in place, because growing the vector could move
        // short strings and leave their c_str() pointers dangling.
        for (std::size_t i = 0; i < kNamedCodes.size(); ++i) {
            entries.push_back({kNamedCodes[i].code, kNamedCodes[i].name, descriptions[i].c_str()});
        }
        by_code = entries;
        std::sort(by_code.begin(), by_code.end(),
                  [](const auto& a, const auto& b) { return a.code < b.code; });
    }

    // Fixed texts are tried before the naming rule, so an exception wins over what the parser
    // would produce.
    static std::string DescriptionOf(const NamedCode& named) {
        if (named.code == InvalidPixelFormat) {
            return "Invalid pixel format value";
        }
        if (named.code == YUV420_NV12) {
            return "YUV 4:2:0 12-bit planar NV12";
        }
        for (const DescriptionException& exception : kDescriptionExceptions) {
            if (exception.code == named.code) {
                return exception.description;
            }
        }
        return PixelFormatTable::BuildDescription(named.name, BitsPerPixel(named.code));
    }
};

// Built on the first call; C++ guarantees that threads arriving together wait for a single
// construction.
const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

std::span<const PixelFormatTable::Entry> PixelFormatTable::Entries() {
    return GetTables().entries;
}

const PixelFormatTable::Entry* PixelFormatTable::Find(PixelFormat code) {
    const auto& by_code = GetTables().by_code;
    // lower_bound stops at the first code not below the wanted one, which may be a different code
    // or the end, so both are checked.
    const auto it = std::lower_bound(by_code.begin(), by_code.end(), code,
                                     [](const Entry& e, PixelFormat c) { return e.code < c; });
    return it != by_code.end() && it->code == code ? &*it : nullptr;
}

}  // namespace zembrak::CameraAPI
