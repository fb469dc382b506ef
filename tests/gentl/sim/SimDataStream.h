#pragma once

#include <string>

#include "gentl/impl/DataStream.h"
#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL::sim {

class SimDataStream : public DataStream {
public:
    static constexpr int32_t kFamilyTag = TAG_DATA_STREAM + 3;

    explicit SimDataStream(std::string id);
    int32_t GetID(char* buffer, uint64_t* size) override;

private:
    std::string id_;
};

}  // namespace zembrak::GenTL::sim
