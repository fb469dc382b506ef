/*
 * Builds the endpoints of one USB interface setting by walking its raw descriptor bytes. The
 * constructor copies the interface descriptor, creates an endpoint object for each endpoint
 * descriptor it accepts, and records in consumed_ how far it got. EndPoint() then looks these
 * objects up by address.
 */
#include "gentl/zu3/USBAltInterface.h"

#include <algorithm>

USBAltInterface::USBAltInterface(CCyUSBEndPoint::Handle* device, std::span<const uint8_t> block) {
    if (block.size() < 2 || block[0] < 2 || block[0] > block.size()) {
        // An unusable block counts as fully consumed and yields no endpoints.
        consumed_ = block.size();
        return;
    }
    std::copy_n(block.begin(), std::min<std::size_t>(block[0], descriptor_.size()), descriptor_.begin());
    // Byte 4 of an interface descriptor is its endpoint count, capped here at kMaxEndpoints.
    const std::size_t wanted = std::min<std::size_t>(descriptor_[4], kMaxEndpoints);
    std::size_t offset = block[0];
    // Each descriptor is taken by its own length; a length below 2 would never advance and ends the walk,
    // and so does the next interface descriptor.
    while (endpoints_.size() < wanted && block.size() - offset >= 2) {
        const uint8_t length = block[offset];
        const uint8_t type = block[offset + 1];
        if (length < 2 || length > block.size() - offset || type == 4) {
            break;
        }
        const auto descriptor = block.subspan(offset, length);
        offset += length;
        if (type != 5 || length < 7) {
            // Other descriptor types are stepped over, as offset has already moved on.
            continue;
        }
        std::span<const uint8_t> companion;
        // Type 0x30 is the SuperSpeed companion, which directly follows its endpoint. With lengths
        // 9, 7 and 6, the endpoint starts at 9, the companion at 16, and the walk goes on at 22.
        if (block.size() - offset >= 6 && block[offset + 1] == 0x30 && block[offset] >= 6 &&
            block[offset] <= block.size() - offset) {
            companion = block.subspan(offset, block[offset]);
            offset += block[offset];
        }
        endpoints_.push_back(std::make_unique<CCyUSBEndPoint>(device, descriptor, companion));
    }
    consumed_ = offset;
}

// The endpoint returned stays owned by this object; an unknown address gives null.
CCyUSBEndPoint* USBAltInterface::EndPoint(uint8_t address) const {
    for (const auto& endpoint : endpoints_) {
        if (endpoint->Address() == address) {
            return endpoint.get();
        }
    }
    return nullptr;
}
