// Feeds arbitrary bytes to the firmware reply parser (as a stream of whole messages) and the USB3
// firmware file header parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"
#include "ZembrakCameraAPI/internal/FirmwareMessage.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"

// Reads the same bytes three ways: as back-to-back messages queued and drained, as one message of
// the whole length, and as a file header. A broken expectation traps, which the fuzzer reports as
// a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    FirmwareUpdater queue;
    // A tail shorter than kSize is left out, so Parse gets exactly kSize bytes and must accept
    // them whatever they hold.
    for (size_t offset = 0; offset + FirmwareMessage::kSize <= size; offset += FirmwareMessage::kSize) {
        const auto message = FirmwareMessage::Parse(bytes.subspan(offset, FirmwareMessage::kSize));
        if (!message) {
            __builtin_trap();
        }
        queue.PushMessage(*message);
    }
    for (const FirmwareMessage& message : queue.TakeMessages()) {
        // Every queued text ends inside its data.
        if (std::memchr(message.data.data(), 0, message.data.size()) == nullptr) {
            __builtin_trap();
        }
    }
    // The counterpart of the loop's check: a length that is no multiple of kSize must be refused.
    if (size % FirmwareMessage::kSize != 0 && FirmwareMessage::Parse(bytes)) {
        __builtin_trap();
    }

    if (const auto header = FirmwareFileHeader::Parse(bytes)) {
        if (size < FirmwareFileHeader::kSize || header->version.size() > FirmwareFileHeader::kVersionSize) {
            __builtin_trap();
        }
        // Summed in 64 bits, so an imageSize near the 32-bit limit cannot wrap and hide a false
        // fit.
        if (header->ImageFits(size) && FirmwareFileHeader::kSize + uint64_t{header->imageSize} > size) {
            __builtin_trap();
        }
        (void)header->AcceptsProduct(static_cast<uint16_t>(size));
    }
    return 0;
}
