/*
 * Declares an interface for tests whose devices come from the ID list given at construction, so
 * discovery, device queries and opening run without hardware. UpdateDeviceList has to run before
 * GetDeviceInfo or OpenDevice can find an ID.
 */
#pragma once

#include <string>
#include <vector>

#include "gentl/core/Interface.h"
#include "gentl/core/ModuleTypeTag.h"
#include "tests/gentl/sim/SimStats.h"

namespace zembrak::GenTL::sim {

// An interface whose discovery finds a fixed list of simulated devices. Its register image accepts
// every write inside 0xB0000000-0xB001FFFF and reads back what was stored.
class SimInterface : public Interface {
public:
    static constexpr int32_t kFamilyTag = TAG_INTERFACE + 3;
    static constexpr const char* kId = "ZembrakGenTL_InterfaceSIM";

    SimInterface(std::vector<std::string> deviceIds, SimStats* stats);
    ~SimInterface() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override;
    // Refused with GC_ERR_NOT_IMPLEMENTED whatever the arguments; OpenDevice is the call that
    // yields a device.
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;

private:
    // Read again at each UpdateDeviceList; an ID that occurs twice here gives two list entries.
    std::vector<std::string> deviceIds_;
    // Passed on to each device this interface creates; the interface does not delete it.
    SimStats* stats_;
};

}  // namespace zembrak::GenTL::sim
