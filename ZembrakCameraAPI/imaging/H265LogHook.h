#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zembrak::CameraAPI {

// FFmpeg's HEVC decoder reports a lost reference picture only as a log message. While any H.265 decoder is
// open, this process-wide log callback watches for that message, ORs the missing-reference bit into the
// flags of the decoder whose codec context (or a context up to three parents below it) logged it, and
// always passes the message on to FFmpeg's default callback. Installing it replaces any callback the
// application set; the last Unregister restores FFmpeg's default one.
class H265LogHook {
public:
    static constexpr uint32_t kMissingReference = 2;

    // Adds `context` with its flags, installing the callback first if needed.
    static void Register(const AVCodecContext* context, std::atomic<uint32_t>* flags);
    // Removes every entry for `context`; the last removal restores the default callback.
    static void Unregister(const AVCodecContext* context);
    static bool Installed();

    // The callback itself (public so tests can feed it messages directly).
    static void Callback(void* logContext, int level, const char* format, va_list args);
};

}  // namespace zembrak::CameraAPI
