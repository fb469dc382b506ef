#pragma once

#include <cstdint>
#include <string>

#include "gentl/core/Base.h"

namespace zembrak::GenTL {

// A device's remote port: the camera's registers and memory are reached through Read and Write, which
// every family overrides together with the channel operations below.
class Port : public Base {
public:
    Port();
    ~Port() override;

    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t GetNumPortURLs(uint32_t* count) = 0;
    virtual int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) = 0;
    virtual int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) = 0;
    virtual int32_t SetCredentials(const std::string& userId, const std::string& password) = 0;
};

}  // namespace zembrak::GenTL
