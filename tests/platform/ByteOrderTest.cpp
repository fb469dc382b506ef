/*
 * Checks loads, stores and appends of 16, 32 and 64-bit integers in both byte orders, some at
 * compile time and some at run time. The static assertions read a fixed byte array, so a wrong
 * load stops the build. The run-time tests compare whole vectors with bytes written out by hand,
 * which also shows stray writes, and then read stored values back at shifting offsets.
 */
#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace zembrak::platform;

namespace {

// The same eight bytes read in each order and width: the most significant byte first, or last.
constexpr std::array<uint8_t, 8> kBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

static_assert(LoadBE16(kBytes) == 0x0123);
static_assert(LoadBE32(kBytes) == 0x01234567u);
static_assert(LoadBE64(kBytes) == 0x0123456789ABCDEFull);
static_assert(LoadLE16(kBytes) == 0x2301);
static_assert(LoadLE32(kBytes) == 0x67452301u);
static_assert(LoadLE64(kBytes) == 0xEFCDAB8967452301ull);
// The offset counts bytes, not integers: 6 is the last place where two of the eight bytes fit, and
// it reads CD EF.
static_assert(LoadBE16(kBytes, 6) == 0xCDEF);
static_assert(LoadLE32(kBytes, 4) == 0xEFCDAB89u);
// The pointer form starts at the address given, here one byte in, so it reads 23 45 67 89.
static_assert(LoadBE32(kBytes.data() + 1) == 0x23456789u);

// Stores are constant expressions too (a packet template built at compile time).
constexpr std::array<uint8_t, 6> Stored() {
    std::array<uint8_t, 6> out{};
    StoreBE16(out, 0, 0x4243);
    StoreLE32(out, 2, 0x44454647u);
    return out;
}
// 0x4243 goes high byte first into bytes 0 and 1, then 0x44454647 low byte first into bytes 2 to
// 5.
static_assert(Stored() == std::array<uint8_t, 6>{0x42, 0x43, 0x47, 0x46, 0x45, 0x44});

TEST(ByteOrderTest, StoresWriteEachOrderAndWidthAtItsOffset) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; their auto
        // parameter becomes the vector.
        void (*store)(std::vector<uint8_t>&);
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"BE16", [](auto& b) { StoreBE16(b, 1, 0xA1B2); }, {0, 0xA1, 0xB2, 0, 0, 0, 0, 0, 0, 0}},
        {"BE32", [](auto& b) { StoreBE32(b, 1, 0xA1B2C3D4u); }, {0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0}},
        {"BE64",
         [](auto& b) { StoreBE64(b, 1, 0xA1B2C3D4E5F60718ull); },
         {0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0}},
        {"LE16", [](auto& b) { StoreLE16(b, 1, 0xA1B2); }, {0, 0xB2, 0xA1, 0, 0, 0, 0, 0, 0, 0}},
        {"LE32", [](auto& b) { StoreLE32(b, 1, 0xA1B2C3D4u); }, {0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0}},
        {"LE64",
         [](auto& b) { StoreLE64(b, 1, 0xA1B2C3D4E5F60718ull); },
         {0, 0x18, 0x07, 0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0}},
        {"BE32 by pointer",
         [](auto& b) { StoreBE32(b.data() + 6, 0x01020304u); },
         {0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        {"LE16 by pointer", [](auto& b) { StoreLE16(b.data(), 0x0102); }, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Ten bytes leave one zero on either side of an eight-byte store at offset 1, so a store
        // that is too wide or misplaced shows.
        std::vector<uint8_t> bytes(10, 0);
        c.store(bytes);
        EXPECT_EQ(bytes, c.expected) << c.name << ": bytes outside the integer stay untouched";
    }
}

TEST(ByteOrderTest, LoadsGiveBackWhatStoresWroteAtEveryOffset) {
    // The top bit of every byte set somewhere: a load that sign-extends a byte would spill into the others.
    const uint64_t value = 0x80FF7F0180FE02F0ull;
    // Offset 8 is the last at which eight bytes fit in sixteen. The loop passes through every
    // alignment modulo 8.
    for (std::size_t offset = 0; offset <= 8; ++offset) {
        std::vector<uint8_t> bytes(16, 0xAA);
        StoreBE64(bytes, offset, value);
        EXPECT_EQ(LoadBE64(bytes, offset), value) << offset;
        // A narrower big-endian load at the same offset gets the top of the value: 0x80FF7F01
        // here, 0x80FF for 16 bits.
        EXPECT_EQ(LoadBE32(bytes, offset), value >> 32) << offset;
        EXPECT_EQ(LoadBE16(bytes.data() + offset), value >> 48) << offset;
        StoreLE64(bytes, offset, value);
        EXPECT_EQ(LoadLE64(bytes.data() + offset), value) << offset;
        // In little-endian order the low end comes first, so the narrower loads give 0x80FE02F0
        // and 0x02F0.
        EXPECT_EQ(LoadLE32(bytes, offset), static_cast<uint32_t>(value)) << offset;
        EXPECT_EQ(LoadLE16(bytes, offset), static_cast<uint16_t>(value)) << offset;
    }
}

TEST(ByteOrderTest, AppendsAddTheIntegerAfterWhatIsThere) {
    // The leading 0xEE shows that an append keeps earlier content. No byte value repeats, so a
    // swapped or lost byte changes the comparison.
    std::vector<uint8_t> out{0xEE};
    AppendBE16(out, 0x0102);
    AppendLE16(out, 0x0304);
    AppendBE32(out, 0x05060708u);
    AppendLE32(out, 0x090A0B0Cu);
    AppendBE64(out, 0x1112131415161718ull);
    AppendLE64(out, 0x2122232425262728ull);
    const std::vector<uint8_t> expected{0xEE, 0x01, 0x02, 0x04, 0x03, 0x05, 0x06, 0x07, 0x08, 0x0C,
                                        0x0B, 0x0A, 0x09, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                        0x18, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21};
    EXPECT_EQ(out, expected);
}

}  // namespace
