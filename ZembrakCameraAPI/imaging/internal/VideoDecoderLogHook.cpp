/*
 * Spots missing-reference messages in FFmpeg's process-wide log and flags the decoder they came
 * from. Register and Unregister keep one shared list of contexts, and the first entry installs
 * Callback while the last removal takes it out. Callback formats each message, searches it for the
 * known texts, and takes the mutex only on a hit, to walk from the logging context up to a
 * registered one.
 */
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zembrak::CameraAPI {

namespace {

using LogCallback = void (*)(void*, int, const char*, va_list);

// Neither pointer is owned. The context serves only as a key to compare, while the flags must stay
// valid until Unregister.
struct Registration {
    const AVCodecContext* context;
    std::atomic<uint32_t>* flags;
};

struct HookState {
    platform::Mutex mutex{platform::LockLevel::VideoDecoderLogHook};
    std::vector<Registration> decoders ZBK_GUARDED_BY(mutex);
    bool installed ZBK_GUARDED_BY(mutex) = false;
    // Atomic because Callback reads it without the mutex.
    std::atomic<LogCallback> passOn = av_log_default_callback;
};

HookState& State() {
    static HookState state;
    return state;
}

// Texts FFmpeg 5.1 logs when a picture refers to a reference it does not have. H.264 conceals a lost
// frame (it logs the frame-number gap at debug level and decodes against a stand-in) without setting
// the picture's decode-error flags, so its log is the only sign.
constexpr const char* kMissingReferenceTexts[] = {
    "Could not find ref with POC",               // HEVC
    "Frame num gap",                             // H.264
    "reference picture missing during reorder",  // H.264
    "Missing reference picture",                 // H.264
};
// The logging context itself plus three parents.
constexpr int kContextsExamined = 4;

bool NamesAMissingReference(const char* message) {
    return std::any_of(std::begin(kMissingReferenceTexts), std::end(kMissingReferenceTexts),
                       [&](const char* text) { return std::strstr(message, text) != nullptr; });
}

}  // namespace

void VideoDecoderLogHook::Register(const AVCodecContext* context, std::atomic<uint32_t>* flags) {
    HookState& s = State();
    const platform::MutexLock lock(s.mutex);
    if (!s.installed) {
        av_log_set_callback(&VideoDecoderLogHook::Callback);
        s.installed = true;
    }
    // A context registered twice keeps its first flags pointer; the second is ignored.
    const bool known = std::any_of(s.decoders.begin(), s.decoders.end(),
                                   [&](const Registration& r) { return r.context == context; });
    if (!known) {
        s.decoders.push_back({context, flags});
    }
}

void VideoDecoderLogHook::Unregister(const AVCodecContext* context) {
    HookState& s = State();
    const platform::MutexLock lock(s.mutex);
    // Compares addresses only, so the context may already be freed. Callback sets flags under this
    // same mutex, so once this returns no message can write to the removed entry's flags.
    std::erase_if(s.decoders, [&](const Registration& r) { return r.context == context; });
    if (s.decoders.empty() && s.installed) {
        av_log_set_callback(s.passOn.load());
        s.installed = false;
    }
}

bool VideoDecoderLogHook::Installed() {
    HookState& s = State();
    const platform::MutexLock lock(s.mutex);
    return s.installed;
}

void VideoDecoderLogHook::SetPassOn(LogCallback callback) {
    HookState& s = State();
    const platform::MutexLock lock(s.mutex);
    // Callback calls this pointer unchecked, so null becomes the default. While the hook is
    // installed, storing it is enough, since Callback loads it for each message.
    s.passOn = callback != nullptr ? callback : av_log_default_callback;
    if (!s.installed) {
        av_log_set_callback(s.passOn.load());
    }
}

void VideoDecoderLogHook::Callback(void* logContext, int level, const char* format, va_list args) {
    HookState& s = State();
    if (format != nullptr) {
        char message[1024];
        va_list copy;
        // vsnprintf consumes its va_list, and the pass-on call below still needs the original.
        va_copy(copy, args);
        // Longer messages are cut to 1023 characters, so a text beyond that is not found.
        std::vsnprintf(message, sizeof message, format, copy);
        va_end(copy);
        if (NamesAMissingReference(message)) {
            const platform::MutexLock lock(s.mutex);
            void* current = logContext;
            for (int i = 0; i < kContextsExamined && current != nullptr; ++i) {
                const auto match = std::find_if(s.decoders.begin(), s.decoders.end(),
                                                [&](const Registration& r) { return r.context == current; });
                if (match != s.decoders.end()) {
                    match->flags->fetch_or(kMissingReference);
                    break;
                }
                // A struct that logs through av_log starts with a pointer to its AVClass. The
                // class gives the byte offset of the field holding the parent context, and 0 means
                // there is none.
                const AVClass* cls = *static_cast<const AVClass* const*>(current);
                if (cls == nullptr || cls->parent_log_context_offset <= 0) {
                    break;
                }
                current = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(current) +
                                                          cls->parent_log_context_offset);
            }
        }
    }
    // Runs with the mutex released, so a pass-on callback may call back into this class without
    // deadlock.
    s.passOn.load()(logContext, level, format, args);
}

}  // namespace zembrak::CameraAPI
