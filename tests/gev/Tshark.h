#pragma once

#include <string>
#include <vector>

namespace zembrak::testing {

// Reads a capture file with tshark and returns, per packet that passes the display filter, the values of
// the given fields (empty text for a field the packet lacks). Runs tshark without a shell; the arguments
// are the test's own.
std::vector<std::vector<std::string>> TsharkFields(const std::string& capture,
                                                   const std::string& displayFilter,
                                                   const std::vector<std::string>& fields);

}  // namespace zembrak::testing
