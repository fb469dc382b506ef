#include "platform/SecureWipe.h"

#include <alloca.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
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

namespace {

// Deeper than libcurl and OpenSSL go below a thread's own function.
constexpr std::size_t kStackDepth = 512 * 1024;
// Left untouched above the stack's end (the guard page lies beyond it).
constexpr std::size_t kStackMargin = 64 * 1024;

}  // namespace

__attribute__((noinline)) void ThreadStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* lowest = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    const auto here = reinterpret_cast<std::uintptr_t>(&attributes);
    const auto end = reinterpret_cast<std::uintptr_t>(lowest);
    if (!known || here <= end + kStackMargin) {
        return;
    }
    const std::size_t depth = std::min(kStackDepth, here - end - kStackMargin);
    Bytes(alloca(depth), depth);
}

}  // namespace zembrak::platform::SecureWipe
