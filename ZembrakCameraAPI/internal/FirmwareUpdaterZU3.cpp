/*
 * Checks a firmware file against the connected USB3 camera, then unlocks the flash and writes the
 * image through the device's port, blocking the calling thread. Refusal comes first and hands the
 * parsed header and the unlock token back through its reference parameters, and Write depends on
 * both. Each of the two returns a failure text or nothing, which Update turns into the closing
 * messages and the state.
 */
#include "ZembrakCameraAPI/internal/FirmwareUpdaterZU3.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"
#include "gentl/core/Device.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "platform/Settings.h"

namespace {

using zembrak::GenTL::Device;
using zembrak::GenTL::GC_ERR_SUCCESS;

constexpr const char* kNotSupported = "This file is not support.";
constexpr const char* kBadVendor = "Invalid USB device Vendor ID";
constexpr const char* kUnlockFailed = "device flash unlock fail";
constexpr const char* kWriteFailed = "failed to write memory";

// A failed read gives an empty result rather than 0, so it cannot be mistaken for an id.
std::optional<uint16_t> ReadId(uint64_t device, uint64_t address) {
    uint16_t value = 0;
    uint64_t size = sizeof value;
    if (zembrak::GenTL::GCReadPort(device, address, &value, &size) != GC_ERR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool IsToken(const std::string& token) {
    // Accepts the visible ASCII characters '!' to '~'; bytes from 0x80 up fail whether char is
    // signed or not.
    return token.size() == FirmwareUpdaterZU3::kUnlockTokenSize &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// snprintf cuts the text at 1023 characters and terminates it. The arguments pass through C
// varargs, so their types must match the format and a std::string has to be given as c_str().
template <class... Args>
std::string Format(const char* format, Args... args) {
    char text[FirmwareMessage::kDataSize] = {};
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

FirmwareUpdaterZU3::FirmwareUpdaterZU3(TokenSource token) : token_(std::move(token)) {
    // Tests the member because the parameter has been moved from. The default source loads the
    // settings when an update asks for the token, not at construction.
    if (!token_) {
        token_ = [] {
            return zembrak::platform::Settings::Load().Get(
                zembrak::platform::Settings::kZU3FirmwareUnlockToken);
        };
    }
}

void FirmwareUpdaterZU3::PushText(uint32_t code, const std::string& text) {
    // The length field is kTextLength whatever the text's size, and PushMessage puts a zero at
    // that index, so listeners see at most 128 characters.
    PushMessage(FirmwareMessage::WithText(code, text, kTextLength));
}

void FirmwareUpdaterZU3::Update(uint64_t device, const unsigned char* data, int size) {
    ClearMessages();
    busy_.store(true);
    state_.store(kRunning);
    // Null data or a size of zero or less becomes an empty span, which Parse turns down as too
    // short.
    const std::span<const uint8_t> file =
        data == nullptr || size <= 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(data, size);
    std::optional<FirmwareFileHeader> header;
    std::string token;
    std::optional<std::string> failure = Refusal(device, file, header, token);
    if (!failure) {
        // An empty failure guarantees that the header is set and that its image lies inside the
        // file, which both the dereference and the subspan need.
        failure = Write(device, file.subspan(FirmwareFileHeader::kSize, header->imageSize), token);
    }
    if (failure) {
        PushText(FirmwareMessage::kFailed, *failure);
        state_.store(kFailed);
    } else {
        PushText(FirmwareMessage::kProgress, "firmware update done.");
        // The closing messages are queued before the state changes, so a reader that sees the
        // outcome in State() is not ahead of them.
        PushText(FirmwareMessage::kDone,
                 Format("device successfully updated to FW: %s", header->version.c_str()));
        state_.store(kSucceeded);
    }
    std::this_thread::sleep_for(kFinalPause);
    busy_.store(false);
}

std::optional<std::string> FirmwareUpdaterZU3::Refusal(uint64_t device, std::span<const uint8_t> file,
                                                       std::optional<FirmwareFileHeader>& header,
                                                       std::string& unlockToken) const {
    const auto vendorId = ReadId(device, Device::DEVREG_USB_VENDOR_ID);
    const auto productId = ReadId(device, Device::DEVREG_USB_PRODUCT_ID);
    if (!vendorId || !productId) {
        return std::string("failed to read the USB device IDs");
    }
    header = FirmwareFileHeader::Parse(file);
    if (!header) {
        return std::string(kNotSupported);
    }
    // A 1000-byte file declaring 600 image bytes needs 1112 and is refused, with 488 reported as
    // held.
    if (header->imageSize == 0 || !header->ImageFits(file.size())) {
        return Format("firmware file is truncated: the header declares %u image bytes, the file holds %zu",
                      header->imageSize, file.size() - std::min(file.size(), FirmwareFileHeader::kSize));
    }
    // The largest image allowed is 0xFFFFFF bytes, whose last byte lands at 0x7FFFFFFE; one more
    // would write onto the unlock register.
    if (header->imageSize > kFlashWindowSize) {
        return Format("firmware image of %u bytes does not fit the flash window", header->imageSize);
    }
    if (header->vendorId != *vendorId) {
        return std::string(kBadVendor);
    }
    if (!header->AcceptsProduct(*productId)) {
        return Format(
            "Invalid Product ID, Please check the device model and use corresponding firmware file. "
            "[%04x != %04x]",
            header->productId, *productId);
    }
    // The token is asked for last, so a file that does not match the camera is reported as such
    // even when no token is set.
    const auto token = token_();
    if (!token || !IsToken(*token)) {
        std::printf(
            "firmware update: set ZU3FirmwareUnlockToken to the camera firmware's 6-character "
            "flash unlock token\n");
        return std::string("device flash unlock fail: no 6-character unlock token in ZU3FirmwareUnlockToken");
    }
    unlockToken = *token;
    return std::nullopt;
}

std::optional<std::string> FirmwareUpdaterZU3::Write(uint64_t device, std::span<const uint8_t> image,
                                                     const std::string& unlockToken) {
    uint64_t port = 0;
    std::array<uint8_t, kUnlockBlockSize> unlock{};
    // IsToken has fixed the length at 6, so the copy stays inside the block; the other 122 bytes
    // remain zero.
    std::copy(unlockToken.begin(), unlockToken.end(), unlock.begin());
    uint64_t size = unlock.size();
    if (zembrak::GenTL::DevGetPort(device, &port) != GC_ERR_SUCCESS ||
        zembrak::GenTL::GCWritePort(port, kUnlockAddress, unlock.data(), &size) != GC_ERR_SUCCESS) {
        return std::string(kUnlockFailed);
    }
    for (std::size_t offset = 0; offset < image.size(); offset += kBlockSize) {
        const std::size_t n = std::min(kBlockSize, image.size() - offset);
        // Set again for every block, since GCWritePort takes the size by pointer and may change
        // it. A 600-byte image is written as 256, 256 and 88 bytes.
        size = n;
        if (zembrak::GenTL::GCWritePort(port, kFlashWindow + offset, image.data() + offset, &size) !=
            GC_ERR_SUCCESS) {
            return std::string(kWriteFailed);
        }
        // Shows where the block began, so a 600-byte image ends with 512 / 600. The casts cannot
        // overflow because Refusal has limited the image to the flash window.
        PushText(FirmwareMessage::kProgress, Format("  writing ... [ %d / %d ]", static_cast<int>(offset),
                                                    static_cast<int>(image.size())));
        std::this_thread::sleep_for(kWritePause);
    }
    return std::nullopt;
}
