// Feeds arbitrary datagrams to the GVCP parsers: commands (as the simulated camera receives them) and
// acknowledges (as discovery and the port receive them). Every payload view must stay inside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/gev/GVCPCodec.h"
#include "tests/fuzz/SpanInside.h"

namespace GVCP = zembrak::GenTL::GVCP;

using zembrak::fuzzing::Inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> datagram(data, size);

    if (const auto command = GVCP::ParseCommand(datagram)) {
        Inside(command->payload, datagram);
        if (command->payload.size() != command->header.length) {
            __builtin_trap();
        }
        (void)GVCP::ParseForceIP(*command);
        if (const auto reads = GVCP::ParseReadReg(*command);
            reads && reads->size() * 4 != command->payload.size()) {
            __builtin_trap();
        }
        (void)GVCP::ParseWriteReg(*command);
        (void)GVCP::ParseReadMem(*command);
        if (const auto write = GVCP::ParseWriteMem(*command)) {
            Inside(write->data, datagram);
        }
    }
    if (const auto ack = GVCP::ParseAck(datagram)) {
        Inside(ack->payload, datagram);
        (void)GVCP::ParsePendingAck(*ack);
    }
    if (const auto payload = GVCP::ParseDiscoveryAck(datagram)) {
        if (size < GVCP::kDiscoveryAckSize) {
            __builtin_trap();
        }
        (void)GVCP::PayloadText(*payload, GVCP::kAckSerial, GVCP::kAckSerialWidth);
        (void)GVCP::PayloadClassMarker(*payload);
    }
    return 0;
}
