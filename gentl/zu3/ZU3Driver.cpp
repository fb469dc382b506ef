/*
 * Holds the one driver the process shares, behind a mutex: it is created on first demand or
 * replaced from outside. Callers receive a shared_ptr, so a driver replaced while in use lives
 * until its last holder releases it.
 */
#include "gentl/zu3/ZU3Driver.h"

#include "gentl/zu3/LibusbZU3Driver.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {
namespace {

// The process's driver (ZU3Driver::Process), installed on first use.
struct ProcessDriver {
    platform::Mutex lock{platform::LockLevel::ZU3Driver};
    std::shared_ptr<ZU3Driver> driver ZBK_GUARDED_BY(lock);
};

// The function-local static is built on the first call, even with several threads arriving at
// once.
ProcessDriver& Installed() {
    static ProcessDriver installed;
    return installed;
}

}  // namespace

ZU3DeviceHandle::~ZU3DeviceHandle() = default;
ZU3Driver::~ZU3Driver() = default;

std::shared_ptr<ZU3Driver> ZU3Driver::Process() {
    ProcessDriver& installed = Installed();
    const platform::MutexLock guard(installed.lock);
    if (!installed.driver) {
        installed.driver = std::make_shared<LibusbZU3Driver>();
    }
    return installed.driver;
}

void ZU3Driver::InstallProcessDriver(std::shared_ptr<ZU3Driver> driver) {
    ProcessDriver& installed = Installed();
    const platform::MutexLock guard(installed.lock);
    // After a null, the next Process call builds a new libusb driver.
    installed.driver = std::move(driver);
}

}  // namespace zembrak::GenTL
