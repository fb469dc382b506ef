#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/zu3/ZU3Driver.h"
#include "sim/zu3/ZU3SimCamera.h"

namespace zembrak::sim {

// The USB driver with simulated cameras plugged in, in the order they were added.
class ZU3SimDriver : public GenTL::ZU3Driver {
public:
    // The device path of the new camera.
    std::string Plug(std::shared_ptr<ZU3SimCamera> camera);
    void Unplug(const std::string& devicePath);

    std::vector<std::string> Enumerate() override;
    std::unique_ptr<GenTL::ZU3DeviceHandle> Open(const std::string& devicePath) override;
    int OpenCount() const;

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::shared_ptr<ZU3SimCamera>>> cameras_;
    int next_ = 0;
    int opens_ = 0;
};

}  // namespace zembrak::sim
