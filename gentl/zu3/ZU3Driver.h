#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gentl/zu3/ZU3DeviceHandle.h"

namespace zembrak::GenTL {

// The USB side of the ZU3 family: lists the cameras and opens them. The process uses one driver, the
// libusb backend unless another has been installed (the tests install the simulated one).
class ZU3Driver {
public:
    ZU3Driver() = default;
    ZU3Driver(const ZU3Driver&) = delete;
    ZU3Driver& operator=(const ZU3Driver&) = delete;
    virtual ~ZU3Driver();

    // One device path per camera, in the USB enumeration order.
    virtual std::vector<std::string> Enumerate() = 0;
    // Null when the path names no camera or it cannot be opened.
    virtual std::unique_ptr<ZU3DeviceHandle> Open(const std::string& devicePath) = 0;

    static std::shared_ptr<ZU3Driver> Process();
    // Null restores the libusb backend.
    static void InstallProcessDriver(std::shared_ptr<ZU3Driver> driver);
};

}  // namespace zembrak::GenTL
