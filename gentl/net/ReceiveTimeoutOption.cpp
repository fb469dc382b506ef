/*
 * Converts milliseconds to a timeval for the socket option: 2500 becomes 2 s and 500000 µs, and 0
 * means no time-out.
 */
#include "gentl/net/ReceiveTimeoutOption.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace zembrak::GenTL {

int SetReceiveTimeoutOption(int fd, int32_t milliseconds) {
    const timeval timeout{static_cast<time_t>(milliseconds / 1000),
                          static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

}  // namespace zembrak::GenTL
