#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"

struct FirmwareFileHeader;

// Writes the image of a USB3 (ZU3) firmware file into the camera's flash window through its control
// port: the file is checked against the camera first (magic, vendor and product id, the image inside the
// file, the flash unlock token), then the flash is unlocked and the image written in 256-byte blocks,
// paced, with a progress message after each block. Nothing is written before every check has passed.
//
// Outcome (State): 4 while running, then 1 done or 2 failed. Every failure queues exactly one
// "failed" message with its reason.
class FirmwareUpdaterZU3 : public FirmwareUpdater {
public:
    static constexpr uint64_t kUnlockAddress = 0x7FFFFFFF;
    static constexpr std::size_t kUnlockBlockSize = 128;
    static constexpr std::size_t kUnlockTokenSize = 6;
    static constexpr uint64_t kFlashWindow = 0x7F000000;
    // The window ends where the unlock register begins.
    static constexpr uint64_t kFlashWindowSize = kUnlockAddress - kFlashWindow;
    static constexpr std::size_t kBlockSize = 256;
    static constexpr uint32_t kTextLength = 128;
    static constexpr std::chrono::milliseconds kWritePause{10};
    static constexpr std::chrono::milliseconds kFinalPause{1000};

    // Where the unlock token comes from; by default the setting ZU3FirmwareUnlockToken.
    using TokenSource = std::function<std::optional<std::string>()>;
    explicit FirmwareUpdaterZU3(TokenSource token = {});

    // Blocks until the update has ended; the outcome is in State(). `device` is the device module's
    // handle.
    void Update(uint64_t device, const unsigned char* data, int size);

private:
    // The reason the file does not fit this camera, or empty when it does.
    std::optional<std::string> Refusal(uint64_t device, std::span<const uint8_t> file,
                                       std::optional<FirmwareFileHeader>& header,
                                       std::string& unlockToken) const;
    // The reason the flash could not be written, or empty when it was.
    std::optional<std::string> Write(uint64_t device, std::span<const uint8_t> image,
                                     const std::string& unlockToken);
    void PushText(uint32_t code, const std::string& text);

    TokenSource token_;
};
