#pragma once

#include <cstdint>

namespace zembrak::GenTL {

// Sets SO_RCVTIMEO on a descriptor. The platform sockets wait with poll() and ignore it, but it still
// bounds an owner that calls recv() on the descriptor directly. Returns setsockopt()'s result.
int SetReceiveTimeoutOption(int fd, int32_t milliseconds);

}  // namespace zembrak::GenTL
