/*
 * Declares a port for tests whose reads and writes go to memory inside the object, with no device
 * or network behind it.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/core/Port.h"

namespace zembrak::GenTL::sim {

// A camera port over 4 KiB of plain memory at address 0.
class SimPort : public Port {
public:
    static constexpr int32_t kFamilyTag = TAG_PORT + 3;
    // Valid byte addresses run from 0 to 4095, and a transfer must end inside that range.
    static constexpr uint64_t kMemorySize = 4096;

    SimPort();

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

private:
    // Sized once in the constructor; Read and Write take their bounds from its size, not from
    // kMemorySize.
    std::vector<uint8_t> memory_;
};

}  // namespace zembrak::GenTL::sim
