/*
 * Walks the configuration block descriptor by descriptor, builds a USBAltInterface from each
 * interface descriptor and then counts the alternates that share an interface number. A block
 * shorter than its nine-byte header leaves the object empty.
 */
#include "gentl/zu3/USBConfiguration.h"

#include <algorithm>

USBConfiguration::USBConfiguration(CCyUSBEndPoint::Handle* device, std::span<const uint8_t> block) {
    if (block.size() < 9 || block[0] < 9) {
        return;
    }
    // Copied before the walk because TotalLength reads it from descriptor_.
    std::copy_n(block.begin(), descriptor_.size(), descriptor_.begin());
    const std::size_t end = std::min<std::size_t>(TotalLength(), block.size());
    std::size_t offset = block[0];
    while (offset + 2 <= end && alternates_.size() < kMaxAltSettings) {
        const uint8_t length = block[offset];
        if (length < 2 || length > end - offset) {
            break;
        }
        if (block[offset + 1] == 4) {
            auto alt = std::make_unique<USBAltInterface>(device, block.subspan(offset, end - offset));
            // Advancing by at least this descriptor's length, 2 or more, keeps the loop from
            // standing still.
            offset += std::max<std::size_t>(alt->Consumed(), length);
            alternates_.push_back(std::move(alt));
        } else {
            offset += length;
        }
    }
    for (const auto& alt : alternates_) {
        const auto count = std::count_if(alternates_.begin(), alternates_.end(), [&](const auto& other) {
            return other->InterfaceNumber() == alt->InterfaceNumber();
        });
        alt->SetAltSettingCount(static_cast<uint8_t>(count));
    }
}
