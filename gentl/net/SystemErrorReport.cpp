/*
 * Prints the system's text for an errno value, cut to 256 bytes so that the line stays bounded;
 * the code follows uncut.
 */
#include "gentl/net/SystemErrorReport.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace zembrak::GenTL {
namespace {

constexpr std::size_t kMaxMessage = 256;

}  // namespace

void PrintSystemError(int code) {
    if (code == 0) {
        return;
    }
    std::string message = std::system_category().message(code);
    if (message.size() > kMaxMessage) {
        message.resize(kMaxMessage);
    }
    std::printf("[ERROR] : %s (code %d)\n", message.c_str(), code);
}

}  // namespace zembrak::GenTL
