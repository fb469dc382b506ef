/*
 * Checks the byte-level helpers that prepare H.264 and H.265 access units, without opening a
 * decoder. Small hand-made NAL units are joined, passed to a helper, and the result is compared
 * with expected bytes, types or offsets. The same constants serve as input and as expected output,
 * so changing one can shift the ids, types and positions that several tests rely on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

using namespace zembrak::CameraAPI::H264AccessUnit;

namespace {

using Bytes = std::vector<uint8_t>;

// Adds nothing between the parts, so a test must spell out each start code or length prefix
// itself.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const Bytes kStart = {0, 0, 0, 1};
// Carries its own start code, unlike the parameter sets and slices below, which begin at the NAL
// header.
const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kH265Aud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
// SPS id 0 (profile 66, level 30), PPS id 0 and 1, an IDR and a P slice; contents after the ids are filler.
const Bytes kSPS0 = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A};
const Bytes kPPS0 = {0x68, 0xCE, 0x38, 0x80};
const Bytes kPPS1 = {0x68, 0x4B, 0x88};  // ue "010" = 1
// The first bit after the header is 1 here and in kSlice, which reads as first_mb_in_slice 0, the
// start of a picture.
const Bytes kIDR = {0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x04};

Bytes Normalised(Codec codec, const Bytes& in) {
    Bytes out = {0xEE};  // stale contents must be replaced
    Normalise(codec, in, out);
    return out;
}

TEST(H264AccessUnit, NormalisesEveryInputForm) {
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    };
    // In the second case the first four bytes, 00 06 67 42, read as a length of 419650, far past
    // the 15-byte input, so the two-byte lengths 6 and 5 apply and end exactly at the last byte.
    // In the third, 00 00 01 04 is 260 = 1 + 259 and the units fit. In the fourth, 00 00 01 05
    // would mean 261 with only five bytes left, so it is a three-byte start code followed by
    // header 05.
    const Case cases[] = {
        {"4-byte length prefixes", Cat({{0, 0, 0, 6}, kSPS0, {0, 0, 0, 4}, kPPS0, {0, 0, 0, 5}, kIDR}),
         Cat({kAud, kStart, kSPS0, kStart, kPPS0, kStart, kIDR})},
        {"2-byte length prefixes once 4-byte ones fail", Cat({{0, 6}, kSPS0, {0, 5}, kIDR}),
         Cat({kAud, kStart, kSPS0, kStart, kIDR})},
        {"a 4-byte length of 256 to 511 is still a length when the units fit exactly",
         Cat({{0, 0, 1, 0x04}, {0x41}, Bytes(259, 0x5A), {0, 0, 0, 5}, kIDR}),
         Cat({kAud, kStart, {0x41}, Bytes(259, 0x5A), kStart, kIDR})},
        {"a length beginning 00 00 01 that does not fit is a start code", Cat({{0, 0, 1, 5}, kIDR}),
         Cat({kAud, {0, 0, 1, 5}, kIDR})},
        {"Annex-B with a delimiter stays as it is", Cat({kAud, kStart, kSlice}), Cat({kAud, kStart, kSlice})},
        {"Annex-B starting with an SPS gets a delimiter", Cat({kStart, kSPS0, {0, 0, 1}, kIDR}),
         Cat({kAud, kStart, kSPS0, {0, 0, 1}, kIDR})},
        {"a bare IDR slice", kIDR, Cat({kAud, kStart, kIDR})},
        {"a length running past the end is a bare unit", Cat({{0, 0, 0, 9}, kIDR}),
         Cat({kAud, kStart, {0, 0, 0, 9}, kIDR})},
        {"an impossible length is a bare unit", {0x80, 0, 0, 0, 0}, Cat({kAud, kStart, {0x80, 0, 0, 0, 0}})},
        {"bytes left over after the last unit fail both parses", Cat({{0, 0, 0, 5}, kIDR, {0x07}}),
         Cat({kAud, kStart, {0, 0, 0, 5}, kIDR, {0x07}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Normalised(Codec::H264, c.input), c.expected) << c.name;
    }
}

TEST(H264AccessUnit, H265UsesItsOwnHeadersAndDelimiter) {
    const Bytes vps = {0x40, 0x01, 0x0C};
    // The H.265 type sits above the lowest bit of the first byte: 0x26 >> 1 = 19, an IDR.
    const Bytes idr = {0x26, 0x01, 0xAF, 0x10};
    EXPECT_EQ(Normalised(Codec::H265, Cat({kStart, vps})), Cat({kH265Aud, kStart, vps}));
    EXPECT_EQ(Normalised(Codec::H265, Cat({kH265Aud, kStart, idr})), Cat({kH265Aud, kStart, idr}));
    EXPECT_EQ(Normalised(Codec::H265, idr), Cat({kH265Aud, kStart, idr}));
    // Length-prefixed H.265 starts with zero bytes, which as a NAL header would have no temporal id.
    EXPECT_EQ(Normalised(Codec::H265, Cat({{0, 0, 0, 3}, vps, {0, 0, 0, 4}, idr})),
              Cat({kH265Aud, kStart, vps, kStart, idr}));
    // As a two-byte length 0x8000 is 32768, far past the end, so the input is kept whole as a bare
    // unit.
    EXPECT_EQ(Normalised(Codec::H265, Cat({{0x80, 0x00}})), Cat({kH265Aud, kStart, {0x80, 0x00}}));
}

TEST(H264AccessUnit, ListsUnitsBetweenStartCodes) {
    // The two stray bytes put the first start code at 2 and the SPS at 6 to 11; its end, 12, is
    // exclusive and is where the next start code begins.
    const Bytes b = Cat({{0xAA, 0xBB}, kStart, kSPS0, {0, 0, 1}, kPPS0, kStart, kStart, kIDR});
    const std::vector<NALUnit> units = ListNALUnits(Codec::H264, b);
    ASSERT_EQ(units.size(), 3u);  // the empty unit between two start codes is dropped
    EXPECT_EQ(units[0].startCodePos, 2u);
    EXPECT_EQ(units[0].startCodeLength, 4u);
    EXPECT_EQ(units[0].begin, 6u);
    EXPECT_EQ(units[0].end, 6u + kSPS0.size());
    EXPECT_EQ(units[0].type, 7);
    EXPECT_EQ(units[1].startCodeLength, 3u);
    EXPECT_EQ(units[1].type, 8);
    EXPECT_EQ(units[2].type, 5);
    EXPECT_EQ(units[2].end, b.size());

    const std::vector<NALUnit> bare = ListNALUnits(Codec::H264, kIDR);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].startCodeLength, 0u);
    EXPECT_EQ(bare[0].end, kIDR.size());
    EXPECT_EQ(bare[0].type, 5);
    // Two zeros are too short for a start code and count as one bare unit, while a start code with
    // nothing after it gives none.
    EXPECT_EQ(ListNALUnits(Codec::H264, Bytes{0, 0}).size(), 1u);
    EXPECT_TRUE(ListNALUnits(Codec::H264, Bytes{}).empty());
    EXPECT_TRUE(ListNALUnits(Codec::H264, Bytes{0, 0, 1}).empty());
}

TEST(H264AccessUnit, CachesParameterSetsById) {
    ParameterSetCache cache;
    // SPS id 5 written behind an emulation-prevention byte: 67 00 00 03 01 -> profile 0, level 1, ue 00110.
    const Bytes spsEscaped = {0x67, 0x00, 0x00, 0x03, 0x01, 0x34};
    const Bytes sps32 = {0x67, 0x42, 0x00, 0x1E, 0x04, 0x20};  // ue 00000100001 = 32
    // Eight zero bits announce a nine-bit number, and the value is that number minus one: 256 - 1
    // = 255 here, the highest PPS id, and 257 - 1 = 256 in the next unit, one too many.
    const Bytes pps255 = {0x68, 0x00, 0x80, 0x00};             // ue 0000000100000000 = 255
    const Bytes pps256 = {0x68, 0x00, 0x80, 0x80};             // ue 0000000100000001 = 256
    // The data ends before any 1 bit, so no id can be read.
    const Bytes ppsTruncated = {0x68, 0x00};
    const Bytes au = Cat({kAud, kStart, kSPS0, kStart, spsEscaped, kStart, sps32, kStart, kPPS0, kStart,
                          pps255, kStart, pps256, kStart, ppsTruncated, kStart, kIDR});
    // Warnings come in stream order, and for BadId the value is the NAL type: 7 for sps32, then 8
    // for pps256 and for ppsTruncated. The valid units around them are still cached.
    const std::vector<CacheWarning> warnings = CacheParameterSets(au, cache);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].kind, CacheWarning::BadId);
    EXPECT_EQ(warnings[0].value, 7u);
    EXPECT_EQ(warnings[1].value, 8u);
    EXPECT_EQ(warnings[2].value, 8u);
    ASSERT_EQ(cache.sps.size(), 2u);
    EXPECT_EQ(cache.sps.at(0), Cat({kStart, kSPS0}));
    // The id is read with the emulation-prevention byte removed, but the entry keeps the original
    // bytes and a start code, ready to be put into a stream.
    EXPECT_EQ(cache.sps.at(5), Cat({kStart, spsEscaped}));
    ASSERT_EQ(cache.pps.size(), 2u);
    EXPECT_EQ(cache.pps.at(255), Cat({kStart, pps255}));

    // A newer unit replaces the entry of its id.
    const Bytes sps0b = {0x67, 0x4D, 0x00, 0x28, 0xAB};
    CacheParameterSets(Cat({kStart, sps0b}), cache);
    EXPECT_EQ(cache.sps.at(0), Cat({kStart, sps0b}));

    // The id bits still read as 0, so only the size, one byte over 65536, can cause the warning.
    // The reported value leaves out the start code.
    Bytes huge = {0x67, 0x42, 0x00, 0x1E, 0xF4};
    huge.resize(65537, 0x55);
    const std::vector<CacheWarning> big = CacheParameterSets(Cat({kStart, huge}), cache);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].kind, CacheWarning::Oversized);
    EXPECT_EQ(big[0].value, 65537u);
}

TEST(H264AccessUnit, RetryUnitPutsEveryCachedParameterSetInFront) {
    ParameterSetCache cache;
    std::vector<uint8_t> retry = {1, 2, 3};
    // With no parameter sets in the cache or in the unit there is nothing to retry with, and the
    // output must stay untouched.
    EXPECT_FALSE(BuildRetryUnit(Cat({kAud, kStart, kSlice}), cache, retry));
    EXPECT_EQ(retry, (Bytes{1, 2, 3}));

    CacheParameterSets(Cat({kStart, kSPS0, kStart, kPPS0, kStart, kPPS1}), cache);
    const Bytes au = Cat({kAud, kStart, kSPS0, kStart, kSlice});
    ASSERT_TRUE(BuildRetryUnit(au, cache, retry));
    // The delimiter has to stay first, so the cached sets go right behind it. SPS 0 appears twice:
    // the unit's own copy comes later and therefore takes effect over the cached one.
    EXPECT_EQ(retry, Cat({kAud, kStart, kSPS0, kStart, kPPS0, kStart, kPPS1, kStart, kSPS0, kStart, kSlice}));

    // Without a delimiter at offset 0 the whole unit follows the parameter sets.
    ASSERT_TRUE(BuildRetryUnit(Cat({kStart, kSlice}), cache, retry));
    EXPECT_EQ(retry, Cat({kStart, kSPS0, kStart, kPPS0, kStart, kPPS1, kStart, kSlice}));

    // The unit's own parameter sets are enough even when none could be cached.
    ParameterSetCache empty;
    ASSERT_TRUE(BuildRetryUnit(Cat({kStart, kSPS0, kStart, kPPS0, kStart, kIDR}), empty, retry));
}

TEST(H264AccessUnit, FindsTheFirstPictureUnit) {
    EXPECT_EQ(FirstVCLType(Cat({kAud, kStart, kSPS0, kStart, kIDR, kStart, kSlice})), 5);
    EXPECT_EQ(FirstVCLType(Cat({kAud, kStart, kSlice})), 1);
    EXPECT_EQ(FirstVCLType(Cat({kAud, kStart, kSPS0})), -1);
    const Bytes cra = {0x2A, 0x01, 0xAF};
    const Bytes broken = {0x2A, 0x00, 0xAF};  // temporal id + 1 of zero
    EXPECT_EQ(FirstH265VCLType(Cat({kH265Aud, kStart, broken, kStart, cra})), 21);
    // 0x40 >> 1 = 32 is a VPS, just above the slice types 0 to 31, so no picture is found.
    EXPECT_EQ(FirstH265VCLType(Cat({kH265Aud, kStart, {0x40, 0x01}})), -1);
}

TEST(H264AccessUnit, SplitsAStreamIntoAccessUnits) {
    const Bytes idrFirst = {0x65, 0x88, 0x10};   // first_mb_in_slice 0
    const Bytes idrSecond = {0x65, 0x41, 0x10};  // first_mb_in_slice 1: same picture
    const Bytes pFirst = {0x41, 0x9A, 0x10};
    const Bytes stream = Cat({{0xFF},
                              kStart,
                              kSPS0,
                              kStart,
                              kPPS0,
                              kStart,
                              idrFirst,
                              kStart,
                              idrSecond,
                              kStart,
                              pFirst,
                              kAud,
                              kStart,
                              pFirst,
                              kStart,
                              kSPS0,
                              kStart,
                              idrFirst});
    const auto units = SplitStream(Codec::H264, stream);
    // The stray 0xFF is dropped. Once a unit holds a slice, the next one is opened by a slice with
    // first_mb_in_slice 0, a delimiter or an SPS; idrSecond starts at macroblock 1 and stays with
    // idrFirst.
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()),
              Cat({kStart, kSPS0, kStart, kPPS0, kStart, idrFirst, kStart, idrSecond}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), Cat({kStart, pFirst}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), Cat({kAud, kStart, pFirst}));
    EXPECT_EQ(Bytes(units[3].begin(), units[3].end()), Cat({kStart, kSPS0, kStart, idrFirst}));
    // Unlike ListNALUnits, which takes data without a start code as one bare unit, splitting
    // returns nothing for it.
    EXPECT_TRUE(SplitStream(Codec::H264, Bytes{1, 2, 3}).empty());
}

}  // namespace
