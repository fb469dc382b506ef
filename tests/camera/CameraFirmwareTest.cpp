// The firmware dispatch of the camera layer for the families that have no updater.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZembrakCameraAPI/internal/Camera_impl.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"
#include "ZembrakCameraAPI/Handle.h"
#include "sim/gev/GEVSimStoredZip.h"
#include "tests/camera/CameraSim.h"

namespace zembrak::CameraAPI {
namespace {

// Runs the same connect, refuse and disconnect sequence once per family name against the simulated
// camera. A fatal assertion ends the whole loop, so the names after a failing one go untested.
TEST(CameraFirmwareDispatch, FamiliesWithoutAnUpdaterAnswerFailedWithoutRunningOne) {
    GenTL::sim::InstallCameraSimFamily();
    const std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"SimCam\"/>\n";
    // The port names its description file camera.zip by default, so the XML goes in as a zip
    // archive.
    GenTL::sim::SimState().PutDescription(
        sim::GEVSimStoredZip::Build("camera.xml", std::vector<uint8_t>(xml.begin(), xml.end())));
    std::vector<unsigned char> file(600, 0x5A);
    for (const char* family : {"JWD", "HXS", "SIM"}) {
        // Must be set before Update: the simulated device copies this text when the device list is
        // built. The last name is also the state's default, so a completed run leaves the shared
        // state's type as it found it.
        GenTL::sim::SimState().tlType = family;
        DeviceManager manager;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        Handle handle;
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
        Camera_impl impl;
        ASSERT_EQ(impl.Connect(&handle, AM_CONTROL), ZBK_OK) << family;
        EXPECT_EQ(impl.UpdateFirmware(file.data(), static_cast<int>(file.size())), ZBK_ERROR_FAILED)
            << family;
        // The family decides before the arguments are looked at.
        EXPECT_EQ(impl.UpdateFirmware(nullptr, 0), ZBK_ERROR_FAILED) << family;
        EXPECT_EQ(impl.GEVFirmwareUpdater().State(), FirmwareUpdater::kNone);
        EXPECT_EQ(impl.ZU3FirmwareUpdater().State(), FirmwareUpdater::kNone);
        EXPECT_EQ(impl.Disconnect(), ZBK_OK);
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI
