/*
 * Creates firmware messages and converts them to and from their fixed byte layout: code at 0,
 * length at 4, data from 8.
 */
#include "ZembrakCameraAPI/internal/FirmwareMessage.h"

#include <algorithm>

#include "platform/ByteOrder.h"

FirmwareMessage FirmwareMessage::Plain(uint32_t code) {
    FirmwareMessage message;
    message.code = code;
    return message;
}

FirmwareMessage FirmwareMessage::WithData(uint32_t code, std::span<const uint8_t> bytes) {
    FirmwareMessage message;
    message.code = code;
    // Bytes past kDataSize are dropped without an error and the length counts what was kept, so
    // longer input has to be split by the caller.
    const std::size_t n = std::min(bytes.size(), kDataSize);
    std::copy_n(bytes.begin(), n, message.data.begin());
    message.length = static_cast<uint32_t>(n);
    return message;
}

FirmwareMessage FirmwareMessage::WithText(uint32_t code, std::string_view text, uint32_t length) {
    FirmwareMessage message;
    message.code = code;
    message.length = length;
    // Copying stops at 1023 characters; the data starts out zeroed, so the terminator is already
    // in place.
    std::copy_n(text.begin(), std::min(text.size(), kDataSize - 1), message.data.begin());
    return message;
}

std::array<uint8_t, FirmwareMessage::kSize> FirmwareMessage::Build() const {
    std::array<uint8_t, kSize> out{};
    zembrak::platform::StoreLE32(out, 0, code);
    zembrak::platform::StoreLE32(out, 4, length);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return out;
}

std::optional<FirmwareMessage> FirmwareMessage::Parse(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize) {
        return std::nullopt;
    }
    FirmwareMessage message;
    message.code = zembrak::platform::LoadLE32(bytes, 0);
    message.length = zembrak::platform::LoadLE32(bytes, 4);
    std::copy(bytes.begin() + 8, bytes.end(), message.data.begin());
    return message;
}

void FirmwareMessage::TerminateText() {
    // A length of 5 clears data[5]; a length of 1024 or more is clamped to 1023, which overwrites
    // the last data byte.
    data[std::min<std::size_t>(length, kDataSize - 1)] = 0;
}
