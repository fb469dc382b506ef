#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SocketAddress.h"

namespace zembrak::testing {

// A GVCP exchange as tshark's dissector reads it: the data length of every WRITEMEM command and the status
// of every acknowledge, in the order of the exchange.
struct GVCPWrites {
    std::vector<uint64_t> writeMemDataLengths;
    std::vector<std::string> ackStatuses;
};

// Writes an exchange (each command from `host` to `camera`, then its answer) into a capture file in the
// temporary folder; its path. `name` keeps captures of tests running at once apart.
std::string WriteGVCPCapture(const std::string& name, const platform::SocketAddress& host,
                             const platform::SocketAddress& camera,
                             const std::vector<std::vector<uint8_t>>& commands,
                             const std::vector<std::vector<uint8_t>>& answers);

// The same capture handed to tshark, then removed.
GVCPWrites TsharkGVCPWrites(const std::string& name, const platform::SocketAddress& host,
                            const platform::SocketAddress& camera,
                            const std::vector<std::vector<uint8_t>>& commands,
                            const std::vector<std::vector<uint8_t>>& answers);

}  // namespace zembrak::testing
