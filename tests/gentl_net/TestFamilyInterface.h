#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gentl/core/Interface.h"
#include "gentl/core/InterfaceFamily.h"
#include "gentl/net/NetworkAdapterRecord.h"

namespace zembrak::GenTL::test {

// A stand-in for a camera family's interface: it answers its ID, display text and TL type, which is all
// the transport layer asks of an interface, and serves its register image as stored.
class TestFamilyInterface : public Interface {
public:
    TestFamilyInterface(std::string_view typeText, int32_t tag, const NetworkAdapterRecord* adapter);
    ~TestFamilyInterface() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override;
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;

    const std::optional<NetworkAdapterRecord>& Adapter() const { return adapter_; }

    // Objects alive right now, to see that lists are really freed.
    static std::atomic<int> live;

    // A family whose interfaces are TestFamilyInterface objects.
    static InterfaceFamily Family(std::string typeText, int32_t tag, int32_t position, bool perAdapter);

private:
    std::string id_;
    std::optional<NetworkAdapterRecord> adapter_;
};

}  // namespace zembrak::GenTL::test
