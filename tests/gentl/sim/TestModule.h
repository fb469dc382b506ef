#pragma once

#include <atomic>
#include <cstdint>

#include "gentl/core/Base.h"
#include "gentl/core/InfoCopy.h"

namespace zembrak::GenTL::sim {

// A module of any kind, without description, that counts its own destruction.
class TestModule : public Base {
public:
    explicit TestModule(int32_t tag, std::atomic<int>* deaths = nullptr) : deaths_(deaths) { tag_ = tag; }
    ~TestModule() override {
        if (deaths_ != nullptr) {
            deaths_->fetch_add(1);
        }
    }

    int32_t GetID(char* buffer, uint64_t* size) override { return CopyInfoText("TestModule", buffer, size); }
    int32_t Write(uint64_t, const void*, uint64_t*) override { return GC_ERR_INVALID_ADDRESS; }

private:
    std::atomic<int>* deaths_;
};

}  // namespace zembrak::GenTL::sim
