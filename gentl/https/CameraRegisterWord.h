#pragma once

#include <cstdint>

namespace zembrak::GenTL {

class Port;

// A 4-byte camera register through an HTTPS camera's port. The port hands 4-byte values over in the
// GigE Vision view (the camera's most significant byte first), so the value is that word in network order.
int32_t ReadCameraWord(Port& port, uint32_t address, uint32_t& value);
// Writes `value` as the port takes 4-byte values from callers: in host order.
int32_t WriteCameraWord(Port& port, uint32_t address, uint32_t value);

}  // namespace zembrak::GenTL
