/*
 * Drives WhiteBalance::OnePush against a simulated camera and checks its return code, its printed
 * text and the two gain registers. Each test starts with a freshly connected camera and both gains
 * at 1.0, builds small images from a repeated 2x2 tile, and calls Push, which captures stdout
 * around OnePush. Results are read straight from the simulator's memory, not through the camera.
 * That state is reached through SimState() and guarded by its lock, and ConnectWith clears it
 * before installing a description.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/internal/WhiteBalance.h"
#include "platform/ByteOrder.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/TestZip.h"

namespace zembrak::CameraAPI {
namespace {

using GenTL::sim::CameraSimState;
using GenTL::sim::SimState;
using ImageProc::WhiteBalance;

static_assert(std::is_copy_constructible_v<WhiteBalance> && std::is_copy_assignable_v<WhiteBalance>);

// The gains live in float registers as a GigE Vision camera keeps them: big-endian 32-bit floats, with
// the range on each Float feature.
constexpr uint32_t kRedRegister = 0x300;
// Both addresses must match the Address elements in kDescription: the tests reach the registers
// directly, while OnePush goes through the named features.
constexpr uint32_t kBlueRegister = 0x304;
constexpr double kMax = 4.0;

// Each gain is a Float feature that carries the range and forwards through pValue to a FloatReg
// with the raw four bytes. MissingOrMistypedFeaturesThrow edits this text by exact search, so
// renaming or reformatting the WhiteBalanceB elements, line breaks included, breaks that test.
const char* const kDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="SimColourCam" VendorName="Zembrak">
<Category Name="Root"><pFeature>ImageFormatControl</pFeature></Category>
<Category Name="ImageFormatControl"><pFeature>WhiteBalanceR</pFeature><pFeature>WhiteBalanceB</pFeature></Category>
<Float Name="WhiteBalanceR"><pValue>WhiteBalanceRReg</pValue><Min>0.5</Min><Max>4.0</Max></Float>
<FloatReg Name="WhiteBalanceRReg"><Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Float Name="WhiteBalanceB"><pValue>WhiteBalanceBReg</pValue><Min>0.5</Min><Max>4.0</Max></Float>
<FloatReg Name="WhiteBalanceBReg"><Address>0x304</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Port Name="Device"/>
</RegisterDescription>
)";

// The gains are big-endian 32-bit floating-point registers.
void PutGain(uint32_t address, float value) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    // bit_cast keeps the IEEE 754 pattern instead of converting the number: 1.0f is stored as the
    // bytes 3F 80 00 00.
    platform::StoreBE32(state.memory, address, std::bit_cast<uint32_t>(value));
}

float GainAt(uint32_t address) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    return std::bit_cast<float>(platform::LoadBE32(state.memory, address));
}

float RedRegister() {
    return GainAt(kRedRegister);
}

float BlueRegister() {
    return GainAt(kBlueRegister);
}

// A w x h image of `format` whose rows repeat the 2x2 tile `tile` (row-major: even row, then odd row).
Image Tiled(PixelFormat format, int w, int h, const uint8_t (&tile)[4]) {
    Image image;
    image.Create(w, h, format, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The parity of y picks the tile row and that of x the column: x = 3, y = 1 takes
            // tile[1 * 2 + 1] = tile[3]. Rows are packed at one byte per pixel, so this suits
            // 8-bit formats only.
            image.data[y * w + x] = tile[(y % 2) * 2 + x % 2];
        }
    }
    return image;
}

class WhiteBalanceTest : public testing::Test {
protected:
    static void SetUpTestSuite() { GenTL::sim::InstallCameraSimFamily(); }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ConnectWith(kDescription)); }
    void TearDown() override { camera.Disconnect(); }

    // Can be called again inside a test to swap the description. The old connection goes first,
    // and the manager is updated after the new XML is in place, before handle 0 is fetched. The
    // return type must be void because ASSERT macros return without a value.
    void ConnectWith(const std::string& description) {
        camera.Disconnect();
        CameraSimState& state = SimState();
        {
            const std::lock_guard guard(state.lock);
            state.failReads = 0;
            std::fill(state.memory.begin(), state.memory.end(), 0);
        }
        state.PutDescription(Zip({{"camera.xml", description}}));
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
        ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
        // At 1.0 the written gain equals the measured ratio. This has to follow the fill above,
        // which zeroes the registers: a gain of 0 would stay 0 whatever the ratio.
        SetGains(1.0f, 1.0f);
    }

    static void SetGains(float red, float blue) {
        PutGain(kRedRegister, red);
        PutGain(kBlueRegister, blue);
    }

    // Runs OnePush and returns its result with what it printed.
    int Push(WhiteBalance& balance, Image* image, std::string& printed) {
        testing::internal::CaptureStdout();
        int result = 99;
        try {
            result = balance.OnePush(image);
        } catch (...) {
            // Capture has to end before the exception leaves, because GoogleTest allows one stdout
            // capture at a time and the next Push would abort.
            printed = testing::internal::GetCapturedStdout();
            throw;
        }
        printed = testing::internal::GetCapturedStdout();
        return result;
    }

    DeviceManager manager;
    Handle handle;
    Camera camera;
};

// The 4 x 2 BayerRG8 image with rows 10 20 10 20 / 30 40 30 40: R 10, G (20 + 30) / 2 = 25, B 40.
TEST_F(WhiteBalanceTest, BayerExampleWritesTheScaledGains) {
    const uint8_t tile[4] = {10, 20, 30, 40};
    Image image = Tiled(BayerRG8, 4, 2, tile);
    WhiteBalance balance(&camera);
    std::string printed;
    ASSERT_EQ(Push(balance, &image, printed), 0);
    // No line break separates the format name from r_gain. The 0.62 is 0.625 at two decimals, an
    // exact tie rounded to the even digit; the register below holds the full 0.625.
    EXPECT_EQ(printed,
              "Pixel format = BayerRG8r_gain = 2.50, b_gain = 0.62 [10 20 30 40]\n"
              "wb_r => 2.50, wb_b => 0.62\n");
    EXPECT_EQ(RedRegister(), 2.5f);
    EXPECT_EQ(BlueRegister(), 0.625f);
}

// The same scene under each Bayer layout: red, green and blue sit in different phases.
TEST_F(WhiteBalanceTest, EachBayerLayoutFindsItsColours) {
    struct Case {
        PixelFormat format;
        uint8_t tile[4];
        const char* name;
    };
    // Each tile has the same colours, R 10, G 20 and 30, B 40, at the positions its format gives
    // them, so the ratios stay 2.5 and 0.625. BayerGB8 is G B over R G, hence 20 40 / 10 30.
    const Case cases[] = {
        {BayerGR8, {20, 10, 40, 30}, "BayerGR8"},
        {BayerRG8, {10, 20, 30, 40}, "BayerRG8"},
        {BayerGB8, {20, 40, 10, 30}, "BayerGB8"},
        {BayerBG8, {40, 20, 30, 10}, "BayerBG8"},
    };
    for (const Case& c : cases) {
        // Unequal starting gains show that the ratio multiplies the register's current value and
        // that red and blue are not swapped.
        SetGains(1.2f, 2.0f);
        Image image = Tiled(c.format, 6, 4, c.tile);
        WhiteBalance balance(&camera);
        std::string printed;
        ASSERT_EQ(Push(balance, &image, printed), 0) << c.name;
        EXPECT_EQ(printed.rfind(std::string("Pixel format = ") + c.name, 0), 0u) << printed;
        // 1.2 has no exact float, so the expectation is computed from the stored 1.2f. Blue is
        // exact: 0.625 * 2.0 = 1.25.
        EXPECT_EQ(RedRegister(), float(2.5 * double(1.2f))) << c.name;
        EXPECT_EQ(BlueRegister(), 1.25f) << c.name;
    }
}

// The bounds are inclusive; a value past either bound writes nothing.
TEST_F(WhiteBalanceTest, OutOfRangeGainsWriteNothing) {
    struct Case {
        const char* name;
        uint8_t tile[4];  // RG8
        float red;
        float blue;
        int expected;
    };
    // The new gain is green / colour * current gain, held against 0.5 to 4.0. In order: red 40 /
    // 10 = 4.0; red 2.5 * 2.0 = 5.0; red 20 / 80 = 0.25; blue 0.625 * 0.5 = 0.3125; blue 40 / 8 =
    // 5.0.
    const Case cases[] = {
        {"red reaches the maximum", {10, 40, 40, 40}, 1.0f, 1.0f, 0},
        {"red past the maximum", {10, 20, 30, 40}, 2.0f, 1.0f, -2},
        {"red below the minimum", {80, 20, 20, 20}, 1.0f, 1.0f, -2},
        {"blue below the minimum", {10, 20, 30, 40}, 1.0f, 0.5f, -2},
        {"blue past the maximum", {20, 40, 40, 8}, 1.0f, 1.0f, -2},
    };
    for (const Case& c : cases) {
        SetGains(c.red, c.blue);
        Image image = Tiled(BayerRG8, 4, 4, c.tile);
        WhiteBalance balance(&camera);
        std::string printed;
        EXPECT_EQ(Push(balance, &image, printed), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(RedRegister(), float(kMax)) << c.name;
        } else {
            EXPECT_NE(printed.find("invalid gain range\n"), std::string::npos) << c.name << ": " << printed;
            // Neither register may change even if just one gain is out of range: in the last case
            // red would be a valid 2.0, yet it is not written.
            EXPECT_EQ(RedRegister(), c.red) << c.name;
            EXPECT_EQ(BlueRegister(), c.blue) << c.name;
        }
    }
}

// Dark phases give infinite or undefined gains: never written, never an integer division by zero.
TEST_F(WhiteBalanceTest, GainsThatCannotBeComputedWriteNothing) {
    struct Case {
        const char* name;
        int width;
        int height;
        uint8_t tile[4];
    };
    // Black gives 0 / 0, not a number, and a missing colour 50 / 0, infinity; neither lies in the
    // range. The 3x1 image has just an R G row and the 1x8 image just an R and G column, so blue
    // has no sample in either.
    const Case cases[] = {
        {"black image", 4, 4, {0, 0, 0, 0}},
        {"no red", 4, 4, {0, 50, 50, 50}},
        {"no blue", 4, 4, {50, 50, 50, 0}},
        {"fewer than four pixels", 3, 1, {50, 50, 50, 50}},
        {"one column: no odd phases", 1, 8, {50, 50, 50, 50}},
    };
    for (const Case& c : cases) {
        Image image = Tiled(BayerRG8, c.width, c.height, c.tile);
        WhiteBalance balance(&camera);
        std::string printed;
        EXPECT_EQ(Push(balance, &image, printed), -2) << c.name;
        EXPECT_NE(printed.find("invalid gain range\n"), std::string::npos) << c.name << ": " << printed;
        EXPECT_EQ(RedRegister(), 1.0f) << c.name;
        EXPECT_EQ(BlueRegister(), 1.0f) << c.name;
    }
}

// Anything but a complete 8-bit Bayer image is refused before a pixel is read.
TEST_F(WhiteBalanceTest, ImagesThatCannotBeMeasuredGiveMinusOne) {
    const uint8_t tile[4] = {10, 20, 30, 40};
    Image mono = Tiled(Mono8, 4, 2, tile);
    Image bayer16;
    bayer16.Create(4, 2, BayerRG12, 0);
    Image shortData = Tiled(BayerRG8, 4, 2, tile);
    // 4 x 2 pixels at one byte each need 8 bytes, so this is one short.
    shortData.data_size = 7;
    Image noData;
    noData.width = 4;
    noData.height = 2;
    noData.pixel_format = BayerRG8;
    Image zeroWidth = Tiled(BayerRG8, 4, 2, tile);
    zeroWidth.width = 0;
    Image negativeHeight = Tiled(BayerRG8, 4, 2, tile);
    negativeHeight.height = -2;
    Image overflow = Tiled(BayerRG8, 4, 2, tile);
    // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic; a size check done that way
    // would accept the 8-byte buffer.
    overflow.width = 65536;
    overflow.height = 65536;
    struct Case {
        const char* name;
        Image* image;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"Mono8", &mono},
        {"BayerRG12", &bayer16},
        {"short data", &shortData},
        {"no data", &noData},
        {"zero width", &zeroWidth},
        {"negative height", &negativeHeight},
        {"2^32 pixels", &overflow},
    };
    WhiteBalance balance(&camera);
    for (const Case& c : cases) {
        std::string printed;
        EXPECT_EQ(Push(balance, c.image, printed), -1) << c.name;
        EXPECT_EQ(printed, "") << c.name;
        EXPECT_EQ(RedRegister(), 1.0f) << c.name;
        EXPECT_EQ(BlueRegister(), 1.0f) << c.name;
    }
}

// A node-map failure while the gains are read is printed and answered with 0, as after success.
TEST_F(WhiteBalanceTest, NodeMapFailureWhileReadingIsPrintedAndGivesZero) {
    const uint8_t tile[4] = {10, 20, 30, 40};
    Image image = Tiled(BayerRG8, 4, 2, tile);
    WhiteBalance balance(&camera);
    {
        const std::lock_guard guard(SimState().lock);
        SimState().failReads = 1000;
    }
    std::string printed;
    EXPECT_EQ(Push(balance, &image, printed), 0);
    {
        const std::lock_guard guard(SimState().lock);
        SimState().failReads = 0;
    }
    // The measured ratios are printed before the current gains are read, so this line appears
    // despite the failure, while the wb_r line with the new gains must not.
    const std::string head = "Pixel format = BayerRG8r_gain = 2.50, b_gain = 0.62 [10 20 30 40]\n";
    ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
    const std::string rest = printed.substr(head.size());
    EXPECT_NE(rest.find("WhiteBalanceB"), std::string::npos) << rest;
    EXPECT_EQ(rest.back(), '\n');
    EXPECT_EQ(rest.find("wb_r"), std::string::npos) << rest;
    EXPECT_EQ(RedRegister(), 1.0f);
    EXPECT_EQ(BlueRegister(), 1.0f);
}

// Without the features, or with one of another type, the node map's exception reaches the caller.
TEST_F(WhiteBalanceTest, MissingOrMistypedFeaturesThrow) {
    struct Case {
        const char* name;
        std::string description;
        ErrorType expected;
    };
    std::string noBlue = kDescription;
    // 20 is the length of the search text with both quotes. The closing quote keeps it from
    // matching WhiteBalanceBReg, so the feature is renamed and its register is left alone.
    noBlue.replace(noBlue.find("Name=\"WhiteBalanceB\""), 20, "Name=\"WhiteBalanceX\"");
    std::string integerBlue = kDescription;
    integerBlue.replace(integerBlue.find("<Float Name=\"WhiteBalanceB\""), 27,
                        "<Integer Name=\"WhiteBalanceB\"");
    // The search text runs on into the next element to find blue's closing tag and not red's; only
    // its first 8 characters, the tag itself, are replaced.
    integerBlue.replace(integerBlue.find("</Float>\n<FloatReg Name=\"WhiteBalanceBReg\""), 8, "</Integer>");
    const Case cases[] = {
        {"no WhiteBalanceB", noBlue, ZBK_ERROR_FEATURE_NOT_FOUND},
        {"integer WhiteBalanceB", integerBlue, ZBK_ERROR_FEATURE_TYPE_MISMATCH},
    };
    const uint8_t tile[4] = {10, 20, 30, 40};
    Image image = Tiled(BayerRG8, 4, 2, tile);
    for (const Case& c : cases) {
        // A failed ASSERT inside ConnectWith returns from that function alone; without the wrapper
        // this loop would carry on with no usable connection.
        ASSERT_NO_FATAL_FAILURE(ConnectWith(c.description));
        WhiteBalance balance(&camera);
        std::string printed;
        try {
            Push(balance, &image, printed);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (Exception& e) {
            EXPECT_EQ(e.Type(), c.expected) << c.name;
        }
        EXPECT_EQ(RedRegister(), 1.0f) << c.name;
    }
    // An unconnected camera has no description at all.
    Camera unconnected;
    WhiteBalance balance(&unconnected);
    std::string printed;
    try {
        Push(balance, &image, printed);
        ADD_FAILURE() << "no exception";
    } catch (Exception& e) {
        EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_LOAD_XML);
    }
}

// Copies refer to the same camera; neither owns it.
TEST_F(WhiteBalanceTest, CopiesShareTheCamera) {
    Camera other;
    WhiteBalance original(&camera);
    WhiteBalance assigned(&other);
    // assigned starts on an unconnected camera, so the push below throws unless assignment
    // switches it to the connected one.
    assigned = original;
    WhiteBalance copied(original);
    const uint8_t tile[4] = {10, 20, 30, 40};
    Image image = Tiled(BayerRG8, 4, 2, tile);
    std::string printed;
    ASSERT_EQ(Push(assigned, &image, printed), 0);
    EXPECT_EQ(RedRegister(), 2.5f);
    // Without this reset the second push would scale red to 2.5 * 2.5 = 6.25, past the maximum,
    // and return -2.
    SetGains(1.0f, 1.0f);
    ASSERT_EQ(Push(copied, &image, printed), 0);
    EXPECT_EQ(BlueRegister(), 0.625f);
    { WhiteBalance scoped(original); }
    EXPECT_TRUE(camera.IsConnected());
}

}  // namespace
}  // namespace zembrak::CameraAPI
