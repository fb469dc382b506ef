#pragma once

#include <cstdint>

// Vocabulary of camera connections, buffering and device events. Handle, DeviceBase and Camera
// take and return these; they live apart from those classes so that callers that only pass codes
// around (the Python module, logging) need not pull in the camera headers.

namespace zembrak::CameraAPI {

// The camera family behind a Handle. U3V, ONVIF and RTSP are declared for applications and are
// never produced by discovery.
enum InterfaceType : int32_t {
    IF_UNDEFINED = 0,
    U3V = 1,
    GEV = 2,
    JWD = 3,
    HXS = 4,
    ZBK = 5,
    ONVIF = 0xF000,
    ZU3 = 0xF001,
    RTSP = 0xF002,
};

// The GenTL device-access flags, passed unchanged to the transport layer's device open. The node
// map has its own, unrelated GenICam::AccessMode.
enum AccessMode : int32_t {
    AM_UNKNOWN = 0,
    AM_NONE = 1,
    AM_READ_ONLY = 2,
    AM_CONTROL = 3,
    AM_EXCLUSIVE = 4,
};

// The value space of the TCP-stream flag handed to an implementation's Start.
enum StreamProtocol : int32_t {
    SP_GVSP = 0,
    SP_TCP = 1,
};

// Declared for applications; no operation takes it.
enum PeripheralDeviceType : int32_t {
    UNDEFINED_DEVICE = 0,
    DEV_UART = 1,
};

// BM_DIRECT keeps only the newest frame (NewestOnly); BM_BUFFERED delivers oldest first.
enum BufferMode : int32_t {
    BM_DIRECT = 0,
    BM_BUFFERED = 1,
};

// First argument of a device-event callback. SL_FATAL is 0x80000000 as an unsigned code.
enum SeverityLevel : int32_t {
    SL_INFO = 0x10000000,
    SL_WARNING = 0x20000000,
    SL_ERROR = 0x40000000,
    SL_FATAL = INT32_MIN,
};

// Second argument of a device-event callback. A lost device is reported as
// ZBK_DEVICE_DISCONNECTED; the heartbeat and I/O codes are declared for applications.
enum DeviceEvent : int32_t {
    ZBK_DEVICE_DISCONNECTED = 0x40000001,
    ZBK_DEVICE_HEARTBEAT_TIMEOUT = 0x20000001,
    ZBK_DEVICE_FIRMWARE_IS_UPDATING = 0x10001000,
    ZBK_DEVICE_IO_OPERATION_ABORTED = 995,
};

}  // namespace zembrak::CameraAPI
