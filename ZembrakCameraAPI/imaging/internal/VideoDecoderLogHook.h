#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zembrak::CameraAPI {

// FFmpeg's H.264 and HEVC decoders report a lost reference picture only as a log message (a frame-number
// gap, a reference missing from a list, a POC that cannot be found). While any video decoder is open,
// this process-wide log callback watches for those messages, ORs the missing-reference bit into the
// flags of the decoder whose codec context (or a context up to three parents below it) logged one, and
// passes every message on. Installing it replaces any callback the application set; the last Unregister
// puts back the callback messages are passed on to, FFmpeg's default one unless a test chose another.
class VideoDecoderLogHook {
public:
    static constexpr uint32_t kMissingReference = 2;

    // Adds `context` with its flags, installing the callback first if needed.
    static void Register(const AVCodecContext* context, std::atomic<uint32_t>* flags);
    // Removes every entry for `context`; the last removal restores the pass-on callback.
    static void Unregister(const AVCodecContext* context);
    static bool Installed();

    // Where messages go after the hook has looked at them (FFmpeg's default callback to begin with).
    // While the hook is not installed, `callback` also becomes FFmpeg's log callback. Lets tests
    // capture the log without taking it from the hook.
    static void SetPassOn(void (*callback)(void*, int, const char*, va_list));

    // The callback itself (public so tests can feed it messages directly).
    static void Callback(void* logContext, int level, const char* format, va_list args);
};

}  // namespace zembrak::CameraAPI
