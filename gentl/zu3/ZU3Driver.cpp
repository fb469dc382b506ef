#include "gentl/zu3/ZU3Driver.h"

#include <mutex>

#include "gentl/zu3/LibusbZU3Driver.h"

namespace zembrak::GenTL {
namespace {

std::mutex& DriverLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ZU3Driver>& Installed() {
    static std::shared_ptr<ZU3Driver> driver;
    return driver;
}

}  // namespace

ZU3DeviceHandle::~ZU3DeviceHandle() = default;
ZU3Driver::~ZU3Driver() = default;

std::shared_ptr<ZU3Driver> ZU3Driver::Process() {
    const std::lock_guard guard(DriverLock());
    if (!Installed()) {
        Installed() = std::make_shared<LibusbZU3Driver>();
    }
    return Installed();
}

void ZU3Driver::InstallProcessDriver(std::shared_ptr<ZU3Driver> driver) {
    const std::lock_guard guard(DriverLock());
    Installed() = std::move(driver);
}

}  // namespace zembrak::GenTL
