/*
 * Gives each listed pixel format a name and an English description, and finds entries by code.
 * Most descriptions are derived from the enumerator's spelling: ParseColourPart splits off the
 * colour words, then PixelFormatTable::BuildDescription adds depth, packing, layout and colour
 * standard. A few codes have fixed texts instead, chosen before that rule runs. The first call to
 * Entries or Find builds the tables in a function-local static; later calls read the same constant
 * data, held once in listing order and once sorted by code for binary search.
 */
#include "ZembrakCameraAPI/imaging/PixelFormatTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace zembrak::CameraAPI {

namespace {

// One row of the source list. The name is a string literal, so its pointer stays valid for the
// whole run and the table entries can share it without copying.
struct NamedCode {
    PixelFormat code;
    const char* name;
};

// Stringifying the enumerator keeps each name tied to its value: a misspelt or misnumbered entry would
// not compile or would fail the table tests against the reference codes.
#define ZBK_PIXEL_FORMAT(name) \
    NamedCode {                \
        name, #name            \
    }
// The order here is the order Entries() reports; it need not follow the codes, because Tables
// sorts its own copy for lookup. A name is also the input of the description rule, so a new entry
// must either fit the spellings ParseColourPart and BuildDescription understand or get a fixed
// text. Codes should stay distinct, since Find returns a single entry per code.
constexpr std::array kNamedCodes{ZBK_PIXEL_FORMAT(Mono1p),
                                 ZBK_PIXEL_FORMAT(Confidence1p),
                                 ZBK_PIXEL_FORMAT(Mono2p),
                                 ZBK_PIXEL_FORMAT(Mono4p),
                                 ZBK_PIXEL_FORMAT(BayerGR4p),
                                 ZBK_PIXEL_FORMAT(BayerRG4p),
                                 ZBK_PIXEL_FORMAT(BayerGB4p),
                                 ZBK_PIXEL_FORMAT(BayerBG4p),
                                 ZBK_PIXEL_FORMAT(Mono8),
                                 ZBK_PIXEL_FORMAT(Mono8s),
                                 ZBK_PIXEL_FORMAT(BayerGR8),
                                 ZBK_PIXEL_FORMAT(BayerRG8),
                                 ZBK_PIXEL_FORMAT(BayerGB8),
                                 ZBK_PIXEL_FORMAT(BayerBG8),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG8),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB8),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR8),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG8),
                                 ZBK_PIXEL_FORMAT(Coord3D_A8),
                                 ZBK_PIXEL_FORMAT(Coord3D_B8),
                                 ZBK_PIXEL_FORMAT(Coord3D_C8),
                                 ZBK_PIXEL_FORMAT(Confidence1),
                                 ZBK_PIXEL_FORMAT(Confidence8),
                                 ZBK_PIXEL_FORMAT(R8),
                                 ZBK_PIXEL_FORMAT(G8),
                                 ZBK_PIXEL_FORMAT(B8),
                                 ZBK_PIXEL_FORMAT(Mono10p),
                                 ZBK_PIXEL_FORMAT(BayerBG10p),
                                 ZBK_PIXEL_FORMAT(BayerGB10p),
                                 ZBK_PIXEL_FORMAT(BayerGR10p),
                                 ZBK_PIXEL_FORMAT(BayerRG10p),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG10p),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB10p),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR10p),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG10p),
                                 ZBK_PIXEL_FORMAT(R10),
                                 ZBK_PIXEL_FORMAT(G10),
                                 ZBK_PIXEL_FORMAT(B10),
                                 ZBK_PIXEL_FORMAT(Coord3D_A10p),
                                 ZBK_PIXEL_FORMAT(Coord3D_B10p),
                                 ZBK_PIXEL_FORMAT(Coord3D_C10p),
                                 ZBK_PIXEL_FORMAT(Mono10Packed),
                                 ZBK_PIXEL_FORMAT(Mono12Packed),
                                 ZBK_PIXEL_FORMAT(BayerGR10Packed),
                                 ZBK_PIXEL_FORMAT(BayerRG10Packed),
                                 ZBK_PIXEL_FORMAT(BayerGB10Packed),
                                 ZBK_PIXEL_FORMAT(BayerBG10Packed),
                                 ZBK_PIXEL_FORMAT(BayerGR12Packed),
                                 ZBK_PIXEL_FORMAT(BayerRG12Packed),
                                 ZBK_PIXEL_FORMAT(BayerGB12Packed),
                                 ZBK_PIXEL_FORMAT(BayerBG12Packed),
                                 ZBK_PIXEL_FORMAT(Mono12p),
                                 ZBK_PIXEL_FORMAT(BayerBG12p),
                                 ZBK_PIXEL_FORMAT(BayerGB12p),
                                 ZBK_PIXEL_FORMAT(BayerGR12p),
                                 ZBK_PIXEL_FORMAT(BayerRG12p),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG12p),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB12p),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR12p),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG12p),
                                 ZBK_PIXEL_FORMAT(R12),
                                 ZBK_PIXEL_FORMAT(G12),
                                 ZBK_PIXEL_FORMAT(B12),
                                 ZBK_PIXEL_FORMAT(Coord3D_A12p),
                                 ZBK_PIXEL_FORMAT(Coord3D_B12p),
                                 ZBK_PIXEL_FORMAT(Coord3D_C12p),
                                 ZBK_PIXEL_FORMAT(Mono14p),
                                 ZBK_PIXEL_FORMAT(BayerGR14p),
                                 ZBK_PIXEL_FORMAT(BayerRG14p),
                                 ZBK_PIXEL_FORMAT(BayerGB14p),
                                 ZBK_PIXEL_FORMAT(BayerBG14p),
                                 ZBK_PIXEL_FORMAT(Mono10),
                                 ZBK_PIXEL_FORMAT(Mono12),
                                 ZBK_PIXEL_FORMAT(Mono16),
                                 ZBK_PIXEL_FORMAT(BayerGR10),
                                 ZBK_PIXEL_FORMAT(BayerRG10),
                                 ZBK_PIXEL_FORMAT(BayerGB10),
                                 ZBK_PIXEL_FORMAT(BayerBG10),
                                 ZBK_PIXEL_FORMAT(BayerGR12),
                                 ZBK_PIXEL_FORMAT(BayerRG12),
                                 ZBK_PIXEL_FORMAT(BayerGB12),
                                 ZBK_PIXEL_FORMAT(BayerBG12),
                                 ZBK_PIXEL_FORMAT(Mono14),
                                 ZBK_PIXEL_FORMAT(BayerGR16),
                                 ZBK_PIXEL_FORMAT(BayerRG16),
                                 ZBK_PIXEL_FORMAT(BayerGB16),
                                 ZBK_PIXEL_FORMAT(BayerBG16),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG10),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG12),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG14),
                                 ZBK_PIXEL_FORMAT(SCF1WBWG16),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB10),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB12),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB14),
                                 ZBK_PIXEL_FORMAT(SCF1WGWB16),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR10),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR12),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR14),
                                 ZBK_PIXEL_FORMAT(SCF1WGWR16),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG10),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG12),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG14),
                                 ZBK_PIXEL_FORMAT(SCF1WRWG16),
                                 ZBK_PIXEL_FORMAT(Coord3D_A16),
                                 ZBK_PIXEL_FORMAT(Coord3D_B16),
                                 ZBK_PIXEL_FORMAT(Coord3D_C16),
                                 ZBK_PIXEL_FORMAT(Confidence16),
                                 ZBK_PIXEL_FORMAT(R16),
                                 ZBK_PIXEL_FORMAT(G16),
                                 ZBK_PIXEL_FORMAT(B16),
                                 ZBK_PIXEL_FORMAT(BayerGR14),
                                 ZBK_PIXEL_FORMAT(BayerRG14),
                                 ZBK_PIXEL_FORMAT(BayerGB14),
                                 ZBK_PIXEL_FORMAT(BayerBG14),
                                 ZBK_PIXEL_FORMAT(Coord3D_A32f),
                                 ZBK_PIXEL_FORMAT(Coord3D_B32f),
                                 ZBK_PIXEL_FORMAT(Coord3D_C32f),
                                 ZBK_PIXEL_FORMAT(Confidence32f),
                                 ZBK_PIXEL_FORMAT(YUV411_8_UYYVYY),
                                 ZBK_PIXEL_FORMAT(YCbCr411_8_CbYYCrYY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_411_8_CbYYCrYY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_411_8_CbYYCrYY),
                                 ZBK_PIXEL_FORMAT(YCbCr411_8),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_411_8_CbYYCrYY),
                                 ZBK_PIXEL_FORMAT(YUV422_8_UYVY),
                                 ZBK_PIXEL_FORMAT(YUV422_8),
                                 ZBK_PIXEL_FORMAT(RGB565p),
                                 ZBK_PIXEL_FORMAT(BGR565p),
                                 ZBK_PIXEL_FORMAT(YCbCr422_8),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_8),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_8),
                                 ZBK_PIXEL_FORMAT(YCbCr422_8_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_8_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_8_CbYCrY),
                                 ZBK_PIXEL_FORMAT(BiColorRGBG8),
                                 ZBK_PIXEL_FORMAT(BiColorBGRG8),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC8),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC8_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_8),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_8_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr422_10p),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_10p),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_10p),
                                 ZBK_PIXEL_FORMAT(YCbCr422_10p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_10p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_10p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(BiColorRGBG10p),
                                 ZBK_PIXEL_FORMAT(BiColorBGRG10p),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC10p),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC10p_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_10p),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_10p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(RGB8),
                                 ZBK_PIXEL_FORMAT(BGR8),
                                 ZBK_PIXEL_FORMAT(YUV8_UYV),
                                 ZBK_PIXEL_FORMAT(RGB8_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr8_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr601_8_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr709_8_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr8),
                                 ZBK_PIXEL_FORMAT(YCbCr422_12p),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_12p),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_12p),
                                 ZBK_PIXEL_FORMAT(YCbCr422_12p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_12p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_12p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(BiColorRGBG12p),
                                 ZBK_PIXEL_FORMAT(BiColorBGRG12p),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC8),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC8_Planar),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC12p),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC12p_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_8_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_12p),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_12p_CbYCrY),
                                 ZBK_PIXEL_FORMAT(BGR10p),
                                 ZBK_PIXEL_FORMAT(RGB10p),
                                 ZBK_PIXEL_FORMAT(YCbCr10p_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr601_10p_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr709_10p_CbYCr),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC10p),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC10p_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_10p_CbYCr),
                                 ZBK_PIXEL_FORMAT(RGBa8),
                                 ZBK_PIXEL_FORMAT(BGRa8),
                                 ZBK_PIXEL_FORMAT(RGB10V1Packed),
                                 ZBK_PIXEL_FORMAT(RGB10p32),
                                 ZBK_PIXEL_FORMAT(YCbCr422_10),
                                 ZBK_PIXEL_FORMAT(YCbCr422_12),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_10),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_12),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_10),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_12),
                                 ZBK_PIXEL_FORMAT(YCbCr422_10_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr422_12_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_10_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr601_422_12_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_10_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr709_422_12_CbYCrY),
                                 ZBK_PIXEL_FORMAT(BiColorRGBG10),
                                 ZBK_PIXEL_FORMAT(BiColorBGRG10),
                                 ZBK_PIXEL_FORMAT(BiColorRGBG12),
                                 ZBK_PIXEL_FORMAT(BiColorBGRG12),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC16),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC16_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_10),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_10_CbYCrY),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_12),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_422_12_CbYCrY),
                                 ZBK_PIXEL_FORMAT(RGB12V1Packed),
                                 ZBK_PIXEL_FORMAT(BGR12p),
                                 ZBK_PIXEL_FORMAT(RGB12p),
                                 ZBK_PIXEL_FORMAT(YCbCr12p_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr601_12p_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr709_12p_CbYCr),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC12p),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC12p_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_12p_CbYCr),
                                 ZBK_PIXEL_FORMAT(BGRa10p),
                                 ZBK_PIXEL_FORMAT(RGBa10p),
                                 ZBK_PIXEL_FORMAT(RGB10),
                                 ZBK_PIXEL_FORMAT(BGR10),
                                 ZBK_PIXEL_FORMAT(RGB12),
                                 ZBK_PIXEL_FORMAT(BGR12),
                                 ZBK_PIXEL_FORMAT(RGB10_Planar),
                                 ZBK_PIXEL_FORMAT(RGB12_Planar),
                                 ZBK_PIXEL_FORMAT(RGB16_Planar),
                                 ZBK_PIXEL_FORMAT(RGB16),
                                 ZBK_PIXEL_FORMAT(BGR14),
                                 ZBK_PIXEL_FORMAT(BGR16),
                                 ZBK_PIXEL_FORMAT(BGRa12p),
                                 ZBK_PIXEL_FORMAT(RGB14),
                                 ZBK_PIXEL_FORMAT(RGBa12p),
                                 ZBK_PIXEL_FORMAT(YCbCr10_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr12_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr601_10_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr601_12_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr709_10_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr709_12_CbYCr),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC16),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC16_Planar),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_10_CbYCr),
                                 ZBK_PIXEL_FORMAT(YCbCr2020_12_CbYCr),
                                 ZBK_PIXEL_FORMAT(BGRa10),
                                 ZBK_PIXEL_FORMAT(BGRa12),
                                 ZBK_PIXEL_FORMAT(BGRa14),
                                 ZBK_PIXEL_FORMAT(BGRa16),
                                 ZBK_PIXEL_FORMAT(RGBa10),
                                 ZBK_PIXEL_FORMAT(RGBa12),
                                 ZBK_PIXEL_FORMAT(RGBa14),
                                 ZBK_PIXEL_FORMAT(RGBa16),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC32f),
                                 ZBK_PIXEL_FORMAT(Coord3D_AC32f_Planar),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC32f),
                                 ZBK_PIXEL_FORMAT(Coord3D_ABC32f_Planar),
                                 ZBK_PIXEL_FORMAT(InvalidPixelFormat),
                                 ZBK_PIXEL_FORMAT(YUV420_NV12)};
#undef ZBK_PIXEL_FORMAT

// A fixed text for one code. Tables::DescriptionOf searches these before it falls back to the
// naming rule, so adding a row here overrides the derived text without touching the parser.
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

// Bits 16 to 23 of a code hold the bits one pixel occupies, padding included. For 0x01080001 the
// shift gives 0x0108 and the mask leaves 0x08, so 8 bits. The cast to an unsigned type keeps the
// shift free of sign extension.
int BitsPerPixel(PixelFormat code) {
    return static_cast<int>((static_cast<uint32_t>(code) >> 16) & 0xFF);
}

// Spells out one filter or colour letter. It serves the Bayer and SCF1 patterns through
// JoinLetters and the single-colour formats such as R8 directly.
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
            // A letter without a word stands for itself, so an unexpected pattern still yields
            // readable text instead of failing.
            return std::string(1, letter);
    }
}

// Letters joined by `separator`, each through `word` ("GR" -> "Green-Red", "AC" -> "A-C").
template <typename Word>
std::string JoinLetters(std::string_view letters, Word word) {
    std::string text;
    for (char letter : letters) {
        // The hyphen goes in front of each letter but the first, so there is no trailing one, and
        // an empty input gives an empty string. "WBWG" through ColourWord becomes
        // "White-Blue-White-Green".
        if (!text.empty()) {
            text += '-';
        }
        text += word(letter);
    }
    return text;
}

// Removes `prefix` from the front of `text` and reports whether it was there. On a mismatch `text`
// is left as it was, which lets callers chain alternatives in an if/else ladder, where the first
// match wins and advances the view.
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
    // The default of 2 means one sample per pixel. Monochrome, Bayer, SCF1, confidence and
    // single-colour formats keep it.
    int twice_samples = 2;
    // Carries its own leading space, for example " BT.709", and stays empty when the name states
    // no standard, so it can be appended without a check.
    std::string standard;
    // A view into the name that was parsed, not a copy: the characters behind that name must
    // outlive this struct.
    std::string_view rest;
};

// Matches the start of the name against the known colour families, one after the other. The order
// matters where one prefix begins another: "RGBa" and "BGRa" are tried before "RGB" and "BGR", and
// the single letters R, G and B come last. A name that matches nothing comes back with empty words
// and its full text in `rest`.
ColourPart ParseColourPart(std::string_view name) {
    ColourPart part;
    std::string_view rest = name;
    if (Consume(rest, "Mono")) {
        part.words = "Monochrome";
    } else if (Consume(rest, "Bayer")) {
        // The two letters after "Bayer" name the filter pattern: "GR" gives "Bayer Green-Red". At
        // least two characters must follow the prefix, because remove_prefix may not go past the
        // end of the view.
        part.words = "Bayer " + JoinLetters(rest.substr(0, 2), ColourWord);
        rest.remove_prefix(2);
    } else if (Consume(rest, "SCF1")) {
        // Same scheme with a four-letter pattern, so at least four characters must follow "SCF1".
        // For SCF1WGWR10p the words end in "White-Green-White-Red" and "10p" remains.
        part.words = "Sparse Color Filter #1 " + JoinLetters(rest.substr(0, 4), ColourWord);
        rest.remove_prefix(4);
    } else if (Consume(rest, "Confidence")) {
        part.words = "Confidence";
    } else if (Consume(rest, "Coord3D_")) {
        // The number of axis letters varies, so they are counted up to the first character that is
        // not upper case. "ABC10p" stops at the digit with 3 letters. The cast to unsigned char is
        // needed because std::isupper is undefined for negative char values.
        std::size_t letters = 0;
        while (letters < rest.size() && std::isupper(static_cast<unsigned char>(rest[letters]))) {
            ++letters;
        }
        // The axis letters are kept as they are instead of going through ColourWord, which would
        // turn the B axis into "Blue". PixelFormatUtil::Is3DFormat recognises these formats by the
        // leading "3D", so that wording must not change on its own.
        part.words =
            "3D coordinate " + JoinLetters(rest.substr(0, letters), [](char c) { return std::string(1, c); });
        // One sample per axis, doubled: "AC" gives 4 and "ABC" gives 6.
        part.twice_samples = 2 * static_cast<int>(letters);
        rest.remove_prefix(letters);
    } else if (Consume(rest, "BiColorRGBG")) {
        // The whole "BiColorRGBG" has been consumed as a prefix, so only the depth and packing
        // remain. The value 4 stands for two samples per pixel.
        part.words = "Bi-color Red/Green - Blue/Green";
        part.twice_samples = 4;
    } else if (Consume(rest, "BiColorBGRG")) {
        part.words = "Bi-color Blue/Green - Red/Green";
        part.twice_samples = 4;
    } else if (Consume(rest, "RGBa")) {
        // Testing this after "RGB" would leave "a8" of RGBa8 as the rest, and the depth loop would
        // find no digit and report 0 bits. Four samples per pixel give the doubled count 8.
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
        // The original name is tested here because the prefix has already been removed from `rest`
        // by whichever Consume call matched.
        part.words = name.starts_with("YUV") ? "YUV" : "YCbCr";
        // The standard comes before the subsampling in a name, as in YCbCr709_422_8, so it has to
        // be stripped first for the "411_" and "422_" tests to see their digits at the front. It
        // is stored apart from the words because the description puts it at the very end.
        for (const auto& [digits, standard] :
             {std::pair{"601_", " BT.601"}, std::pair{"709_", " BT.709"}, std::pair{"2020_", " BT.2020"}}) {
            if (Consume(rest, digits)) {
                part.standard = standard;
            }
        }
        // The underscore in the prefix separates a subsampling group from a depth, and leaves
        // `rest` starting at the depth digits.
        if (Consume(rest, "411_")) {
            part.words += " 4:1:1";
            // Four pixels share one pair of chroma samples, so 4 + 2 samples cover 4 pixels: 1.5
            // per pixel, or 3 when doubled.
            part.twice_samples = 3;
        } else if (Consume(rest, "422_")) {
            part.words += " 4:2:2";
            // Two pixels share one chroma pair: 4 samples over 2 pixels make 2 per pixel, doubled
            // to 4.
            part.twice_samples = 4;
        } else {
            // A name without a subsampling group, such as YCbCr8_CbYCr or YUV8_UYV, counts as full
            // sampling with three samples per pixel.
            part.words += " 4:4:4";
            part.twice_samples = 6;
        }
    } else if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'G' || rest[0] == 'B')) {
        // Reached by R8, G10, B12 and the like. Bayer, BiColor, RGB and BGR names also begin with
        // one of these letters, so this test has to stay behind theirs.
        part.words = ColourWord(rest[0]);
        rest.remove_prefix(1);
    }
    part.rest = rest;
    return part;
}

}  // namespace

// Builds the text in a fixed order: colour words, depth, packing, planar layout, colour standard.
// YCbCr709_422_10p_CbYCrY becomes "YCbCr 4:2:2 10-bit packed BT.709"; the component order at the
// end of the name has no effect on the text. `bits_per_pixel` matters only for names without a
// packing or type suffix, where it decides whether "unpacked" is added.
std::string PixelFormatTable::BuildDescription(std::string_view name, int bits_per_pixel) {
    ColourPart part = ParseColourPart(name);
    std::string_view rest = part.rest;
    std::string text = part.words + ' ';

    // Must precede the digit loop, which would read 565 as a single depth. The function returns at
    // once because the three channel widths replace the usual depth and packing words.
    if (Consume(rest, "565p")) {
        text += "5/6/5-bit packed";
        return text;
    }
    // Reads the decimal depth digit by digit: for "12p" it goes 0, 1, 12 and leaves "p". With no
    // digit in front the depth stays 0 and the text says "0-bit".
    int depth = 0;
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) {
        depth = depth * 10 + (rest[0] - '0');
        rest.remove_prefix(1);
    }
    text += std::to_string(depth) + "-bit";

    // The suffixes are tried from the more specific to the less specific. "p32" has to come before
    // "p", or RGB10p32 would be described as merely packed. The match is case-sensitive, so
    // "Packed" and "p" do not collide.
    if (Consume(rest, "V1Packed")) {
        text += " packed - variant 1";
    } else if (Consume(rest, "Packed")) {
        text += " packed";
    } else if (Consume(rest, "p32")) {
        text += " packed into 32-bit";
    } else if (Consume(rest, "p")) {
        text += " packed";
    } else if (Consume(rest, "f")) {
        text += " floating point";
    } else if (Consume(rest, "s")) {
        text += " signed";
    } else if (2 * bits_per_pixel > depth * part.twice_samples) {
        // Without a suffix, the bits a pixel occupies are compared with the bits its samples need.
        // Both sides are doubled to match twice_samples. Mono10 stored in 16 bits gives 32 > 20,
        // so it is unpacked; RGB8 in 24 bits gives 48 > 48, which is false, so nothing is added.
        // For 4:1:1 at 8 bits in 12 bits per pixel both sides are 24.
        text += " unpacked";
    }
    // Tested at the end of the remaining text and outside the ladder above, so it combines with
    // any packing: Coord3D_AC10p_Planar gets both "packed" and "planar".
    if (rest.ends_with("_Planar")) {
        text += " planar";
    }
    text += part.standard;
    return text;
}

namespace {

// Owns the description strings and the two entry lists that point into them. Entries hold raw
// pointers into `descriptions`, so that vector must not change after construction, and a copy of
// this struct would still point into the original's strings.
struct Tables {
    // In the same order as kNamedCodes, so index i refers to the same format in both.
    std::vector<std::string> descriptions;
    std::vector<PixelFormatTable::Entry> entries;
    // The same entries ordered by ascending code, as the binary search in Find requires.
    std::vector<PixelFormatTable::Entry> by_code;

    Tables() {
        descriptions.reserve(kNamedCodes.size());
        // All strings are finished before the next loop takes their c_str() pointers. Taking
        // pointers while the vector could still grow would risk leaving them dangling, since
        // moving a short string can move its characters.
        for (const NamedCode& named : kNamedCodes) {
            descriptions.push_back(DescriptionOf(named));
        }
        for (std::size_t i = 0; i < kNamedCodes.size(); ++i) {
            entries.push_back({kNamedCodes[i].code, kNamedCodes[i].name, descriptions[i].c_str()});
        }
        // Copying the entries copies pointers only, so both lists share the same names and
        // descriptions. Sorting the copy leaves the listing order of `entries` intact.
        by_code = entries;
        std::sort(by_code.begin(), by_code.end(),
                  [](const auto& a, const auto& b) { return a.code < b.code; });
    }

    // Picks the text for one format: the two special codes first, then the exception list, and the
    // naming rule last.
    static std::string DescriptionOf(const NamedCode& named) {
        if (named.code == InvalidPixelFormat) {
            return "Invalid pixel format value";
        }
        // The naming rule cannot read this name: it knows no "420_" group, so it would call the
        // format 4:4:4 and take 420 for the depth.
        if (named.code == YUV420_NV12) {
            return "YUV 4:2:0 12-bit planar NV12";
        }
        // A linear search is enough here, since the list is short and this runs once per format
        // while the tables are built.
        for (const DescriptionException& exception : kDescriptionExceptions) {
            if (exception.code == named.code) {
                return exception.description;
            }
        }
        return PixelFormatTable::BuildDescription(named.name, BitsPerPixel(named.code));
    }
};

// The local static is built on first use, and the language guarantees that concurrent first
// callers wait for one construction. Afterwards the tables are constant, so reads need no lock,
// and the pointers handed out stay valid until static objects are destroyed at exit.
const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

// Returns a view of the shared table, not a copy, in the order of kNamedCodes.
std::span<const PixelFormatTable::Entry> PixelFormatTable::Entries() {
    return GetTables().entries;
}

// Binary search over the entries sorted by code; returns nullptr for a code that is not listed.
// The comparison must order codes the same way as the sort in Tables. The returned pointer refers
// to the shared table, so the caller must not free it.
const PixelFormatTable::Entry* PixelFormatTable::Find(PixelFormat code) {
    const auto& by_code = GetTables().by_code;
    const auto it = std::lower_bound(by_code.begin(), by_code.end(), code,
                                     [](const Entry& e, PixelFormat c) { return e.code < c; });
    // lower_bound stops at the first code that is not smaller, which for an unlisted code is its
    // next larger neighbour or the end. Hence both checks, with the end test first so that the end
    // iterator is not dereferenced.
    return it != by_code.end() && it->code == code ? &*it : nullptr;
}

}  // namespace zembrak::CameraAPI
