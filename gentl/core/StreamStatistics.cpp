/*
 * Keeps the counts and rates of one stream. RecordFrame adds a time to one ring and a byte count
 * with its time to another; the frame rate is worked out on arrival and stored, the data rate only
 * when it is asked for. Block IDs feed the delivered and missing counts and the history through
 * UpdateStatusLocked. The Locked helpers expect their caller to hold lock_, which lets RecordFrame
 * run several of them as one step.
 */
#include "gentl/core/StreamStatistics.h"

#include <chrono>

#include "platform/MutexLock.h"

namespace zembrak::GenTL {
namespace {

uint64_t SteadyMicrosAtMillisecondResolution() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to milliseconds means frames less than 1 ms apart can carry the same time, which
    // both rate calculations allow for.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<uint64_t>(millis) * 1000;
}

int32_t Wrap(int32_t position) {
    const auto length = static_cast<int32_t>(StreamStatistics::kRingLength);
    // The remainder of a negative number is negative in C++, hence the added length: -3 stays -3,
    // then becomes 97.
    return ((position % length) + length) % length;
}

}  // namespace

StreamStatistics::StreamStatistics() : clock_(SteadyMicrosAtMillisecondResolution) {}

void StreamStatistics::SetClock(Clock clock) {
    const platform::MutexLock guard(lock_);
    // An empty function selects the default, so NowLocked has a callable clock.
    clock_ = clock ? std::move(clock) : Clock(SteadyMicrosAtMillisecondResolution);
}

uint64_t StreamStatistics::NowLocked() const {
    return clock_();
}

void StreamStatistics::UpdateFrameRate() {
    const platform::MutexLock guard(lock_);
    UpdateFrameRateLocked(NowLocked());
}

void StreamStatistics::UpdateFrameRateLocked(uint64_t now) {
    frameTimes_[static_cast<std::size_t>(frameHead_)] = now;
    if (frameCount_ >= 2) {
        // frameCount_ does not yet include this frame, so it equals the number of intervals back
        // to the oldest time. Times 0, 10000 and 20000 give 20000 / 2 = 10000 microseconds and a
        // rate of 100 on the third frame.
        const uint64_t oldest = frameTimes_[static_cast<std::size_t>(Wrap(frameHead_ - frameCount_))];
        // Frames within one clock tick, or a clock that went back, give no usable interval: the last
        // rate stands instead of an infinite or negative one.
        if (now > oldest) {
            const double meanInterval = static_cast<double>(now - oldest) / frameCount_;
            frameRate_ = static_cast<float>(1000000.0 / meanInterval);
        }
    } else {
        // The first two frames after a reset of the ring report 0.
        frameRate_ = 0.0F;
    }
    frameHead_ = Wrap(frameHead_ + 1);
    if (frameCount_ < kMaxSamples) {
        ++frameCount_;
    }
}

void StreamStatistics::AddDataRateSample(uint32_t bytes) {
    const platform::MutexLock guard(lock_);
    AddDataRateSampleLocked(bytes, NowLocked());
}

void StreamStatistics::AddDataRateSampleLocked(uint32_t bytes, uint64_t now) {
    rateSamples_[static_cast<std::size_t>(rateHead_)] = DataRateSample{bytes, now};
    rateHead_ = Wrap(rateHead_ + 1);
    if (rateCount_ < kMaxSamples) {
        ++rateCount_;
    }
}

float StreamStatistics::AverageDataRate() const {
    const platform::MutexLock guard(lock_);
    if (rateCount_ < 2) {
        return 0.0F;
    }
    double sum = 0.0;
    int32_t pairs = 0;
    // The start may be negative and is wrapped on use. A pair is rated by its later sample: 5000
    // bytes arriving 10000 microseconds after the previous sample count as 500000 bytes per
    // second, and the result is the mean of these rates.
    for (int32_t k = rateHead_ - rateCount_; k < rateHead_ - 1; ++k) {
        const DataRateSample& earlier = rateSamples_[static_cast<std::size_t>(Wrap(k))];
        const DataRateSample& later = rateSamples_[static_cast<std::size_t>(Wrap(k + 1))];
        // Pairs without a positive interval carry no rate; they are left out of the average.
        if (later.time <= earlier.time) {
            continue;
        }
        sum += 1000000.0 / static_cast<double>(later.time - earlier.time) * later.bytes;
        ++pairs;
    }
    return pairs == 0 ? 0.0F : static_cast<float>(sum / pairs);
}

void StreamStatistics::SetLatestImageSize(uint32_t bytes) {
    const platform::MutexLock guard(lock_);
    latestImageSize_ = bytes;
}

void StreamStatistics::UpdateStatusByBlockId(uint64_t blockId) {
    const platform::MutexLock guard(lock_);
    UpdateStatusLocked(blockId);
}

void StreamStatistics::SetGapWindow(uint64_t blocks) {
    const platform::MutexLock guard(lock_);
    gapWindow_ = blocks;
}

void StreamStatistics::AppendStatusLocked(uint8_t status) {
    // Once 2500 entries are in, the next one overwrites slot 0, so History returns slots in
    // storage order, not by age.
    history_[historyCounter_ % kHistoryLength] = status;
    ++historyCounter_;
}

void StreamStatistics::UpdateStatusLocked(uint64_t blockId, uint8_t status) {
    const auto book = [&](uint8_t entry) ZBK_REQUIRES(lock_) {
        AppendStatusLocked(entry);
        ++(entry == kStatusDelivered ? delivered_ : underrun_);
    };
    if (!hasPreviousBlock_) {
        book(status);
    } else if (blockId > previousBlockId_ && blockId - previousBlockId_ < gapWindow_) {
        // After ID 10, ID 13 books 11 and 12 as missing and 13 with the given status. The gap must
        // be below gapWindow_, which also bounds this loop while the lock is held.
        for (uint64_t id = previousBlockId_ + 1; id < blockId; ++id) {
            book(kStatusMissing);
        }
        book(status);
    }
    // An uncounted ID still becomes the previous one, so counting resumes from the new numbering.
    hasPreviousBlock_ = true;
    previousBlockId_ = blockId;
}

void StreamStatistics::RecordMissingBlock(uint64_t blockId) {
    const platform::MutexLock guard(lock_);
    UpdateStatusLocked(blockId, kStatusMissing);
}

void StreamStatistics::RecordMissingFrame() {
    const platform::MutexLock guard(lock_);
    // No ID is known here, so previousBlockId_ stays as it was.
    AppendStatusLocked(kStatusMissing);
    ++underrun_;
}

void StreamStatistics::RecordFrame(const FrameSample& sample) {
    const platform::MutexLock guard(lock_);
    const uint64_t now = NowLocked();
    UpdateFrameRateLocked(now);
    AddDataRateSampleLocked(sample.dataRateBytes, now);
    if (sample.setLatestImageSize) {
        latestImageSize_ = sample.latestImageSize;
    }
    if (sample.countBlockId) {
        UpdateStatusLocked(sample.blockId);
    }
}

void StreamStatistics::ResetForStart() {
    const platform::MutexLock guard(lock_);
    delivered_ = 0;
    underrun_ = 0;
    latestImageSize_ = 0;
    history_.fill(0);
    historyCounter_ = 0;
    // The first block of the new acquisition then has no predecessor and opens no gap.
    hasPreviousBlock_ = false;
    previousBlockId_ = 0;
}

void StreamStatistics::ResetTimingRings() {
    const platform::MutexLock guard(lock_);
    // Old times stay in the slots, but a count of 0 keeps the calculations from reading them.
    frameHead_ = 0;
    frameCount_ = 0;
    rateHead_ = 0;
    rateCount_ = 0;
}

void StreamStatistics::ClearTimingRing() {
    const platform::MutexLock guard(lock_);
    rateSamples_.fill(DataRateSample{});
    rateHead_ = 0;
    rateCount_ = 0;
}

uint64_t StreamStatistics::Delivered() const {
    const platform::MutexLock guard(lock_);
    return delivered_;
}

uint64_t StreamStatistics::Underrun() const {
    const platform::MutexLock guard(lock_);
    return underrun_;
}

float StreamStatistics::FrameRate() const {
    const platform::MutexLock guard(lock_);
    return frameRate_;
}

uint32_t StreamStatistics::LatestImageSize() const {
    const platform::MutexLock guard(lock_);
    return latestImageSize_;
}

std::array<uint8_t, StreamStatistics::kHistoryLength> StreamStatistics::History() const {
    const platform::MutexLock guard(lock_);
    return history_;
}

int32_t StreamStatistics::FrameTimeCount() const {
    const platform::MutexLock guard(lock_);
    return frameCount_;
}

}  // namespace zembrak::GenTL
