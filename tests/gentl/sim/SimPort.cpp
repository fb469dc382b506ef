/*
 * Implements a port whose addresses are plain offsets into a byte vector. Read and Write make the
 * same checks and copy either all requested bytes or none. Open and Close change nothing, so the
 * memory is usable without opening and keeps its content after closing.
 */
#include "tests/gentl/sim/SimPort.h"

#include <cstring>

#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL::sim {

// Parentheses choose the count-and-value constructor: 4096 bytes of 0, so bytes not yet written
// read as 0.
SimPort::SimPort() : memory_(kMemorySize, 0) {
    tag_ = kFamilyTag;
}

int32_t SimPort::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText("SimPort", buffer, size);
}

int32_t SimPort::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Comparing with the space left avoids an overflow in address + *size. At address 4092 a size
    // of 4 passes and 5 fails; address 4096 passes with size 0 alone.
    if (address > memory_.size() || *size > memory_.size() - address) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size > 0) {
        std::memcpy(buffer, memory_.data() + address, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t SimPort::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (address > memory_.size() || *size > memory_.size() - address) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size > 0) {
        std::memcpy(memory_.data() + address, buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t SimPort::Open() {
    return GC_ERR_SUCCESS;
}
int32_t SimPort::Close() {
    return GC_ERR_SUCCESS;
}

int32_t SimPort::GetNumPortURLs(uint32_t* count) {
    if (count == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    *count = 0;
    return GC_ERR_SUCCESS;
}

int32_t SimPort::GetPortURL(uint32_t, char*, uint64_t*) {
    // GetNumPortURLs reports zero URLs, so no index can be valid.
    return GC_ERR_INVALID_INDEX;
}
int32_t SimPort::GetPortInfo(int32_t, int32_t*, void*, uint64_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
int32_t SimPort::SetCredentials(const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace zembrak::GenTL::sim
