/*
 * Copies a text out only after its size and pointer checks have passed.
 */
#include "gentl/core/InfoCopy.h"

namespace zembrak::GenTL {

int32_t CopyInfoText(std::string_view text, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The terminating zero needs room too: "GEV" fits a capacity of 4, not 3, yet reports size 3.
    if (*size < static_cast<uint64_t>(text.size()) + 1) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *size = text.size();
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
