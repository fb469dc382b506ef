#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "gentl/core/GenTLErrorCode.h"

namespace zembrak::GenTL {

// Writers for the (buffer, size in/out) convention of the information calls. A capacity that is too
// small leaves the destination untouched.

// The text and its terminating zero; the size becomes the text length without the zero.
int32_t CopyInfoText(std::string_view text, void* buffer, uint64_t* size);

// A number of sizeof(T) bytes in host order. Sets the size only when setSize is true.
template <class T>
int32_t CopyInfoValue(T value, void* buffer, uint64_t* size, bool setSize) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < sizeof(T)) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::memcpy(buffer, &value, sizeof(T));
    if (setSize) {
        *size = sizeof(T);
    }
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
