/*
 * Declares a simulated device for tests, built from an ID string and a pointer to shared counters.
 * Its own state is just that ID, the pointer and an open flag that starts false. SimInterface
 * creates these objects both for its device list and for callers of OpenDevice.
 */
#pragma once

#include <string>

#include "gentl/core/Device.h"
#include "gentl/core/ModuleTypeTag.h"
#include "tests/gentl/sim/SimStats.h"

namespace zembrak::GenTL::sim {

// A device that opens a SimPort and two data streams, "Stream0" and "Stream1".
class SimDevice : public Device {
public:
    // Same offset of 3 that SimInterface and SimPort add to the base tag of their own module kind.
    static constexpr int32_t kFamilyTag = TAG_DEVICE + 3;

    SimDevice(std::string id, SimStats* stats);
    ~SimDevice() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    static constexpr uint64_t kTimestampFrequency = 1000000000;

private:
    std::string id_;
    // Plain pointer handed on by SimInterface, so the listed and the opened devices share one set
    // of counters.
    SimStats* stats_;
    bool open_ = false;
};

}  // namespace zembrak::GenTL::sim
