// ZBK cameras found by the device manager's GVCP discovery between network namespaces: the library in
// host 0, a camera answering discovery with the ZBK class marker in host 1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "gentl/gev/GVCPCodec.h"
#include "sim/gev/GEVSimCamera.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

using namespace zembrak::CameraAPI;
using namespace std::chrono_literals;
namespace GVCP = zembrak::GenTL::GVCP;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;

// Starts three simulated cameras that differ in class marker, then has a device manager list them,
// try to connect to one and give it a new address. StartCamera builds and starts each camera
// through net.In(1), while the manager and connect calls that use the network go through
// net_->In(0). The handles and the index passed to SendForceIP refer to the list that Update
// built, so Update has to run first.
std::unique_ptr<GEVSimCamera> StartCamera(const NetNs& net, const std::string& serial, uint8_t macLast,
                                          int32_t marker) {
    GEVSimConfig config;
    config.serial = serial;
    config.model = "ZBK-" + serial;
    config.vendor = "ZEMBRAK";
    config.mac[5] = macLast;
    config.device = NetNs::kInterface;
    config.classMarker = marker;
    auto camera = std::make_unique<GEVSimCamera>(config);
    const auto ec = net.In(1, [&] { return camera->Start(); });
    EXPECT_FALSE(ec) << ec.message();
    return camera;
}

class ZBKDiscoveryNetNsTest : public NetNsFixture<> {};

TEST_F(ZBKDiscoveryNetNsTest, ZBKMarkedCamerasBecomeZBKHandlesAfterTheGigEVisionOnes) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    const auto zbk = StartCamera(*net_, "Z1", 0x21, GVCP::kMarkerZBK);
    const auto gev = StartCamera(*net_, "G1", 0x22, GVCP::kMarkerGigEVision);
    // Nothing reads this pointer again, but holding it keeps the third camera alive during Update,
    // so the count of 2 shows that it was left out.
    const auto other = StartCamera(*net_, "X1", 0x23, 0x12345678);

    DeviceManager manager;
    ASSERT_EQ(net_->In(0, [&] { return manager.Update(); }), ZBK_OK);
    unsigned count = 0;
    ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
    ASSERT_EQ(count, 2u) << "a marker of no family belongs to no interface";

    Handle first;
    Handle second;
    ASSERT_EQ(manager.GetCameraHandle(0, &first), ZBK_OK);
    ASSERT_EQ(manager.GetCameraHandle(1, &second), ZBK_OK);
    // Z1 started first and has the lower MAC, yet it comes second: the list puts GEV cameras ahead
    // of ZBK ones.
    EXPECT_EQ(first.GetInterfaceType(), GEV);
    EXPECT_EQ(second.GetInterfaceType(), ZBK);
    EXPECT_STREQ(static_cast<const char*>(second.GetDescriptor()),
                 "ZembrakGenTL_Device_ZBK_ZBK-Z1_02:5a:42:00:00:21");
    EXPECT_STREQ(second.GetIPAddress(), net_->Address(1).AddressText().c_str());
    EXPECT_STREQ(second.GetModelName(), "ZBK-Z1");

    // No ZBK command port answers there: the connect fails to open and leaves nothing connected.
    Camera camera;
    EXPECT_EQ(net_->In(0, [&] { return camera.Connect(&second, AM_CONTROL); }), ZBK_ERROR_FAILED_TO_OPEN);
    EXPECT_FALSE(camera.IsConnected());

    // ForceIP reaches the ZBK camera with the GigE Vision command.
    ASSERT_EQ(net_->In(0, [&] { return manager.SendForceIP(1, "198.18.0.77", nullptr, nullptr); }), ZBK_OK);
    // The camera may take the address after SendForceIP has returned, so poll for up to 10 s and
    // let the check after the loop decide.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (zbk->CurrentAddress() != 0xC612004Du && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(zbk->CurrentAddress(), 0xC612004Du);
    // Index 1 must readdress Z1 alone, although G1 shares its network.
    EXPECT_NE(gev->CurrentAddress(), 0xC612004Du);
}

}  // namespace
