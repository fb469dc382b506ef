// GVSP packets and TCP stream frame headers as a camera could send them.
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
    }
    if (const auto frame = zembrak::GenTL::StreamFrameHeader::Parse(bytes)) {
        (void)frame->TotalSize();
        (void)frame->Build();
    }
    return 0;
}
