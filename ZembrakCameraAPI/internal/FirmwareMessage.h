#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// One message of a firmware update: the unit the GigE Vision firmware port exchanges over TCP (always
// the whole 1032 bytes, little-endian numbers) and the element of an updater's progress queue.
struct FirmwareMessage {
    static constexpr std::size_t kSize = 1032;
    static constexpr std::size_t kDataSize = 1024;

    // Host to camera.
    static constexpr uint32_t kStart = 0x80000001;
    static constexpr uint32_t kImageSize = 0x80000005;
    static constexpr uint32_t kImageChunk = 0x80000007;
    static constexpr uint32_t kImageEnd = 0x8000000B;
    // Camera to host.
    static constexpr uint32_t kStartAccepted = 0x80000002;
    static constexpr uint32_t kSizeAccepted = 0x80000006;
    static constexpr uint32_t kChunkAccepted = 0x80000008;
    // Camera to host, and the USB3 updater's own outcome and progress messages.
    static constexpr uint32_t kDone = 0x8000000C;
    static constexpr uint32_t kFailed = 0x8000000D;
    static constexpr uint32_t kProgress = 0x8000000E;

    uint32_t code = 0;
    uint32_t length = 0;
    std::array<uint8_t, kDataSize> data{};

    // A message without data (length 0, data zeroed).
    static FirmwareMessage Plain(uint32_t code);
    // A message carrying `bytes` (at most kDataSize of them are kept).
    static FirmwareMessage WithData(uint32_t code, std::span<const uint8_t> bytes);
    // A text message: the text (cut to fit with its terminating zero) and the given length field.
    static FirmwareMessage WithText(uint32_t code, std::string_view text, uint32_t length);

    std::array<uint8_t, kSize> Build() const;
    // Empty unless exactly kSize bytes are given.
    static std::optional<FirmwareMessage> Parse(std::span<const uint8_t> bytes);

    // Ends the data with a zero after the meaningful bytes (the length field, at most kDataSize - 1), so
    // the data can be handed out as text whatever the sender put there.
    void TerminateText();
    const char* Text() const { return reinterpret_cast<const char*>(data.data()); }
};
