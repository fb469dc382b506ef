#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "gentl/zu3/DeviceZU3.h"
#include "gentl/zu3/PortZU3.h"
#include "sim/zu3/ZU3SimDriver.h"

namespace zembrak::testing {

// A simulated driver with one camera plugged in. Serial numbers carry the process id, so that tests
// running side by side never share a camera lock.
struct ZU3Fixture {
    static sim::ZU3SimCamera::Identity Identity(const std::string& tag) {
        sim::ZU3SimCamera::Identity id;
        id.serial = tag + "-" + std::to_string(::getpid());
        return id;
    }

    explicit ZU3Fixture(const std::string& tag = "CAM")
        : driver(std::make_shared<sim::ZU3SimDriver>()),
          camera(std::make_shared<sim::ZU3SimCamera>(Identity(tag))) {
        path = driver->Plug(camera);
    }

    // A device on the camera, opened.
    std::unique_ptr<GenTL::DeviceZU3> Open(
        std::chrono::milliseconds heartbeat = std::chrono::milliseconds(1000)) {
        GenTL::ZU3DeviceRecord record;
        record.devicePath = path;
        auto device = std::make_unique<GenTL::DeviceZU3>(driver, record);
        device->SetHeartbeatInterval(heartbeat);
        if (device->Open(0) != GenTL::GC_ERR_SUCCESS) {
            return nullptr;
        }
        return device;
    }

    std::shared_ptr<sim::ZU3SimDriver> driver;
    std::shared_ptr<sim::ZU3SimCamera> camera;
    std::string path;
};

}  // namespace zembrak::testing
