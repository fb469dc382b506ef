#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderState.h"

namespace zembrak::CameraAPI {

// The private context of H264Decoder: besides the shared decoder state, the retry buffer, the
// pending-output queue and the parameter-set cache.
class H264Decoder_impl final : public VideoDecoderState {
public:
    static constexpr std::size_t kPendingCapacity = 32;

    H264Decoder_impl();
    ~H264Decoder_impl() override;

    // Diagnostics for tests.
    const H264AccessUnit::ParameterSetCache& ParameterSets() const { return parameterSets_; }

private:
    enum class Stage { None, Send, Receive, Transfer };
    struct Outcome {
        int ret = 0;
        Stage stage = Stage::None;
        bool accepted = false;
        bool delivered = false;
        FrameMetadata metadata;
        bool found = false;
        int flags = 0;
    };
    struct PendingEntry {
        Image image;
        FrameMetadata metadata;
        bool found = false;
        int flags = 0;
    };

    // `src` has been checked: data present, payload PT_ZBK_H264.
    Error DecodeUnit(const Image& src, Image& dst, PixelFormat pixelFormat) override ZBK_REQUIRES(mutex_);
    // The pending pictures and the IDR frame under validation; the parameter sets stay for a retry.
    void ForgetRecovery() override;
    void ForgetCaches() override;
    void Flush();
    void EnterWaiting();

    Outcome SendReceive(const uint8_t* bytes, std::size_t size, const FrameMetadata& m, Image& target);
    int QueuePending(AVFrame* picture, const FrameMetadata& fallback);
    // Adds the missing-reference bit that FFmpeg's log reported since the last delivered picture to the
    // flags of the picture `o` delivers.
    void TakeLogHookFlags(Outcome& o);
    void LogStep(int level, const char* step, int ret, const FrameMetadata& m) const;

    std::vector<uint8_t> retryBuffer_;
    std::deque<PendingEntry> pending_;
    H264AccessUnit::ParameterSetCache parameterSets_;
    uint64_t recoveryIdrFrame_ = 0;
};

}  // namespace zembrak::CameraAPI
