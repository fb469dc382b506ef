/*
 * Doubles the stored pause on each call, up to the ceiling: 10, 20, 40 and so on to 1280, then
 * 2000 ms from there on.
 */
#include "gentl/https/ReconnectBackoff.h"

#include <algorithm>

namespace zembrak::GenTL {

std::chrono::milliseconds ReconnectBackoff::Next() {
    const int64_t now = nextMs_.load();
    nextMs_.store(std::min<int64_t>(now * 2, kLongest.count()));
    return std::chrono::milliseconds(now);
}

void ReconnectBackoff::AtLeast(std::chrono::milliseconds floor) {
    // The floor is capped first, so 5000 ms gives 2000; a longer pause already reached is kept.
    nextMs_.store(std::max<int64_t>(nextMs_.load(), std::min(floor, kLongest).count()));
}

}  // namespace zembrak::GenTL
