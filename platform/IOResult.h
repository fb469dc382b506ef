#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace zembrak::platform {

enum class IOStatus : int32_t {
    Ok = 0,       // `bytes` moved; a datagram may legitimately be empty
    Timeout = 1,  // nothing arrived (or could be sent) before the time-out
    Closed = 2,   // the stream peer closed, or the socket was shut down locally
    Dropped = 3,  // a datagram larger than the buffer arrived and was thrown away whole
    Error = 4,    // `error` holds the system error
};

// Outcome of one socket transfer. Partial transfers of the *All helpers report the bytes moved so far
// together with the status that ended them.
struct IOResult {
    IOStatus status = IOStatus::Error;
    size_t bytes = 0;
    std::error_code error;

    bool Ok() const { return status == IOStatus::Ok; }
};

}  // namespace zembrak::platform
