// GVSP packets (alone or as the kernel coalesces them) and TCP stream frame headers as a camera could
// send them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/gev/GvspCodec.h"
#include "gentl/core/StreamFrameHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Gvsp = zembrak::GenTL::Gvsp;
    const std::span<const uint8_t> bytes(data, size);
    if (const auto header = Gvsp::ParseHeader(bytes)) {
        (void)Gvsp::ParsePayloadTypeField(bytes, *header);
        (void)Gvsp::ParseLeader(bytes, *header);
        (void)Gvsp::ParseTrailer(bytes, *header);
        // A datagram the kernel may have coalesced, the likely size taken from its last byte.
        const size_t likely = size > 0 ? data[size - 1] : 0;
        const size_t segment = Gvsp::CoalescedSegmentSize(bytes, likely);
        if (segment != 0 && (segment >= size || segment <= header->dataOffset)) {
            __builtin_trap();
        }
    }
    if (const auto frame = zembrak::GenTL::StreamFrameHeader::Parse(bytes)) {
        (void)frame->TotalSize();
        (void)frame->Build();
    }
    return 0;
}
