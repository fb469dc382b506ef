#include "platform/SecureWipe.h"

#include <malloc.h>

#include <cstring>

namespace zembrak::platform::SecureWipe {

void Bytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

void Text(std::string& text) {
    // Short texts live inside the string object itself; capacity() covers that buffer too.
    Bytes(text.data(), text.capacity());
    text.clear();
}

void HeapBlock(void* block) {
    if (block != nullptr) {
        Bytes(block, ::malloc_usable_size(block));
    }
}

}  // namespace zembrak::platform::SecureWipe
