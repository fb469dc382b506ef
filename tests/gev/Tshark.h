#pragma once

#include <string>
#include <vector>

namespace zembrak::testing {

// Reads a capture file with tshark and returns, per packet that passes the display filter, the values of
// the given fields (empty text for a field the packet lacks). Runs tshark without a shell; the arguments
// are the test's own. `decodeAs` (e.g. "udp.port==50000,gvsp") goes to tshark's -d when not empty;
// `preferences` to -o, one each (e.g. "tls.keylog_file:/tmp/keys").
std::vector<std::vector<std::string>> TsharkFields(const std::string& capture,
                                                   const std::string& displayFilter,
                                                   const std::vector<std::string>& fields,
                                                   const std::string& decodeAs = {},
                                                   const std::vector<std::string>& preferences = {});

}  // namespace zembrak::testing
