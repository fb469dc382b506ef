#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// Acquisition statistics of one data stream: delivered and missing frame counts, frame and data
// rates over the latest frames, the size of the latest frame and a 2500-entry history of frame states.
//
// The receive thread writes them while application threads read them, so every access takes a small
// lock of its own; it is never held while another lock is taken.
class StreamStatistics {
public:
    static constexpr std::size_t kRingLength = 100;
    // The rings keep one slot free: at most 99 samples, 98 intervals.
    static constexpr int32_t kMaxSamples = 99;
    static constexpr std::size_t kHistoryLength = 2500;
    static constexpr uint8_t kStatusDelivered = 3;
    static constexpr uint8_t kStatusMissing = 4;

    // Microseconds on a monotonic clock. The default reads the steady clock at millisecond resolution.
    using Clock = std::function<uint64_t()>;

    StreamStatistics();

    // Tests drive the rates with a clock of their own.
    void SetClock(Clock clock);
    // A block ID this far or farther past the previous one is not counted (a restarted camera, not
    // missed frames). kHistoryLength unless a family says otherwise.
    void SetGapWindow(uint64_t blocks);

    // Records one frame arrival and recomputes the frame rate.
    void UpdateFrameRate();
    // Records the payload size of one frame for the data rate.
    void AddDataRateSample(uint32_t bytes);
    // Bytes per second averaged over the consecutive sample pairs; 0 with fewer than two samples.
    float AverageDataRate() const;
    void SetLatestImageSize(uint32_t bytes);
    // Books a delivered frame by its block ID: the frames skipped since the previous one count as
    // missing, and a block ID that does not advance (a repeat or a wrapped counter) is not counted.
    void UpdateStatusByBlockId(uint64_t blockId);
    // A frame known to be lost without a block ID (a stream reset): one missing entry.
    void RecordMissingFrame();
    // A frame that arrived but could not be kept (too large for any buffer): booked as missing by its
    // block ID, with the frames skipped before it, as UpdateStatusByBlockId books a delivered one.
    void RecordMissingBlock(uint64_t blockId);

    // Everything a receive path books for one delivered frame, under one lock and one clock reading.
    struct FrameSample {
        uint32_t dataRateBytes = 0;
        bool setLatestImageSize = false;
        uint32_t latestImageSize = 0;
        bool countBlockId = false;
        uint64_t blockId = 0;
    };
    void RecordFrame(const FrameSample& sample);

    // Start of an acquisition: counts, latest size, history and the previous block ID.
    void ResetForStart();
    // End of an acquisition: the heads and counts of both timing rings; the frame rate keeps its value.
    void ResetTimingRings();
    // Zeroes the data-rate samples as well as the ring positions.
    void ClearTimingRing();

    uint64_t Delivered() const;
    uint64_t Underrun() const;
    float FrameRate() const;
    uint32_t LatestImageSize() const;
    std::array<uint8_t, kHistoryLength> History() const;
    int32_t FrameTimeCount() const;

private:
    struct DataRateSample {
        uint32_t bytes = 0;
        uint64_t time = 0;
    };

    uint64_t NowLocked() const ZBK_REQUIRES(lock_);
    void UpdateFrameRateLocked(uint64_t now) ZBK_REQUIRES(lock_);
    void AddDataRateSampleLocked(uint32_t bytes, uint64_t now) ZBK_REQUIRES(lock_);
    void UpdateStatusLocked(uint64_t blockId, uint8_t status = kStatusDelivered) ZBK_REQUIRES(lock_);
    void AppendStatusLocked(uint8_t status) ZBK_REQUIRES(lock_);

    mutable platform::Mutex lock_{platform::LockLevel::StreamStatistics};
    Clock clock_ ZBK_GUARDED_BY(lock_);
    uint64_t delivered_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t underrun_ ZBK_GUARDED_BY(lock_) = 0;
    float frameRate_ ZBK_GUARDED_BY(lock_) = 0.0F;
    int32_t frameHead_ ZBK_GUARDED_BY(lock_) = 0;
    int32_t frameCount_ ZBK_GUARDED_BY(lock_) = 0;
    std::array<uint64_t, kRingLength> frameTimes_ ZBK_GUARDED_BY(lock_){};
    int32_t rateHead_ ZBK_GUARDED_BY(lock_) = 0;
    int32_t rateCount_ ZBK_GUARDED_BY(lock_) = 0;
    std::array<DataRateSample, kRingLength> rateSamples_ ZBK_GUARDED_BY(lock_){};
    uint32_t latestImageSize_ ZBK_GUARDED_BY(lock_) = 0;
    std::array<uint8_t, kHistoryLength> history_ ZBK_GUARDED_BY(lock_){};
    uint64_t historyCounter_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t gapWindow_ ZBK_GUARDED_BY(lock_) = kHistoryLength;
    bool hasPreviousBlock_ ZBK_GUARDED_BY(lock_) = false;
    uint64_t previousBlockId_ ZBK_GUARDED_BY(lock_) = 0;
};

}  // namespace zembrak::GenTL
