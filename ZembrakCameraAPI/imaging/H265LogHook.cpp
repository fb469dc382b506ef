/*
 * Turns one FFmpeg log text into a flag bit on the decoder that logged it. Register and Unregister
 * keep a process-wide list of codec contexts under one mutex, and Callback searches that list on
 * whichever thread logs. A decoder must be registered before its messages can be matched, and
 * unregistered before its flags are destroyed.
 */
#include "ZembrakCameraAPI/imaging/H265LogHook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace zembrak::CameraAPI {

namespace {

struct Registration {
    const AVCodecContext* context;
    std::atomic<uint32_t>* flags;
};

struct HookState {
    std::mutex mutex;
    std::vector<Registration> decoders;
    bool installed = false;
};

HookState& State() {
    static HookState state;
    return state;
}

constexpr const char* kMissingRefText = "Could not find ref with POC";
constexpr int kContextsExamined = 4;

}  // namespace

void H265LogHook::Register(const AVCodecContext* context, std::atomic<uint32_t>* flags) {
    HookState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.installed) {
        av_log_set_callback(&H265LogHook::Callback);
        s.installed = true;
    }
    // A context registered twice keeps its first flags pointer; the later one is ignored.
    const bool known = std::any_of(s.decoders.begin(), s.decoders.end(),
                                   [&](const Registration& r) { return r.context == context; });
    if (!known) {
        s.decoders.push_back({context, flags});
    }
}

void H265LogHook::Unregister(const AVCodecContext* context) {
    HookState& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.decoders, [&](const Registration& r) { return r.context == context; });
    if (s.decoders.empty() && s.installed) {
        av_log_set_callback(av_log_default_callback);
        s.installed = false;
    }
}

bool H265LogHook::Installed() {
    HookState& s = State();
    std::lock_guard lock(s.mutex);
    return s.installed;
}

void H265LogHook::Callback(void* logContext, int level, const char* format, va_list args) {
    if (format != nullptr) {
        char message[1024];
        // vsnprintf consumes the list it is given, so it gets a copy and args stays usable for the
        // default callback below.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(message, sizeof message, format, copy);
        va_end(copy);
        // Tested before locking, so ordinary messages never wait for the mutex.
        if (std::strstr(message, kMissingRefText) != nullptr) {
            HookState& s = State();
            // Held through fetch_or, so once Unregister returns no callback can still write to
            // that decoder's flags.
            std::lock_guard lock(s.mutex);
            void* current = logContext;
            for (int i = 0; i < kContextsExamined && current != nullptr; ++i) {
                const auto match = std::find_if(s.decoders.begin(), s.decoders.end(),
                                                [&](const Registration& r) { return r.context == current; });
                if (match != s.decoders.end()) {
                    match->flags->fetch_or(kMissingReference);
                    break;
                }
                // FFmpeg contexts that can log begin with a pointer to their AVClass; a parent
                // offset of 0 means there is no parent to climb to.
                const AVClass* cls = *static_cast<const AVClass* const*>(current);
                if (cls == nullptr || cls->parent_log_context_offset <= 0) {
                    break;
                }
                current = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(current) +
                                                          cls->parent_log_context_offset);
            }
        }
    }
    av_log_default_callback(logContext, level, format, args);
}

}  // namespace zembrak::CameraAPI
