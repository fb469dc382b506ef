// The generated description loaded into the node map, with its registers read and written through the
// ZBK port against the simulated camera: the route a ZBK camera's features take.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

#include "ZembrakCameraAPI/ErrorType.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/zbk/ZBKRegisterDescription.h"
#include "tests/zbk/ZBKPortFixture.h"

using namespace zembrak::GenTL;
using namespace zembrak::CameraAPI;
using namespace zembrak::CameraAPI::GenICam;

namespace {

// Registers travel as the camera implementation passes them: the port's bytes in memory order.
class PortAccess : public RegisterAccess {
public:
    // Keeps only a reference, so the port must outlive this object and any Interface using it.
    explicit PortAccess(PortZBK& port) : port_(port) {}

    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        uint64_t size = sizeof value;
        return Map(port_.Read(address, &value, &size));
    }
    ErrorType WriteRegister(uint32_t address, uint32_t value) override {
        uint64_t size = sizeof value;
        return Map(port_.Write(address, &value, &size));
    }
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        uint64_t size = buffer.size();
        return Map(port_.Read(address, buffer.data(), &size));
    }
    ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) override {
        uint64_t size = buffer.size();
        return Map(port_.Write(address, buffer.data(), &size));
    }

private:
    // Every GenTL error collapses into ZBK_ERROR_FAILED, so a failing test shows that an access
    // failed but not which code the port returned.
    static ErrorType Map(int32_t code) { return code == GC_ERR_SUCCESS ? ZBK_OK : ZBK_ERROR_FAILED; }
    PortZBK& port_;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ZBKNodeMapTest : public zbk_port_test::PortFixture {};

TEST_F(ZBKNodeMapTest, EveryReadableFeatureOfEachLensReadsThroughThePort) {
    // By the model table these codes stand for lens types 0, 2, 3 and 1, the last with sensor type
    // 1.
    for (const uint8_t code : {0x30, 0x31, 0x33, 0x38}) {
        SCOPED_TRACE(static_cast<int>(code));
        ASSERT_EQ(OpenPort(code), GC_ERR_SUCCESS);
        // Both locals live inside the loop body, so they are gone before the next OpenPort
        // replaces the port they refer to.
        PortAccess access(*port);
        Interface map(&access);
        // The description is chosen from what the client holds after opening, so this also depends
        // on the model code in the discovery record reaching the client.
        ASSERT_EQ(map.OpenFromMem(ZBKRegisterDescription::ForLens(port->Client().LensType(),
                                                                  port->Client().SensorType())),
                  0);
        int read = 0;
        for (const auto& category : map.GetCategories()) {
            for (const auto& feature : map.GetCategoryFeatures(category)) {
                auto* node = map.FindNode(feature);
                ASSERT_NE(node, nullptr) << feature;
                const auto* imposed = node->FirstChildElement("ImposedAccessMode");
                // Commands and write-only features have no value to read, so they are skipped and
                // do not count towards the total below.
                if (std::string(node->Name()) == "Command" ||
                    (imposed != nullptr && std::string(imposed->GetText()) == "WO")) {
                    continue;
                }
                Variant value;
                // An exception becomes a failure naming the feature, and the loop goes on, so one
                // run lists all the features that throw.
                try {
                    EXPECT_EQ(map.GetElementValue(feature, value, "", false), 0) << feature;
                    EXPECT_FALSE(value.IsEmpty()) << feature;
                    ++read;
                } catch (...) {
                    ADD_FAILURE() << feature << " could not be read";
                }
            }
        }
        // Without a minimum count, a description with few or no categories would pass with almost
        // nothing read.
        EXPECT_GT(read, 90);
    }
}

TEST_F(ZBKNodeMapTest, FeaturesConvertBetweenDecibelsAndTheCamerasFactor) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    PortAccess access(*port);
    Interface map(&access);
    ASSERT_EQ(map.OpenFromMem(ZBKRegisterDescription::ForLens(2, 0)), 0);
    // The camera reports gain as a plain factor while the feature is in decibels: 20 *
    // log10(10.000) = 20.0. Replies are set after opening and before the first read that needs
    // them.
    camera->SetWordReply("GetTotalGain", "OK 10.000");
    camera->SetWordReply("GetExposure", "OK 8000");

    Variant value;
    ASSERT_EQ(map.GetElementValue("Gain", value, "", false), 0);
    EXPECT_DOUBLE_EQ(value.GetDouble(), 20.0);
    ASSERT_EQ(map.GetElementValue("ExposureTime", value, "", false), 0);
    EXPECT_EQ(value.GetInt64(), 8000);
    ASSERT_EQ(map.GetElementValue("ALCPFactor", value, "", false), 0);
    EXPECT_DOUBLE_EQ(value.GetDouble(), 0.25);
    ASSERT_EQ(map.GetElementValue("StreamAURL", value, "", false), 0);
    EXPECT_EQ(value.GetString(), "rtsp://" + camera->Address() + "/jpeg");

    // Drops the queries caused by the reads above, so the search below sees only what the writes
    // and anything they trigger send.
    camera->ClearLog();
    ASSERT_EQ(map.SetNodeValue(map.FindNode("Gain"), Variant::FromDouble(6.0)), 0);
    ASSERT_EQ(map.SetNodeValue(map.FindNode("ExposureTime"), Variant::FromInt64(5000)), 0);
    const auto lines = Sent();
    // The way back is 10^(6 / 20) = 1.99526, sent with three decimals as 1.995. Searching the
    // whole log allows other lines in between and does not fix the order of the two commands.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetTotalGain 1.995"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetExposure 5000"), lines.end());
}

}  // namespace
