// The simulated camera's streaming side as the demo and the example program meet it: the moving test
// pattern in each pixel format, the feature description of its registers, and the registers that follow
// one another (payload size, brightness, pattern).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "gentl/gev/GVCPCodec.h"
#include "platform/ByteOrder.h"
#include "platform/SocketAddress.h"
#include "sim/gev/GEVSimCamera.h"
#include "sim/gev/GEVSimStream.h"
#include "sim/gev/GEVSimStreamDescription.h"
#include "sim/gev/GEVSimTestPattern.h"

namespace {

using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimStream;
using zembrak::sim::GEVSimTestPattern;
using Pattern = GEVSimTestPattern;

struct RGB {
    int r, g, b;
    bool operator==(const RGB&) const = default;
};

// The colour at (x, y) of an RGB8 rendering.
RGB At(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t x, uint32_t y) {
    const size_t i = (size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(GEVSimTestPattern, ColourBarsMoveAndEachFormatKeepsItsLayout) {
    Pattern::Settings s{.width = 64, .height = 48, .pixelFormat = Pattern::kRGB8};
    const auto rgb = Pattern::Render(s, 0);
    ASSERT_EQ(rgb.size(), 64u * 48 * 3);
    // Bars of 8 pixels: white, yellow, cyan, green, magenta, red, blue, black; the lower quarter a ramp.
    EXPECT_EQ(At(rgb, 64, 3, 0), (RGB{255, 255, 255}));
    EXPECT_EQ(At(rgb, 64, 12, 10), (RGB{255, 255, 0}));
    EXPECT_EQ(At(rgb, 64, 44, 35), (RGB{255, 0, 0}));
    EXPECT_EQ(At(rgb, 64, 63, 35), (RGB{0, 0, 0}));
    EXPECT_EQ(At(rgb, 64, 0, 47), (RGB{0, 0, 0}));
    EXPECT_EQ(At(rgb, 64, 63, 47), (RGB{255, 255, 255}));
    // Two frames later the bars have moved 8 pixels left and the ramp 8 pixels right.
    const auto later = Pattern::Render(s, 2);
    EXPECT_EQ(At(later, 64, 4, 0), At(rgb, 64, 12, 0));
    EXPECT_EQ(At(later, 64, 20, 47), At(rgb, 64, 12, 47));
    EXPECT_NE(later, rgb);

    s.pixelFormat = Pattern::kBayerRG8;
    const auto bayer = Pattern::Render(s, 0);
    ASSERT_EQ(bayer.size(), 64u * 48);
    // Red bar (x 40..47): R G / G B tiles carry 255 only on the red sites.
    EXPECT_EQ(bayer[40], 255);
    EXPECT_EQ(bayer[41], 0);
    EXPECT_EQ(bayer[64 + 40], 0);
    EXPECT_EQ(bayer[64 + 41], 0);
    // Blue bar (x 48..55): only the B sites (odd row, odd column).
    EXPECT_EQ(bayer[48], 0);
    EXPECT_EQ(bayer[64 + 49], 255);

    s.pixelFormat = Pattern::kMono8;
    const auto mono = Pattern::Render(s, 0);
    ASSERT_EQ(mono.size(), 64u * 48);
    EXPECT_EQ(mono[0], 255);
    EXPECT_GT(mono[8], mono[16]);  // yellow is brighter than cyan
    EXPECT_EQ(mono[63], 0);

    // An unknown format is sent as Mono8; brightness scales and clips.
    s.pixelFormat = 0x12345678;
    EXPECT_EQ(Pattern::Render(s, 0), mono);
    s.pixelFormat = Pattern::kMono8;
    s.brightness = 0.5;
    EXPECT_EQ(Pattern::Render(s, 0)[0], 128);
    s.brightness = 3.0;
    EXPECT_EQ(Pattern::Render(s, 0)[24 + 64 * 47], 255);
}

TEST(GEVSimStreamDescription, IsValidGenApiAndOffersEveryFeatureByName) {
    GEVSimConfig config;
    config.model = "Model <1>";
    const std::string xml = zembrak::sim::GEVSimStreamDescription(config, 4096, 3072);
    const auto file =
        std::filesystem::temp_directory_path() / ("zbk-sim-stream-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(file) << xml;
    const std::string command = "xmllint --noout --schema '" + std::string(ZBK_SOURCE_DIR) +
                                "/ZembrakCameraAPI/GenICam/schema/GenApiSchema_Version_1_1.xsd' '" +
                                file.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove(file);

    using namespace zembrak::CameraAPI::GenICam;
    CameraInterface nodeMap;
    ASSERT_EQ(nodeMap.OpenFromMem(xml.c_str()), 0);
    const std::pair<const char*, const char*> features[] = {
        {"DeviceVendorName", "IString"},
        {"DeviceModelName", "IString"},
        {"DeviceSerialNumber", "IString"},
        {"DeviceUserID", "IString"},
        {"Width", "IInteger"},
        {"Height", "IInteger"},
        {"PixelFormat", "IEnumeration"},
        {"PayloadSize", "IInteger"},
        {"TestPattern", "IEnumeration"},
        {"AcquisitionMode", "IEnumeration"},
        {"AcquisitionStart", "ICommand"},
        {"AcquisitionStop", "ICommand"},
        {"AcquisitionFrameRate", "IFloat"},
        {"ExposureTime", "IFloat"},
        {"Gain", "IFloat"},
        {"GevSCPSPacketSize", "IInteger"},
        {"zbkTCPStreamServerEn", "IBoolean"},
    };
    for (const auto& [name, type] : features) {
        EXPECT_STREQ(nodeMap.GetFeature<ITypeBase>(name).GetType(), type) << name;
    }
    IInteger width = nodeMap.GetFeature<IInteger>("Width");
    EXPECT_EQ(width.GetMax(), 4096);
    EXPECT_EQ(width.GetInc(), 4);
    IEnumeration format = nodeMap.GetFeature<IEnumeration>("PixelFormat");
    ASSERT_EQ(format.GetNumberOfEntries(), 3);
    EXPECT_EQ(format.GetEntry(1).GetValue(), Pattern::kBayerRG8);
    EXPECT_STREQ(nodeMap.GetFeatureName(nodeMap.GetFirstChildFeature(nullptr)), "DeviceControl");
}

class GEVSimStreamRegisters : public ::testing::Test {
protected:
    void SetUp() override {
        GEVSimConfig config;
        config.bindAddress = zembrak::platform::SocketAddress::Loopback().Address();
        config.address = config.bindAddress;
        config.port = 0;
        camera_ = std::make_unique<GEVSimCamera>(config);
        GEVSimStream::Options options;
        options.width = 40;
        options.height = 20;
        options.pixelFormat = Pattern::kBayerRG8;
        auto stream = std::make_unique<GEVSimStream>(options);
        stream_ = stream.get();
        camera_->AddService(std::move(stream));
        ASSERT_FALSE(camera_->Start());
    }

    // A host's write, as GVCP WRITEREG delivers it: big-endian.
    void Write(uint32_t address, uint32_t value) {
        std::array<uint8_t, 4> bytes{};
        zembrak::platform::StoreBE32(bytes, 0, value);
        ASSERT_EQ(camera_->Registers().Write(address, bytes), 0);
    }
    uint32_t Read(uint32_t address) { return camera_->Registers().ReadU32(address); }

    std::unique_ptr<GEVSimCamera> camera_;
    GEVSimStream* stream_ = nullptr;
};

TEST_F(GEVSimStreamRegisters, PayloadSizeBrightnessAndPatternFollowTheHostsWrites) {
    EXPECT_EQ(Read(GEVSimStream::kPayloadSize), 40u * 20);
    EXPECT_EQ(std::bit_cast<float>(Read(GEVSimStream::kFrameRate)), 50.0F);
    Write(GEVSimStream::kWidth, 64);
    EXPECT_EQ(Read(GEVSimStream::kPayloadSize), 64u * 20);
    Write(GEVSimStream::kPixelFormat, Pattern::kRGB8);
    EXPECT_EQ(Read(GEVSimStream::kPayloadSize), 64u * 20 * 3);

    auto frame = stream_->GeneratedFrame(1);
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.pixelFormat, Pattern::kRGB8);
    ASSERT_EQ(frame.pixels.size(), 64u * 20 * 3);
    EXPECT_EQ(frame.pixels[0], 255);  // white bar at full brightness

    // Half the nominal exposure halves the levels; the other pattern is a grey diagonal ramp.
    Write(GEVSimStream::kExposureTime, std::bit_cast<uint32_t>(5000.0F));
    Write(GEVSimStream::kTestPattern, static_cast<uint32_t>(Pattern::Kind::GreyDiagonalRampMoving));
    frame = stream_->GeneratedFrame(0);
    EXPECT_EQ(frame.pixels[3 * (2 * 64 + 3)], 3);  // (x + y) / 2 at x 3, y 2, rounded
    EXPECT_EQ(frame.pixels[3 * 100], 19);          // x 36, y 1
}

}  // namespace
