#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gentl/zu3/ZU3Driver.h"

struct libusb_context;

namespace zembrak::GenTL {

// The ZU3 driver on libusb-1.0. A camera is a USB device with a USB3 Vision interface (class 0xEF,
// subclass 0x05) or a vendor:product pair listed in the ZU3UsbIds setting; its device path is
// "usb:<bus>:<port>.<port>...", stable while it stays plugged into the same port.
class LibusbZU3Driver : public ZU3Driver {
public:
    LibusbZU3Driver();
    ~LibusbZU3Driver() override;

    std::vector<std::string> Enumerate() override;
    std::unique_ptr<ZU3DeviceHandle> Open(const std::string& devicePath) override;

    // False when libusb could not be initialised (no USB support here); the driver then lists nothing.
    bool Usable() const { return context_ != nullptr; }

private:
    libusb_context* context_ = nullptr;
};

}  // namespace zembrak::GenTL
