// GVSP packets (alone or as the kernel coalesces them) and TCP stream frame headers as a camera could
// send them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/gev/GVSPCodec.h"
#include "gentl/core/StreamFrameHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace GVSP = zembrak::GenTL::GVSP;
    const std::span<const uint8_t> bytes(data, size);
    if (const auto header = GVSP::ParseHeader(bytes)) {
        (void)GVSP::ParsePayloadTypeField(bytes, *header);
        (void)GVSP::ParseLeader(bytes, *header);
        (void)GVSP::ParseTrailer(bytes, *header);
        // A datagram the kernel may have coalesced, the likely size taken from its last byte.
        const size_t likely = size > 0 ? data[size - 1] : 0;
        const size_t segment = GVSP::CoalescedSegmentSize(bytes, likely);
        if (segment != 0 && (segment >= size || segment <= header->dataOffset)) {
            __builtin_trap();
        }
        // The same datagram as the receive path may find it placed: first header apart from the rest.
        if (header->dataOffset <= size) {
            (void)GVSP::MayEndInTrailer(bytes.first(header->dataOffset), bytes.subspan(header->dataOffset));
        }
    }
    if (const auto frame = zembrak::GenTL::StreamFrameHeader::Parse(bytes)) {
        (void)frame->TotalSize();
        (void)frame->Build();
    }
    return 0;
}
