#include "tests/gentl/sim/SimDataStream.h"

#include "gentl/impl/InfoCopy.h"

namespace zembrak::GenTL::sim {

SimDataStream::SimDataStream(std::string id) : id_(std::move(id)) {
    tag_ = kFamilyTag;
}

int32_t SimDataStream::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(id_, buffer, size);
}

}  // namespace zembrak::GenTL::sim
