/*
 * Predicts the next frame's end as the last start plus the latest start interval and the last
 * frame's duration.
 */
#include "gentl/gev/GVSPFramePace.h"

#include <algorithm>
#include <cstdlib>

namespace zembrak::GenTL {

void GVSPFramePace::Started(int64_t ns) {
    if (lastStart_ && ns > *lastStart_) {
        previousInterval_ = interval_;
        interval_ = ns - *lastStart_;
    } else {
        previousInterval_ = 0;
        interval_ = 0;
    }
    lastStart_ = ns;
    // Until Ended runs, burst_ is still the previous frame's, so NextEnd gives nothing.
    lastEnd_.reset();
}

void GVSPFramePace::Ended(int64_t ns) {
    if (lastStart_ && ns >= *lastStart_) {
        burst_ = ns - *lastStart_;
        lastEnd_ = ns;
    }
}

std::optional<int64_t> GVSPFramePace::NextEnd() const {
    if (!lastStart_ || !lastEnd_ || interval_ <= 0 || previousInterval_ <= 0) {
        return std::nullopt;
    }
    // Starts 16 ms apart may differ by 1 ms; below 8 ms kJitterNs is the larger bound.
    if (std::llabs(interval_ - previousInterval_) > std::max(kJitterNs, interval_ / 16)) {
        return std::nullopt;
    }
    return *lastStart_ + interval_ + burst_;
}

}  // namespace zembrak::GenTL
