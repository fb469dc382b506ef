// Feeds arbitrary datagrams to the GVCP parsers: commands (as the simulated camera receives them) and
// acknowledges (as discovery and the port receive them). Every payload view must stay inside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/gev/GvcpCodec.h"
#include "tests/fuzz/SpanInside.h"

namespace Gvcp = zembrak::GenTL::Gvcp;

using zembrak::fuzzing::Inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);

    if (const auto command = Gvcp::ParseCommand(datagram)) {
        Inside(command->payload, datagram);
        if (command->payload.size() != command->header.length) {
            __builtin_trap();
        }
        (void)Gvcp::ParseForceIp(*command);
        if (const auto reads = Gvcp::ParseReadReg(*command);
            reads && reads->size() * 4 != command->payload.size()) {
            __builtin_trap();
        }
        (void)Gvcp::ParseWriteReg(*command);
        (void)Gvcp::ParseReadMem(*command);
        if (const auto write = Gvcp::ParseWriteMem(*command)) {
            Inside(write->data, datagram);
        }
    }
    if (const auto ack = Gvcp::ParseAck(datagram)) {
        Inside(ack->payload, datagram);
        (void)Gvcp::ParsePendingAck(*ack);
    }
    if (const auto payload = Gvcp::ParseDiscoveryAck(datagram)) {
        if (size < Gvcp::kDiscoveryAckSize) {
            __builtin_trap();
        }
        (void)Gvcp::PayloadText(*payload, Gvcp::kAckSerial, Gvcp::kAckSerialWidth);
        (void)Gvcp::PayloadClassMarker(*payload);
    }
    return 0;
}
