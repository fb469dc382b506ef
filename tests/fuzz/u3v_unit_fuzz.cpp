// Feeds arbitrary bytes to the USB3 Vision control parsers (acknowledges as the port receives them,
// commands as the simulated camera receives them) and to the ZU3 unit header parser. Every payload
// view must stay inside the input and agree with its length field.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/zu3/U3VControlCodec.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "tests/fuzz/SpanInside.h"

namespace U3V = zembrak::GenTL::U3V;
namespace ZU3Unit = zembrak::GenTL::ZU3Unit;

using zembrak::fuzzing::Inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    if (const auto ack = U3V::ParseAck(bytes)) {
        Inside(ack->payload, bytes);
        if (ack->payload.size() != ack->length) {
            __builtin_trap();
        }
        // What the parser accepted is rebuilt byte for byte.
        const auto rebuilt = U3V::BuildAck(ack->status, ack->command, ack->requestId, ack->payload);
        for (size_t i = 0; i < rebuilt.size(); ++i) {
            if (rebuilt[i] != bytes[i]) {
                __builtin_trap();
            }
        }
    }
    if (const auto command = U3V::ParseCommand(bytes)) {
        Inside(command->data, bytes);
        if (command->header.command == U3V::WRITEMEM_CMD &&
            command->data.size() + 8 != command->header.length) {
            __builtin_trap();
        }
    }
    for (size_t offset = 0; offset <= bytes.size(); offset += 7) {
        const auto header = ZU3Unit::ParseHeader(bytes.subspan(offset));
        const auto tag = ZU3Unit::TagAt(bytes, offset);
        if (header.has_value() != (bytes.size() - offset >= ZU3Unit::kHeaderSize)) {
            __builtin_trap();
        }
        if (header &&
            (!tag || *tag != header->tag || ZU3Unit::TagWidth(header->tag) > ZU3Unit::kMaxDimension)) {
            __builtin_trap();
        }
        if (header) {
            (void)ZU3Unit::FormatForCode(ZU3Unit::TagFormatCode(header->tag));
        }
    }
    return 0;
}
