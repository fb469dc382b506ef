/*
 * Checks the pixel format table and its lookup functions against a tab-separated reference file
 * and against expected values written out here. The reference tests load the file afresh and
 * compare it with the table by position, so both content and order are pinned. The remaining tests
 * call the lookups for depth, name, description and 3D membership, using listed codes as well as
 * codes absent from the table. No state is shared between tests, so they can run in any order.
 */
#include "ZembrakCameraAPI/PixelFormatUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"

namespace zembrak::CameraAPI {
namespace {

// One line of the reference file. The code is held unsigned, as the 32-bit pattern, so values with
// the top bit set compare without sign trouble.
struct ReferenceRow {
    std::string name;
    uint32_t code;
};

// The reference list of every enumerator and its standard code, in enumeration order.
std::vector<ReferenceRow> ReadReferenceCodes() {
    // The path is built by joining string literals, so ZBK_SOURCE_DIR must be defined as a literal
    // at compile time. If the file cannot be opened, the reads below fail at once and the list
    // comes back empty, which callers catch through their row count.
    std::ifstream file(ZBK_SOURCE_DIR "/../shared/reference/pfnc-codes.tsv");
    std::vector<ReferenceRow> rows;
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name, code;
        std::getline(fields, name, '\t');
        std::getline(fields, code, '\t');
        // Base 16 accepts the code with or without a 0x prefix. An empty or non-hexadecimal field,
        // including one from a blank line, makes stoul throw, which fails the calling test.
        rows.push_back({name, static_cast<uint32_t>(std::stoul(code, nullptr, 16))});
    }
    return rows;
}

// Turns an unsigned bit pattern into the signed enumeration value: 0x820C0001 becomes -2113142783.
// Going through int32_t keeps all 32 bits.
PixelFormat Code(uint32_t pattern) {
    return static_cast<PixelFormat>(static_cast<int32_t>(pattern));
}

TEST(PixelFormatReference, ListedCodesMatchTheReferenceInOrder) {
    const auto rows = ReadReferenceCodes();
    // ASSERT rather than EXPECT, because the loop below indexes the filtered rows by table
    // position and must not run on a short list.
    ASSERT_EQ(rows.size(), 259u) << "reference file missing or truncated";
    const auto entries = PixelFormatTable::Entries();
    ASSERT_EQ(entries.size(), 257u);

    // The listed codes are the 255 PFNC rows, then InvalidPixelFormat and YUV420_NV12, each enumerator
    // carrying the reference code under its own name.
    std::vector<ReferenceRow> listed;
    // These two rows have enumerators but no table entry; dropping them takes 259 rows to 257 and
    // keeps the rest aligned with the table.
    for (const auto& row : rows) {
        if (row.name != "YUV420_NV12_deprecated" && row.name != "THERMAL16") {
            listed.push_back(row);
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, listed[i].name) << "row " << i;
        EXPECT_EQ(static_cast<uint32_t>(entries[i].code), listed[i].code) << listed[i].name;
        // Goes back from code to name through the public lookup, so a search that fails on a
        // listed code is caught even when the table itself is right.
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(Code(listed[i].code)), listed[i].name.c_str());
    }
}

TEST(PixelFormatReference, PFNCCodesSortedAscendingKeepEnumerationOrder) {
    const auto rows = ReadReferenceCodes();
    ASSERT_EQ(rows.size(), 259u);
    const auto entries = PixelFormatTable::Entries();
    std::vector<uint32_t> codes;
    // Stops before the last two entries: InvalidPixelFormat is 0 and would break the ascending
    // order.
    for (std::size_t i = 0; i < 255; ++i) {
        codes.push_back(static_cast<uint32_t>(entries[i].code));
    }
    // is_sorted accepts equal neighbours, so the set size is needed to prove the codes distinct.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(std::set<uint32_t>(codes.begin(), codes.end()).size(), 255u) << "duplicate codes";
}

TEST(PixelFormatReference, OwnCodesAreNegativeConstants) {
    EXPECT_EQ(InvalidPixelFormat, 0);
    EXPECT_EQ(static_cast<uint32_t>(YUV420_NV12), 0x820C0001u);
    EXPECT_EQ(static_cast<uint32_t>(YUV420_NV12_deprecated), 0x800C0001u);
    // The same bits as 0x90100000; bits 16 to 23 hold 0x10, the 16 bits per pixel expected in the
    // depth test.
    EXPECT_EQ(THERMAL16, -1877999616);
    EXPECT_LT(YUV420_NV12, 0);
    EXPECT_LT(YUV420_NV12_deprecated, 0);
    static_assert(sizeof(PixelFormat) == 4);
}

TEST(PixelFormatUtilDepth, BitsAndBytesPerPixel) {
    struct Case {
        PixelFormat format;
        int bits;
        int bytes;
    };
    // Bits per pixel come from bits 16 to 23 of the code, and bytes are that number divided by 8,
    // rounded down. So 12 bits give 1 byte, 1 and 4 bits give 0, and the unlisted 0x12345678 still
    // yields 0x34 = 52 bits and 6 bytes.
    const Case cases[] = {
        {Mono8, 8, 1},
        {YUV420_NV12, 12, 1},
        {Mono12p, 12, 1},
        {THERMAL16, 16, 2},
        {InvalidPixelFormat, 0, 0},
        {Mono10p, 10, 1},
        {Mono1p, 1, 0},
        {Mono4p, 4, 0},
        {RGB8, 24, 3},
        {RGB16, 48, 6},
        {RGBa16, 64, 8},
        {Coord3D_ABC32f, 96, 12},
        {Code(0x12345678), 0x34, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PixelFormatUtil::GetBitsPerPixel(c.format), c.bits) << std::hex << c.format;
        EXPECT_EQ(PixelFormatUtil::GetBytesPerPixel(c.format), c.bytes) << std::hex << c.format;
    }
}

TEST(PixelFormatUtilText, SystemCodesAndUnknownCodes) {
    EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(InvalidPixelFormat), "InvalidPixelFormat");
    EXPECT_STREQ(PixelFormatUtil::GetPixelFormatDescription(InvalidPixelFormat),
                 "Invalid pixel format value");
    EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(YUV420_NV12), "YUV420_NV12");
    EXPECT_STREQ(PixelFormatUtil::GetPixelFormatDescription(YUV420_NV12), "YUV 4:2:0 12-bit planar NV12");
    // Having an enumerator is not enough to be named: the first two have one but no table entry.
    // The last two are arbitrary patterns, and all four must get the fallback texts.
    for (PixelFormat unlisted : {THERMAL16, YUV420_NV12_deprecated, Code(0x12345678), Code(0x010800FF)}) {
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(unlisted), "UnknownPixelFormat");
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatDescription(unlisted), "Unknown pixel format value");
        EXPECT_FALSE(PixelFormatUtil::Is3DFormat(unlisted));
    }
    EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(Mono8), "Mono8");
}

TEST(PixelFormatUtilText, DescriptionsFollowTheNamingRule) {
    struct Case {
        PixelFormat format;
        const char* description;
    };
    // In the rule-built rows, 10, 12 and 14 bits without a packing suffix read "unpacked", while 8
    // and 16 bits get no such word. Component order such as UYVY is dropped, a missing subsampling
    // reads 4:4:4, and the colour standard moves to the end: YCbCr709_422_10p gives "YCbCr 4:2:2
    // 10-bit packed BT.709". Descriptions are not unique, since Mono12p and Mono12Packed share
    // one.
    const Case cases[] = {
        // The five established exceptions.
        {BayerGR14, "Bayer Green-Red 14-bit"},
        {BayerRG14, "Bayer Red-Green 14-bit"},
        {BayerGB14, "Bayer Green-Blue 14-bit"},
        {BayerBG14, "Bayer Blue-Green 14-bit"},
        {SCF1WBWG16, "Sparse Color Filter #1 White-Blue-White-Green 16-bit unpacked"},
        // Built by the rule.
        {Mono12Packed, "Monochrome 12-bit packed"},
        {Mono12p, "Monochrome 12-bit packed"},
        {Mono10p, "Monochrome 10-bit packed"},
        {Mono10Packed, "Monochrome 10-bit packed"},
        {Mono8, "Monochrome 8-bit"},
        {Mono8s, "Monochrome 8-bit signed"},
        {Mono12, "Monochrome 12-bit unpacked"},
        {Mono14, "Monochrome 14-bit unpacked"},
        {Mono16, "Monochrome 16-bit"},
        {BayerGR8, "Bayer Green-Red 8-bit"},
        {BayerRG12p, "Bayer Red-Green 12-bit packed"},
        {SCF1WBWG8, "Sparse Color Filter #1 White-Blue-White-Green 8-bit"},
        {SCF1WGWB16, "Sparse Color Filter #1 White-Green-White-Blue 16-bit"},
        {R10, "Red 10-bit"},
        {G8, "Green 8-bit"},
        {B16, "Blue 16-bit"},
        {Confidence1, "Confidence 1-bit unpacked"},
        {Confidence1p, "Confidence 1-bit packed"},
        {Confidence32f, "Confidence 32-bit floating point"},
        {Coord3D_A32f, "3D coordinate A 32-bit floating point"},
        {Coord3D_AC16, "3D coordinate A-C 16-bit"},
        {Coord3D_ABC8_Planar, "3D coordinate A-B-C 8-bit planar"},
        {Coord3D_ABC32f_Planar, "3D coordinate A-B-C 32-bit floating point planar"},
        {RGB565p, "Red-Green-Blue 5/6/5-bit packed"},
        {BGR565p, "Blue-Green-Red 5/6/5-bit packed"},
        {RGB10V1Packed, "Red-Green-Blue 10-bit packed - variant 1"},
        {RGB12V1Packed, "Red-Green-Blue 12-bit packed - variant 1"},
        {RGB10p32, "Red-Green-Blue 10-bit packed into 32-bit"},
        {RGB8, "Red-Green-Blue 8-bit"},
        {BGRa8, "Blue-Green-Red-alpha 8-bit"},
        {RGBa10, "Red-Green-Blue-alpha 10-bit unpacked"},
        {RGB10_Planar, "Red-Green-Blue 10-bit unpacked planar"},
        {RGB8_Planar, "Red-Green-Blue 8-bit planar"},
        {BiColorRGBG8, "Bi-color Red/Green - Blue/Green 8-bit"},
        {BiColorBGRG10, "Bi-color Blue/Green - Red/Green 10-bit unpacked"},
        {YUV411_8_UYYVYY, "YUV 4:1:1 8-bit"},
        {YCbCr2020_411_8_CbYYCrYY, "YCbCr 4:1:1 8-bit BT.2020"},
        {YUV422_8_UYVY, "YUV 4:2:2 8-bit"},
        {YCbCr709_422_10p, "YCbCr 4:2:2 10-bit packed BT.709"},
        {YCbCr601_422_12_CbYCrY, "YCbCr 4:2:2 12-bit unpacked BT.601"},
        {YUV8_UYV, "YUV 4:4:4 8-bit"},
        {YCbCr8, "YCbCr 4:4:4 8-bit"},
        {YCbCr709_10p_CbYCr, "YCbCr 4:4:4 10-bit packed BT.709"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatDescription(c.format), c.description)
            << PixelFormatUtil::GetPixelFormatName(c.format);
    }
}

TEST(PixelFormatUtilText, ThreeDimensionalFormatsAreTheCoord3DFamily) {
    int count = 0;
    for (const auto& entry : PixelFormatTable::Entries()) {
        const bool coord3d = std::string(entry.name).starts_with("Coord3D_");
        EXPECT_EQ(PixelFormatUtil::Is3DFormat(entry.code), coord3d) << entry.name;
        count += PixelFormatUtil::Is3DFormat(entry.code) ? 1 : 0;
    }
    // Pins the family size, because the loop alone would also pass if the table held no such
    // formats.
    EXPECT_EQ(count, 35);
    EXPECT_TRUE(PixelFormatUtil::Is3DFormat(Coord3D_C16));
    EXPECT_TRUE(PixelFormatUtil::Is3DFormat(Coord3D_ABC32f_Planar));
    EXPECT_FALSE(PixelFormatUtil::Is3DFormat(Confidence8));
    EXPECT_FALSE(PixelFormatUtil::Is3DFormat(Mono8));
}

TEST(PixelFormatUtilText, EveryListedCodeHasAWellFormedDescription) {
    for (const auto& entry : PixelFormatTable::Entries()) {
        const std::string description = entry.description;
        // A double space would betray an empty part joined into the text.
        EXPECT_EQ(description.find("  "), std::string::npos) << entry.name;
        // The text for InvalidPixelFormat names no depth. Matching "-bit" without a digit also
        // covers forms such as "5/6/5-bit".
        if (entry.code != InvalidPixelFormat && entry.code != YUV420_NV12) {
            EXPECT_NE(description.find("-bit"), std::string::npos) << entry.name << ": " << description;
        }
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI
