#include "platform/Prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace zembrak::platform {
namespace {

// Defined from Linux 5.14 on; older headers lack the name, older kernels answer EINVAL.
constexpr int kPopulateWrite = 23;

std::size_t PageSize() {
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

// Set once the kernel has refused the populate request: every later call touches the pages instead.
std::atomic<bool> g_touchOnly{false};

}  // namespace

void Prefault::Writable(std::span<uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t page = PageSize();
    // Whole pages, from the one holding the first byte to the one holding the last: each holds bytes of
    // this block, so each is mapped.
    const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t first = begin / page * page;
    const uintptr_t end = (begin + bytes.size() - 1) / page * page + page;
    if (!g_touchOnly.load(std::memory_order_relaxed)) {
        if (::madvise(reinterpret_cast<void*>(first), end - first, kPopulateWrite) == 0) {
            return;
        }
        // Any other refusal (no memory left, say) leaves the pages to be faulted in when written, as
        // they would have been.
        if (errno != EINVAL) {
            return;
        }
        g_touchOnly.store(true, std::memory_order_relaxed);
    }
    // One byte of each page, the block's own.
    for (uintptr_t at = first; at < end; at += page) {
        auto* const byte = reinterpret_cast<volatile uint8_t*>(at < begin ? begin : at);
        *byte = *byte;
    }
}

}  // namespace zembrak::platform
