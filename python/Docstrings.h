/*
 * Holds the help texts as C strings with static storage, grouped in one namespace per binding area
 * so that names such as kInit and kClass can recur. The binding sources pass these constants to
 * pybind11 when they define classes, methods and properties, and inline lets many sources include
 * the header with one definition each. The texts form the contract Python callers read: defaults,
 * error codes, units and lifetimes given here have to change together with the bindings and the
 * library. Several rules appear in more than one text, such as handle lifetime and image views, so
 * an edit to one needs a search for the others.
 */
#pragma once

// What help() and the type stubs show for the classes, methods and properties of _native (the GenICam
// submodule has its own in python/GenICam/Docstrings.h). pybind11 puts each method's signature in front
// of its text, and one signature and text per overload. The texts say what a call does, its arguments,
// its result, what it raises and, for texts and buffers, who owns them.

namespace zembrak_python::doc {

namespace enums {

// Asking an unnamed value for its name gives a placeholder, not an exception, so logging code can
// print a code it does not know.
inline constexpr const char* kName = "The member's name, or \"???\" for a value no member has.";
// Codes with the top bit set come out negative. 0x80000000 reads as -2147483648, so comparing a
// member with the positive hexadecimal constant is False in Python; compare members with members.
inline constexpr const char* kValue =
    "The member's code as a signed 32-bit int; members also equal that int.";

// The missing-reference codes are not ZBK_OK although a picture was delivered, so a caller testing
// for ZBK_OK alone throws usable pictures away. The ranges stay below 0x80000000, so these codes
// are positive as Python ints.
inline constexpr const char* kErrorType =
    R"doc(The codes an Error carries (Error.get_type() returns them as plain ints).

ZBK_OK (0) is success. Codes below 0x10000000 are the camera, image and decoder results;
0x10000000 to 0x10000004 are the GenICam feature layer's (the error_type of ZembrakException);
0x20008001 to 0x20008FFF are the GigE Vision status codes a camera answered with. The two
*_DECODE_MISSING_REFERENCE codes are warnings: the decoder still delivered a picture.)doc";

// The default named here is repeated in kConnect and belongs to the binding's argument default, so
// the three have to agree. The credentials form of connect takes no access mode and works in
// control mode.
inline constexpr const char* kAccessMode =
    R"doc(How Camera.connect opens a camera: the access it asks the camera for.

AM_CONTROL (the default) controls the camera, AM_EXCLUSIVE controls it and keeps every other host
out, AM_READ_ONLY only reads registers. AM_UNKNOWN and AM_NONE are listed for completeness.)doc";

// The event is the second of four callback arguments, after the severity and before the message
// and param, as kSetDeviceEventCallback lists them. A change of that order affects both texts and
// the severity text below.
inline constexpr const char* kDeviceEvent = R"doc(What a device-event callback reports (its second argument).

ZBK_DEVICE_DISCONNECTED: the connection is lost (for example after heartbeats went unanswered);
ZBK_DEVICE_HEARTBEAT_TIMEOUT: the camera missed its heartbeat; ZBK_DEVICE_FIRMWARE_IS_UPDATING:
progress of a firmware update; ZBK_DEVICE_IO_OPERATION_ABORTED: a transfer was aborted.)doc";

// 0x80000000 is one above the largest signed 32-bit value, so it wraps to the smallest. A numeric
// test such as severity >= level would rank a fatal event below every non-negative level;
// callbacks should compare with the member.
inline constexpr const char* kSeverityLevel =
    R"doc(How serious a device event is (the first argument of a device-event callback).

SL_FATAL is 0x80000000, which Python shows as the negative int -2147483648.)doc";

// The family decides which calls apply: HXS and JWD need the connect form with credentials, and
// the discovery-record getters do not check the family themselves, so callers look here first.
inline constexpr const char* kInterfaceType =
    R"doc(The family of a camera, as Handle.get_interface_type() and Camera.get_interface_type() give it.

GEV: GigE Vision; ZU3: the maker's USB3 cameras; ZBK: the maker's network cameras; HXS and JWD:
network cameras opened with a user name and password. IF_UNDEFINED: no camera. U3V, ONVIF and
RTSP are declared and never produced.)doc";

// With frames 7, 8 and 9 waiting, BM_DIRECT hands out 9 and drops 7 and 8, while BM_BUFFERED hands
// out 7, then 8, then 9. The first suits a live view, the second recording.
inline constexpr const char* kBufferMode =
    R"doc(How a stream hands frames to Camera.get_image (Camera.set_buffer_mode).

BM_DIRECT: the newest frame; older waiting frames are dropped. BM_BUFFERED: every frame, oldest
first, as long as the stream's buffers hold them.)doc";

inline constexpr const char* kStreamProtocol =
    "The stream transports of GigE Vision cameras (GVSP over UDP, or TCP); no method takes or returns it.";

// The code decides which call can read the data: PT_IMAGE works with convert, while the compressed
// types need their decoder first. Because code 4 is absent, code that walks the types should go
// over the members and not over a range of ints.
inline constexpr const char* kPayloadType = R"doc(What an Image's data buffer holds (Image.payload_type).

PT_IMAGE: pixels in Image.pixel_format; PT_JPEG: a JPEG file (JPEGDecoder); PT_ZBK_H264 and
PT_ZBK_H265: one compressed video access unit (H264Decoder, H265Decoder); PT_CHUNK_ONLY: only chunk
data; PT_UNKNOWN: not said. There is no code 4.)doc";

// A video decoder copies this field from the source frame to the picture, so an uncompressed RGB
// picture can read FT_H26X_I. Use payload_type, not this field, to decide how to read the buffer.
inline constexpr const char* kFrameType = R"doc(The kind of frame an Image holds (Image.frame_type).

FT_IMAGE: an uncompressed image; FT_JPEG: a JPEG frame; FT_H26X_I and FT_H26X_P: an H.264/H.265
key frame or predicted frame; FT_UNKNOWN (-1): not said.)doc";

// TRIG_NONE and TRIG_UNKNOWN differ: the first says the camera ran free, the second that nothing
// is known about the trigger.
inline constexpr const char* kTriggerSource = R"doc(What triggered a frame (Image.trigger_source).

TRIG_HW: a hardware trigger; TRIG_SW: a software trigger; TRIG_NONE: free run; TRIG_UNKNOWN (-1):
not said.)doc";

// RGB8 is 0x02180014 in PFNC, and its bits 16 to 23 are 0x18, which is 24 bits per pixel. The same
// shift and mask, (code >> 16) & 0xFF, also work for the negative codes, since Python shifts
// negative ints arithmetically.
inline constexpr const char* kPixelFormat =
    R"doc(The layout of an image's pixels: GenICam PFNC codes under their PFNC names.

Bits 16 to 23 of a code are the bits per pixel (PixelFormatUtil.get_bits_per_pixel). Besides the PFNC
formats there are the GigE Vision packed formats (Mono10Packed ... RGB12V1Packed) and the library's own
YUV420_NV12, YUV420_NV12_deprecated and THERMAL16 (16-bit big-endian thermal samples), whose codes are
negative as Python ints; InvalidPixelFormat is 0.)doc";

// Applies to Bayer sources, where each pixel holds one colour sample and the others are
// interpolated. The default is named again in kConvert, so the two texts change together.
inline constexpr const char* kDebayerMethod =
    R"doc(How Image.convert interpolates the colours of a Bayer image.

HQ_LINEAR (the default): high-quality linear interpolation; BI_LINEAR: bilinear; EDGE_SENSE:
edge-aware; NEAREST_NEIGHBOR: the nearest sample of each colour; OFF: no interpolation.)doc";

// Saving and loading are not symmetric: a RAW or TIFF file that save wrote cannot be read back
// with load. As 0 is no format, a zero passed by mistake does not select one.
inline constexpr const char* kFileFormat = R"doc(The file formats of Image.save and Image.load.

RAW (the data buffer's bytes as they are), BMP, JPEG and TIFF are written; BMP and JPEG are read.
There is no code 0.)doc";

// Rounding up matters for odd sizes: 1921 x 1081 becomes 961 x 541 at Scale1_2 and 241 x 136 at
// Scale1_8. Take the size from the decoded picture, as integer division of the source size comes
// out one too small.
inline constexpr const char* kJpegScale = R"doc(How much JPEGDecoder.decode scales a JPEG down while decoding.

Scale1_1 (the default) keeps its size; Scale1_2, Scale1_4 and Scale1_8 give a half, a quarter and an
eighth of the width and height, rounded up.)doc";

// The range is taken from each image anew, so the same temperature can get different colours in
// two frames. The colours show contrast within one picture and do not compare between pictures.
inline constexpr const char* kThermalColorMap = R"doc(The colour palettes of ThermalUtil.apply_color_map.

Each maps the image's own minimum-to-maximum temperature range onto its palette; Rainbow (0) is the
default.)doc";

inline constexpr const char* kPeripheralDeviceType =
    "Peripheral devices a camera may carry (UART); no method takes or returns it.";

}  // namespace enums

namespace error {

// Code that ignores the returned Error misses the failure, since nothing is raised. The comparison
// in the example works because get_type() gives an int and the enum members equal their ints.
inline constexpr const char* kClass =
    R"doc(The outcome of a camera, device-manager, image or decoder operation.

These operations never raise for a failure the library reports: they return an Error, and the caller
checks it. get_type() gives the code (compare it with ErrorType members: `error.get_type() ==
ErrorType.ZBK_OK` tests for success) and get_description() the library's English text; str() and
repr() show both with the code's name. Failures of the GenICam feature layer are raised as
ZembrakException instead.)doc";

inline constexpr const char* kInit = "An Error holding ErrorType.ZBK_OK.";
// The argument has no keyword name, so it can be renamed in the binding without breaking callers.
inline constexpr const char* kInitType =
    "An Error holding the given code, an ErrorType member (passed by position).";
inline constexpr const char* kInitCopy = "A copy of another Error: a new object with the same code.";

// A plain int and not an ErrorType, so a code without a member, such as 12345, reaches the caller
// unchanged instead of failing a conversion.
inline constexpr const char* kGetType = R"doc(The error code as a plain int.

ErrorType members equal their ints, so `error.get_type() == ErrorType.ZBK_ERROR_TIMEOUT` works; a code
that ErrorType does not name comes back as it is.)doc";

// Because Python gets its own str, the description outlives the Error it came from. It is meant
// for people; programs should branch on get_type().
inline constexpr const char* kGetDescription = R"doc(The library's English text for the code.

"OK" for ZBK_OK, "Timeout" for ZBK_ERROR_TIMEOUT, "Unknown Error." for a code without a text. The str
is a copy; the text itself belongs to the library.)doc";

inline constexpr const char* kRepr =
    R"doc(The code's name, number and text: `<Error ZBK_ERROR_TIMEOUT (2): Timeout>`.

A code that ErrorType does not name shows its number alone: `<Error 12345: Unknown Error.>`.)doc";

// Differs from repr by leaving out the number of a named code. An unnamed one shows its number
// first, as in "12345: Unknown Error.".
inline constexpr const char* kStr = R"doc(The code's name and text: `ZBK_ERROR_TIMEOUT: Timeout`.

A code that ErrorType does not name shows its number in place of the name.)doc";

}  // namespace error

namespace handle {

// The order is update, lookup, connect. A later update() rebuilds the list the handle was filled
// from, so the handle must be looked up again before it can be used for connect. kUpdate states
// the same rule from the manager's side.
inline constexpr const char* kClass = R"doc(Names one discovered camera for Camera.connect.

Create an empty Handle and have a DeviceManager lookup (get_camera_handle,
get_camera_handle_by_serial, get_camera_handle_by_ip_address) fill it in place. A filled handle stays
usable for Camera.connect until that DeviceManager's next update() or its destruction. A Handle
cannot be copied.)doc";

inline constexpr const char* kInit =
    "An empty handle: get_descriptor() is None and get_interface_type() is InterfaceType.IF_UNDEFINED.";

// None marks a handle that was not filled, which keeps it apart from an ID whose text is empty.
// Bytes are returned because the ID is not decoded, so no encoding can make this getter raise.
inline constexpr const char* kGetDescriptor = R"doc(The device ID of the camera this handle names.

Returns:
    bytes: the ID up to its first NUL byte, never decoded (a new bytes object; the handle keeps its
    own copy), or None for a handle no lookup has filled.)doc";

// Works before connect, so it can choose between the two connect forms and the right
// discovery-record getter.
inline constexpr const char* kGetInterfaceType =
    "The camera's family (InterfaceType.GEV, ZU3, ZBK, HXS or JWD); InterfaceType.IF_UNDEFINED when empty.";

}  // namespace handle

namespace camera {

// The sample shows the order that works: discover, look up, connect, start, fetch, stop. On
// destruction acquisition stops before the callbacks go, which fits the rule that an image
// callback cannot be changed while acquisition runs. Disconnecting comes last, since both earlier
// steps need the connection.
inline constexpr const char* kClass = R"doc(One camera: connection, acquisition, registers, memory, callbacks.

    manager = DeviceManager()
    manager.update()
    handle = Handle()
    manager.get_camera_handle(0, handle)
    camera = Camera()
    camera.connect(handle)
    camera.start()
    image = Image()
    error = camera.get_image(image, 1000)   # error.get_type() == ErrorType.ZBK_OK: a frame
    camera.stop()

Library failures never raise: every method returns an Error, or a tuple with the Error first. Only
argument checks raise: TypeError for an argument of the wrong type or range (a negative address, None
for an Image), ValueError for a buffer that cannot be used. GenICam features are reached through
GenICam.CameraInterface(camera).

Any method may be called from any thread, also while another thread connects or disconnects the
camera; the calls that wait for the camera let other Python threads run. When the last reference goes,
the camera stops acquisition if an image callback is set, unregisters both callbacks and disconnects.)doc";

// disconnect is the exception among the methods here: it answers ZBK_OK without a connection, so
// cleanup code can call it without checking first.
inline constexpr const char* kInit = R"doc(A camera without a connection.

is_connected() is False and get_interface_type() is InterfaceType.IF_UNDEFINED; until connect succeeds
the other methods answer ZBK_ERROR_FAILED (disconnect answers ZBK_OK).)doc";

// The old connection goes before the new one is tried, so a failed connect leaves the camera
// without a connection and not on the previous one. Callbacks go with it and have to be set after
// each successful connect.
inline constexpr const char* kConnect =
    R"doc(Connects to the camera `handle` names (any family but HXS and JWD, which need the next form).

Args:
    handle: a Handle filled by a DeviceManager lookup.
    access_mode: the access asked for; AccessMode.AM_CONTROL (the default) controls the camera,
        AM_EXCLUSIVE also keeps other hosts out, AM_READ_ONLY only reads.

Returns:
    Error: ZBK_OK once connected (the connect is tried up to three times). A previous connection,
    and the callbacks set on it, are dropped first. While another thread connects or disconnects
    this camera: ZBK_ERROR_INVALID_OPERATION.)doc";

// No access mode is taken: this form connects in control mode. It is a second signature of
// connect, told apart by its two leading text arguments after the handle.
inline constexpr const char* kConnectWithCredentials =
    R"doc(Connects to an HXS or JWD camera with the camera account's user name and password.

Args:
    handle: a Handle filled by a DeviceManager lookup for an HXS or JWD camera.
    user_id: the account's user name.
    user_pw: its password. The copy the call makes is wiped before it is freed; the str passed in
        stays the caller's.

Returns:
    Error: ZBK_OK once logged in and connected (in control mode); the library's failure code
    otherwise, for example when the camera refuses the login or its certificate does not verify.)doc";

// Waiting calls are ended before the connection is freed, because a get_image still inside would
// otherwise work on memory that is gone.
inline constexpr const char* kDisconnect = R"doc(Closes the connection.

Ends the waits of calls still inside the camera (get_image, a start opening its stream) first, then
frees the connection; the camera can be connected again. The image and device-event callbacks end
with the connection: set them again after the next connect.

Returns:
    Error: ZBK_OK, also when the camera was not connected.)doc";

// Reports the outcome of connect and disconnect calls and does not probe the camera. A link that
// fails later is announced by the ZBK_DEVICE_DISCONNECTED event, so programs that care need a
// device-event callback.
inline constexpr const char* kIsConnected =
    "True while the camera has a connection (connect succeeded, no disconnect since).";

// IF_UNDEFINED is promised up to the first connect and not for the time after a disconnect, so use
// is_connected() to ask whether there is a connection now.
inline constexpr const char* kGetInterfaceType =
    "The family of the connected camera; InterfaceType.IF_UNDEFINED before the first connect.";

// The buffers are queued and the stream is open before the camera is told to send, so the first
// frames have somewhere to land. This is also why buffer mode and image callback have to be chosen
// before this call.
inline constexpr const char* kStart = R"doc(Starts acquisition on the camera's first stream.

Announces and queues the stream's buffers (32 by default, see set_buffer_mode), opens the stream and
runs the camera's AcquisitionStart command. Frames then come from get_image, or go to the image
callback when one is set.

Returns:
    Error: ZBK_OK once started; ZBK_ERROR_FAILED_TO_START when the stream could not be opened or its
    buffers not be had; ZBK_ERROR_FAILED without a connection.)doc";

// A get_image that was waiting comes back with ZBK_ERROR_FAILED and not with a timeout, so a
// grabbing thread can tell a stop from a slow camera. The count and mode for the next start can be
// changed from here on.
inline constexpr const char* kStop =
    R"doc(Stops acquisition and releases the stream's buffers.

Runs the camera's AcquisitionStop command and ends waiting get_image calls and the image-callback
thread.

Returns:
    Error: ZBK_OK once stopped; the camera can be started again.)doc";

// ZBK_OK means a frame just when no image callback is set; with one, the call returns ZBK_OK and
// leaves the image as it was. ZBK_ERROR_INCOMPLETE_IMAGE is the reverse case: an error code with a
// filled image, which the caller may still want to show.
inline constexpr const char* kGetImage = R"doc(Waits for the next frame and puts it into `image`.

The frame's memory is handed over to the image without copying where possible, so the image's
buffers may be replaced: NumPy views of image.data taken before keep the bytes they showed (they hold
the old buffer), and a new view shows the frame. JPEG, H.264 and H.265 frames arrive compressed
(payload type PT_JPEG, PT_ZBK_H264, PT_ZBK_H265) for the decoders. A ZBK camera fetches one frame on
demand.

Args:
    image: the Image to fill, in place.
    timeout: how long to wait, in milliseconds (default 500).

Returns:
    Error: ZBK_OK with a frame in `image`; ZBK_ERROR_INCOMPLETE_IMAGE with a frame that lost data on
    the way (still filled); ZBK_ERROR_TIMEOUT when no frame came in time; ZBK_ERROR_NOT_STARTED
    before start; ZBK_ERROR_FAILED when a stop ended the wait, or without a connection. With an
    image callback set it returns ZBK_OK at once without a frame.

Raises:
    BufferError: another thread is working on `image` at the moment.)doc";

// The usable moment is after connect, which drops earlier callbacks, and before start, after which
// the setter refuses. Frames that lost data are not delivered here, so a gap in frame_num can be
// the sole sign of one.
inline constexpr const char* kSetImageCallback =
    R"doc(Has every complete frame delivered to `callback` on the camera's callback thread, while acquisition runs.

The call is `callback(image, param)`. `image` is a new Image of its own holding the frame; the
callback may keep it, or views of its data, as long as it likes. The return value is ignored, and an
exception the callback raises is reported through sys.unraisablehook (with the callback) and the next
frame still comes. get_image returns at once while a callback is set.

Args:
    callback: a callable, or None to remove the callback.
    param: any object, handed back to every call (default None).

Returns:
    Error: ZBK_OK once registered or removed; ZBK_ERROR_INVALID_OPERATION while acquisition runs
    (set it before start, or after stop); ZBK_ERROR_FAILED without a connection. A refused call
    keeps the previous callback.

Raises:
    TypeError: `callback` is neither callable nor None ("callback must be a Python function or None").)doc";

// Returns the text itself and not an Error, so a failure shows as None. Test for None before
// parsing, since a missing connection does not raise.
inline constexpr const char* kGetXML =
    R"doc(The camera's GenICam description (XML text), as read from the camera at connect.

Args:
    force_update: read it from the camera again instead of using the copy kept since connect.

Returns:
    str: a copy of the text; later reloads and the disconnect do not change it. None without a
    connection, or while another thread connects or disconnects the camera.

Raises:
    UnicodeDecodeError: the text is not valid UTF-8.)doc";

// Traced on a little-endian host: the port delivers the bytes 00 00 9C 40, read as an int they are
// 0x409C0000, and ntohl turns them into 0x00009C40 = 40000. Applying ntohl to a ZU3 value would
// scramble a number that is already right.
inline constexpr const char* kReadRegister = R"doc(Reads the 32-bit register at `address`.

Byte order: the value holds the register's four bytes as the camera's port delivers them, read as an
int in host byte order (little-endian on x86 and ARM). GigE Vision registers are big-endian, and the
ports of ZBK, HXS and JWD cameras deliver the same big-endian view, so there a register holding 40000
(0x00009C40) reads 0x409C0000. Its number is socket.ntohl(value), or int.from_bytes(value.to_bytes(4,
"little"), "big"). USB3 (ZU3) registers are little-endian and read as their number.

Args:
    address: the register's address, 0 to 0xFFFFFFFF.

Returns:
    tuple[Error, int]: the Error and the value (0 when the read failed).)doc";

// Traced on a little-endian host: 33333 is 0x00008235 and leaves as the bytes 35 82 00 00, which a
// big-endian register takes as 0x35820000. htonl reverses the bytes first, so the register
// receives 00 00 82 35. The two register calls mirror each other, so a value read can be written
// back unchanged.
inline constexpr const char* kWriteRegister = R"doc(Writes the 32-bit register at `address`.

Byte order: `value` goes to the port as four bytes in host byte order, the reverse of read_register.
A big-endian (GigE Vision, ZBK, HXS or JWD) register written with 33333 (0x00008235) therefore holds
0x35820000; write socket.htonl(33333) to store 33333 there. USB3 (ZU3) registers take the number as
it is.

Args:
    address: the register's address, 0 to 0xFFFFFFFF.
    value: the 32-bit value, 0 to 0xFFFFFFFF.

Returns:
    Error: ZBK_OK once written; the camera's refusal otherwise (for a GigE Vision camera its status,
    for example ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT).)doc";

// The buffer's size in bytes sets the length, so a NumPy array of 16 uint32 items asks for 64
// bytes. Its items then hold the camera's byte order and may need a swap. Contiguity is required
// because the data is written as one run.
inline constexpr const char* kReadMemory =
    R"doc(Reads len(value) bytes of the camera's memory from `address` into `value`.

The bytes arrive in the order the camera's port delivers them, so multi-byte numbers keep the camera's
byte order (big-endian on GigE Vision cameras). The call writes straight into the buffer, which stays
locked against resizing meanwhile.

Args:
    address: the start address.
    value: a writable, C-contiguous object with the buffer protocol (bytearray, NumPy array,
        array.array, memoryview); its whole size in bytes is read, whatever its item type.

Returns:
    Error: ZBK_OK once read.

Raises:
    TypeError: `value` is read-only ("Buffer must be writable") or has no buffer protocol.
    ValueError: `value` is not C-contiguous, or larger than 0xFFFFFFFF bytes.)doc";

// Nothing is swapped, so multi-byte numbers must already be in the camera's byte order, for
// example big-endian for a GigE Vision camera. The upper size limit is the largest unsigned 32-bit
// length.
inline constexpr const char* kWriteMemory =
    R"doc(Writes the bytes of `value` to the camera's memory from `address`, in the order they lie.

Args:
    address: the start address.
    value: a C-contiguous object with the buffer protocol (bytes, bytearray, NumPy array, ...);
        only read.

Returns:
    Error: ZBK_OK once written.

Raises:
    ValueError: `value` is not C-contiguous, or larger than 0xFFFFFFFF bytes.)doc";

// In contrast to the image callback, this one may be changed while acquisition runs, and from
// inside itself. It runs on a worker thread, so state it shares with the main program needs its
// own protection, and the message may be None.
inline constexpr const char* kSetDeviceEventCallback =
    R"doc(Has the camera's device events delivered to `callback` on a camera worker thread, while connected.

The call is `callback(severity, event, message, param)`: a SeverityLevel, a DeviceEvent (a lost
connection arrives as ZBK_DEVICE_DISCONNECTED, firmware-update progress as
ZBK_DEVICE_FIRMWARE_IS_UPDATING), the event's text as a new str (or None) and `param`. The return
value is ignored; an exception it raises is reported through sys.unraisablehook. Inside its own
callback the setter works too.

Args:
    callback: a callable, or None to remove the callback.
    param: any object, handed back to every call (default None).

Returns:
    Error: ZBK_OK once registered or removed; ZBK_ERROR_FAILED without a connection. A refused call
    keeps the previous callback.

Raises:
    TypeError: `callback` is neither callable nor None.)doc";

// Takes effect at the next start, because the buffers are announced there; that is why a running
// acquisition refuses it. Both limits are allowed: 4 and 65535 pass, 3 and 65536 give
// ZBK_ERROR_INVALID_ARGUMENT and no exception.
inline constexpr const char* kSetBufferMode = R"doc(Chooses how the stream buffers frames, for the next start.

Args:
    buffer_mode: BufferMode.BM_DIRECT (the newest frame) or BufferMode.BM_BUFFERED (every frame, oldest
        first).
    num_buffers: how many frame buffers the stream announces, 4 to 65535 (32 until set).

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_ARGUMENT for a count outside 4 to 65535;
    ZBK_ERROR_INVALID_OPERATION while acquisition runs.)doc";

// A count of 0 lies outside the accepted 4 to 65535, so it cannot be mistaken for a real setting.
// The mode alone gives no such hint, since BM_DIRECT is also a valid answer.
inline constexpr const char* kGetBufferMode = R"doc(The buffer mode and buffer count the next start uses.

Returns:
    tuple[Error, BufferMode, int]: the Error, the mode and the count (BM_DIRECT and 0 when the call
    failed).)doc";

// The call returns when the update is over, so run it on a thread of its own if the program must
// stay responsive. Empty data is reported as an Error, while an unusable buffer raises. The size
// limit is the largest signed 32-bit length.
inline constexpr const char* kUpdateFirmware =
    R"doc(Writes a firmware file to the camera (GigE Vision and ZU3 cameras), on the calling thread.

Progress arrives as device events (ZBK_DEVICE_FIRMWARE_IS_UPDATING) when a device-event callback is
set. ZU3 cameras need the unlock token of the ZU3FirmwareUnlockToken setting.

Args:
    data: the firmware file's bytes, a C-contiguous object with the buffer protocol; only read.

Returns:
    Error: for GigE Vision and ZU3 cameras ZBK_OK once the camera took the firmware,
    ZBK_ERROR_INVALID_ARGUMENT for empty `data`, ZBK_ERROR_FAILED when the update failed (the device
    events say where); ZBK_ERROR_FAILED for HXS and JWD cameras and without a connection;
    ZBK_ERROR_NOT_IMPLEMENTED for ZBK cameras.

Raises:
    ValueError: `data` is not C-contiguous, or larger than 0x7FFFFFFF bytes.)doc";

inline constexpr const char* kGetStatistics =
    R"doc(Fills `statistics` with the counters of the camera's first stream.

Args:
    statistics: the Statistics to fill in place.

Returns:
    Error: ZBK_OK once filled; ZBK_ERROR_NOT_IMPLEMENTED for ZBK cameras.)doc";

}  // namespace camera

namespace device_manager {

// The index is a position in the list of the last update() and not a lasting name for a camera.
// Programs that must find the same camera again should look it up by serial number.
inline constexpr const char* kClass =
    R"doc(Finds the cameras on the host's network adapters and USB3 ports, and hands out Handles for them.

    manager = DeviceManager()
    manager.update()                          # about a second of discovery
    error, count = manager.get_number_of_cameras()
    handle = Handle()
    manager.get_camera_handle(0, handle)

The camera index runs over every camera found, interface by interface. Methods return an Error and
never raise for a library failure; TypeError means an argument of the wrong type or range, ValueError
a text with a NUL character. Calls on one manager from several threads wait for each other.)doc";

inline constexpr const char* kInit = "A manager with an empty camera list; update() fills it.";

// Reads of the list wait until the rebuild is done, because the binding serialises calls per
// manager. The one-second wait happens without the interpreter lock, so other Python threads keep
// running.
inline constexpr const char* kUpdate =
    R"doc(Discovers the cameras again (about one second) and rebuilds the camera list.

Handles and indexes from before become invalid.

Returns:
    Error: ZBK_OK.)doc";

// Valid indexes run from 0 to the count minus 1. The count belongs to the last update(), so a
// camera plugged in since then is not included.
inline constexpr const char* kGetNumberOfCameras = R"doc(How many cameras the last update() found.

Returns:
    tuple[Error, int]: the Error and the count (0 before the first update).)doc";

// With three cameras listed, indexes 0 to 2 are valid and 3 gives ZBK_ERROR_INVALID_VALUE. The
// unchanged handle may still name an earlier camera, so check the Error before connecting.
inline constexpr const char* kGetCameraHandle =
    R"doc(Fills `handle` for the camera at position `index` of the list.

Args:
    index: 0 to get_number_of_cameras() - 1.
    handle: the Handle to fill in place.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_VALUE for an index past the last camera (the handle keeps its
    content).)doc";

// The lookup searches the existing list, so it finds nothing before the first update().
inline constexpr const char* kGetCameraHandleBySerial =
    R"doc(Fills `handle` for the listed camera with this serial number.

Args:
    serial: the serial number.
    handle: the Handle to fill in place.

Returns:
    Error: ZBK_OK, or the library's code when no listed camera has it.

Raises:
    ValueError: `serial` contains a NUL character.)doc";

// The second way can reach a camera that is not in the list, so a handle may be filled although
// get_number_of_cameras() does not count that camera. It is then the caller's route to a camera
// whose address is known but which discovery did not report.
inline constexpr const char* kGetCameraHandleByIPAddress =
    R"doc(Fills `handle` for the network camera at this IPv4 address.

A listed camera with that address, or else a camera reached at that address through the adapter whose
subnet holds it.

Args:
    ip_address: four dot-separated decimal octets, such as "192.168.0.20".
    handle: the Handle to fill in place.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_ARGUMENT for a text that is no such address.

Raises:
    ValueError: `ip_address` contains a NUL character.)doc";

// An index past the end gives ZBK_ERROR_FAILED here but ZBK_ERROR_INVALID_VALUE in the lookups and
// family-specific getters. Code that shares error handling between them should test for ZBK_OK and
// not for one failure code.
inline constexpr const char* kGetCameraInfo =
    R"doc(Fills `camera_info` with what discovery reported about the camera at `index` (any family).

Args:
    index: 0 to get_number_of_cameras() - 1.
    camera_info: the CameraInfo to fill in place.

Returns:
    Error: ZBK_OK; ZBK_ERROR_FAILED for an index past the last camera (the record keeps its content).)doc";

// Since the family is not checked, ZBK_OK does not prove that the record describes a GigE Vision
// camera. The adapter has no default value: pass None explicitly when it is not wanted.
inline constexpr const char* kGetGEVCameraInfo =
    R"doc(Fills the discovery record of the GigE Vision camera at `index`, and the adapter it was found on.

Args:
    index: 0 to get_number_of_cameras() - 1.
    gev_camera_info: the GEVCameraInfo to fill in place.
    adapter_info: the NetworkAdapterInfo to fill in place, or None.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_VALUE for an index past the last camera (the records keep their
    content). The family is not checked: pick the index of a GigE Vision camera (a Handle's
    get_interface_type() tells).)doc";

// The arguments are still checked for type, so wrong objects raise TypeError before the fixed
// answer is given.
inline constexpr const char* kGetU3VCameraInfo = R"doc(The USB3 Vision record; the library produces none.

Args:
    index: a camera index.
    u3v_camera_info: a U3VCameraInfo; left as it is.
    host_controller_info: a HostControllerInfo; left as it is.

Returns:
    Error: always ZBK_ERROR_NOT_IMPLEMENTED.)doc";

// The host-controller argument must be passed although it is not used, since the binding takes it
// by reference and gives it no default. An empty HostControllerInfo() is enough.
inline constexpr const char* kGetZU3CameraInfo = R"doc(Fills the record of the ZU3 (USB3) camera at `index`.

Args:
    index: 0 to get_number_of_cameras() - 1.
    zu3_camera_info: the ZU3CameraInfo to fill in place.
    host_controller_info: a HostControllerInfo, neither read nor written.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_VALUE for an index past the last camera (the record keeps its
    content).)doc";

inline constexpr const char* kGetJWDCameraInfo =
    R"doc(Fills the discovery record of the JWD camera at `index`, and the adapter it was found on.

Args:
    index: 0 to get_number_of_cameras() - 1.
    jwd_camera_info: the JWDCameraInfo to fill in place.
    adapter_info: the NetworkAdapterInfo to fill in place, or None.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_VALUE for an index past the last camera. The family is not
    checked: pick the index of a JWD camera.)doc";

inline constexpr const char* kGetHXSCameraInfo =
    R"doc(Fills the discovery record of the HXS camera at `index`, and the adapter it was found on.

Args:
    index: 0 to get_number_of_cameras() - 1.
    hxs_camera_info: the HXSCameraInfo to fill in place.
    adapter_info: the NetworkAdapterInfo to fill in place, or None.

Returns:
    Error: ZBK_OK; ZBK_ERROR_INVALID_VALUE for an index past the last camera. The family is not
    checked: pick the index of an HXS camera.)doc";

inline constexpr const char* kSendForceIP =
    R"doc(Gives the GigE Vision or ZBK camera at `index` a new IPv4 address (GigE Vision ForceIP).

Args:
    index: 0 to get_number_of_cameras() - 1.
    ip: the new address; None picks a free address of the adapter's subnet.
    subnet_mask: None for the adapter's mask when `ip` is None too, else 255.255.255.0.
    gateway: "0.0.0.0" for none, else a host address of the new subnet (none only in a /31 or /32);
        None for the new address with the last octet 1, or none where that is outside the subnet.

Returns:
    Error: ZBK_OK once sent; ZBK_ERROR_INVALID_ARGUMENT for a text that is not four dot-separated
    decimal octets, a mask, address or gateway no camera can be given; ZBK_ERROR_INVALID_VALUE for an index past the last camera; ZBK_ERROR_FAILED for
    a camera of another family. Call update() afterwards to find the camera at its new address.

Raises:
    ValueError: a text contains a NUL character.)doc";

// The credentials come first, which is how the two forms are told apart by position. ZBK_OK says
// more here than in the first form: the camera was moved and accepted the login at its new
// address.
inline constexpr const char* kSendForceIPWithCredentials =
    R"doc(Gives the JWD camera at `index` a new IPv4 address, logging in with the camera account.

The camera must accept the credentials at its new address, else it is moved back.

Args:
    user_id: the account's user name.
    user_pw: its password.
    index: 0 to get_number_of_cameras() - 1.
    ip, subnet_mask, gateway: as in the first form.

Returns:
    Error: ZBK_OK once moved; the library's failure code otherwise.

Raises:
    ValueError: a text contains a NUL character.)doc";

}  // namespace device_manager

namespace image {

// Several readers may overlap, while a writer needs the image to itself; a clash raises instead of
// waiting. Views hold on to the buffer and not to the image's current state, so a loop that reuses
// one Image must read data again after each frame.
inline constexpr const char* kClass =
    R"doc(An image or compressed frame: a data buffer, an optional chunk buffer and the frame's metadata.

Make an empty Image() and let a call fill it (Camera.get_image, the decoders, convert, copy_to, load,
ThermalUtil.apply_color_map), or fill it yourself (create, copy, the data setter). The image owns its
buffers. `data` and `chunk_data` are NumPy uint8 views on them, without copying: a view keeps the
bytes it shows alive, also after the image moved on to other buffers (a new frame, a conversion into
it, release), so an old view keeps showing the old bytes.

Calls that work on an image without the interpreter lock (get_image into it, convert, save, load,
decode, ...) may overlap with calls that only read it; one that would change it meanwhile raises
BufferError naming the busy image.)doc";

// Not the same state that release() leaves behind: a released image keeps its time_stamp,
// frame_num and payload_type from the last frame.
inline constexpr const char* kInit =
    "An empty image: no buffers, sizes 0, width and height 0, pixel_format Mono8, payload_type PT_UNKNOWN.";

// The fields are independent: a new width changes neither data_size nor the buffer. A caller who
// sets one by hand has to keep the rest in step, or use create, which sets them together.
inline constexpr const char* kWidth = "Width in pixels (signed 32-bit). Writing it changes only this field.";
inline constexpr const char* kHeight =
    "Height in pixels (signed 32-bit). Writing it changes only this field.";
inline constexpr const char* kBpp =
    "Bits per pixel (signed 32-bit), set by the geometry-based calls from the pixel format.";
inline constexpr const char* kTimeStamp =
    "The frame's time stamp from the camera (unsigned 64-bit, camera ticks).";
inline constexpr const char* kFrameNum = "The frame's number from the camera's stream (unsigned 64-bit).";
inline constexpr const char* kFrameType =
    "The kind of frame, a FrameType; reading gives a new member object not tied to the image.";
inline constexpr const char* kTriggerSource = "What triggered the frame, a TriggerSource.";
// The view is as long as the smaller of this value and the allocated buffer. Set to 1000 over a
// 600-byte buffer, data shows 600 bytes.
inline constexpr const char* kDataSize =
    R"doc(Bytes of valid payload in the data buffer (unsigned 32-bit): the length of `data`.

Writing it resizes nothing; `data` never reaches past the allocated buffer whatever it says.)doc";
inline constexpr const char* kChunkSize =
    R"doc(Bytes of chunk data in the chunk buffer (unsigned 32-bit): the length of `chunk_data`.

Writing it resizes nothing.)doc";
inline constexpr const char* kPayloadType =
    "What the data buffer holds, a PayloadType (PT_IMAGE for pixels).";
// A relabel and not a conversion: the bytes stay as they are and are merely read differently
// afterwards. convert makes an image whose bytes match the new format.
inline constexpr const char* kPixelFormat =
    "The pixel format of the data, a PixelFormat. Writing it changes neither bpp nor the buffer.";

// Reading and assigning differ: a read gives a view without copying, an assignment copies into the
// same memory. As nothing is allocated, views taken earlier show the assigned bytes too, unlike
// after a new frame, which brings other buffers. For a 640 x 480 Mono8 image the assigned buffer
// must have exactly 307200 bytes.
inline constexpr const char* kData =
    R"doc(The data buffer as a one-dimensional, writable NumPy uint8 array of data_size bytes.

Reading makes no copy: the array is a view on the image's memory, and writing into it writes the
image. The view keeps that memory (and the Image) alive for as long as it exists; when the image gets
other buffers (a new frame, a conversion or creation into it, release) the view keeps the old bytes
and a new read shows the new ones. An image without data gives a new empty array.

Assigning copies the bytes of any C-contiguous buffer (bytes, bytearray, NumPy array) into the existing
buffer; it must hold exactly data_size bytes, and nothing is allocated.

Raises:
    ValueError: the assigned buffer is not C-contiguous, its size differs from data_size, or the
        image has no data buffer.
    BufferError: another thread is writing into the image.)doc";

// Follows the rules of data with chunk_size in place of data_size. Frames without chunk data have
// chunk_size 0, so check it before parsing.
inline constexpr const char* kChunkData =
    R"doc(The chunk buffer (the frame's chunk data, as the camera sent it) as a NumPy uint8 array of chunk_size bytes.

A view on the image's memory, as `data` is; assigning copies exactly chunk_size bytes into the
existing buffer.

Raises:
    ValueError: the assigned buffer is not C-contiguous, its size differs from chunk_size, or the
        image has no chunk buffer.
    BufferError: another thread is writing into the image.)doc";

// RGB8 at 640 x 480 needs 640 * 480 * 24 / 8 = 921600 bytes. A repeated call with the same
// geometry keeps the buffer and its old pixels, so this call is no way to clear an image.
inline constexpr const char* kCreate =
    R"doc(Makes the image width x height pixels of `pixel_format`, with buffers of its own.

Allocates width * height * bits-per-pixel / 8 bytes of data (contents not initialised) and, with a
chunk_size, a chunk buffer; sets width, height, bpp, pixel_format, data_size, chunk_size and
payload_type PT_IMAGE. Nothing changes when the image already has exactly this geometry.

Args:
    width, height: the size in pixels.
    pixel_format: a PixelFormat.
    chunk_size: bytes of chunk buffer (default 0: none).)doc";

// Two ints select this form because the geometry form also requires a pixel format. Since buffers
// do not shrink, an image reused for compressed frames of varying size soon stops allocating, and
// data_size, not the buffer, tells how much is valid.
inline constexpr const char* kCreateBySize =
    R"doc(Sizes the image's buffers for data_size bytes of payload (for example a compressed frame).

Buffers only grow: a buffer already large enough is kept. Sets data_size, chunk_size and payload_type;
width, height, bpp and pixel_format stay. `create(640, 480)` is this form: 640 data and 480 chunk bytes.

Args:
    data_size: bytes of data buffer.
    chunk_size: bytes of chunk buffer (default 0).
    payload_type: a PayloadType (default PT_UNKNOWN).)doc";

// The size comes from data_size alone, because the length of a JPEG does not follow from its
// geometry. Width, height and pixel format stay at their former values.
inline constexpr const char* kCreateJPEG =
    R"doc(Sizes the image for a JPEG frame of data_size bytes: create(data_size, chunk_size, PT_JPEG).

width, height and pixel_format are accepted and not used.)doc";

// For 640 x 480 Mono8 the first 307200 bytes are taken and the rest of a longer buffer is ignored.
// A shorter one raises before anything is copied past its end. The argument's shape is not
// consulted, so a NumPy array with rows and columns swapped is accepted as it lies.
inline constexpr const char* kCopy =
    R"doc(Copies width x height pixels of `pixel_format` from `data` into the image.

The image is reshaped like create(width, height, pixel_format) when its geometry differs; otherwise its
data buffer is reused. Only the first width * height * bits-per-pixel / 8 bytes of `data` are read.

Args:
    data: a C-contiguous object with the buffer protocol; only its byte count matters, not its item
        type or shape.
    width, height: the size in pixels, both above 0.
    pixel_format: a PixelFormat with a bit count.

Raises:
    ValueError: `data` is not C-contiguous or smaller than the image needs; width or height is 0 or
        less; the pixel format has no bits per pixel.
    BufferError: another thread is working on the image.)doc";

// Looser than assigning to data: a shorter buffer is allowed, and the limit is the allocated size
// and not data_size. Bytes after the copied part keep their old content.
inline constexpr const char* kCopyBuffer =
    R"doc(Copies all bytes of `data` into the existing data buffer, from its start.

No field changes (not even data_size) and nothing is allocated.

Args:
    data: a C-contiguous object with the buffer protocol, at most as large as the allocated buffer.

Raises:
    ValueError: `data` is not C-contiguous, larger than the data buffer, or the image has none.
    BufferError: another thread is working on the image.)doc";

// The copy is independent: later writes to one image do not show in the other. Passing None is
// accepted silently, so a missing destination is not reported.
inline constexpr const char* kCopyTo = R"doc(Deep copy of this image into `dst`: both buffers and every field.

`dst`'s buffers grow as needed; views of its old buffers keep their bytes. `copy_to(None)` does
nothing.

Args:
    dst: the Image to overwrite.

Raises:
    BufferError: another thread is working on one of the images.)doc";

// With a view still alive the memory is not returned yet, so a program short of memory has to drop
// its arrays as well as call this.
inline constexpr const char* kRelease =
    R"doc(Frees both buffers and resets the geometry (time_stamp, frame_num and payload_type stay).

Views taken before keep their bytes; the memory goes when the last of them goes.

Raises:
    BufferError: another thread is working on the image.)doc";

// The destination gets new buffers while the source is still being read, which is why the two must
// be different images. For a chain of conversions, alternate between two Image objects.
inline constexpr const char* kConvert =
    R"doc(Converts this image into `dst` in `pixel_format`, debayering Bayer images with `debayer_method`.

`dst` gets buffers of the result's size (views of its old buffers keep their bytes); this image is
only read. A conversion into the image itself is refused.

Args:
    dst: the Image to fill.
    pixel_format: the PixelFormat of the result.
    debayer_method: a DebayerMethod (default HQ_LINEAR).

Returns:
    Error: ZBK_OK with the result in `dst`; ZBK_ERROR_FORMAT_NOT_SUPPORTED for a pair of formats
    without a conversion; ZBK_ERROR_INVALID_ARGUMENT for `dst` being this image.

Raises:
    BufferError: another thread is writing into this image, or working on `dst`.)doc";

// Equal to the next form with jpeg_quality 95. The format comes from the argument and not from the
// file name, so a path ending in .bmp saved with FileFormat.JPEG holds a JPEG.
inline constexpr const char* kSave = R"doc(Writes the image to a file (JPEG at quality 95).

Args:
    file_name: the path, a str without NUL characters.
    file_format: FileFormat.RAW, BMP, JPEG or TIFF.

Returns:
    Error: ZBK_OK once written; ZBK_ERROR_FAILED_TO_SAVE_IMAGE or ZBK_ERROR_FAILED otherwise (for
    example for an image without data).

Raises:
    ValueError: `file_name` contains a NUL character.)doc";

// The quality matters for JPEG and is not used for the other three formats.
inline constexpr const char* kSaveWithQuality = R"doc(Writes the image to a file, JPEG at the given quality.

Args:
    file_name: the path, a str without NUL characters.
    file_format: FileFormat.RAW, BMP, JPEG or TIFF.
    jpeg_quality: 1 to 100, used for FileFormat.JPEG.

Returns:
    Error: ZBK_OK once written; the library's failure code otherwise.

Raises:
    ValueError: `file_name` contains a NUL character.)doc";

// The file's extension plays no part. After ZBK_OK check payload_type: a BMP gives pixels, while a
// JPEG still has to go through JPEGDecoder.decode before its pixels can be read.
inline constexpr const char* kLoad =
    R"doc(Reads a BMP or JPEG file into the image, the format told by the file's first bytes.

A JPEG file arrives as a compressed frame (payload type PT_JPEG) for JPEGDecoder. Views of the old
buffers keep their bytes.

Args:
    file_name: the path, a str without NUL characters.

Returns:
    Error: ZBK_OK once read; ZBK_ERROR_FAILED_TO_LOAD_IMAGE otherwise.

Raises:
    ValueError: `file_name` contains a NUL character.)doc";

// RAW and TIFF are members of FileFormat but cannot be read, so they come back as a failure code
// and not as an exception.
inline constexpr const char* kLoadAs =
    R"doc(Reads a file of the given format (FileFormat.BMP or JPEG) into the image.

Args:
    file_name: the path, a str without NUL characters.
    file_format: the file's FileFormat.

Returns:
    Error: ZBK_OK once read; the library's failure code otherwise.

Raises:
    ValueError: `file_name` contains a NUL character.)doc";

}  // namespace image

namespace statistics {

// Check the Error before reading the fields, as the example does, because a new record's numbers
// are undefined. The record is a snapshot: it changes when get_statistics is called with it again.
inline constexpr const char* kClass =
    R"doc(Acquisition counters of a camera's first stream, filled by Camera.get_statistics.

    statistics = Statistics()
    if camera.get_statistics(statistics).get_type() == ErrorType.ZBK_OK:
        print(statistics.frame_rate, statistics.grabbed_images, statistics.missed_images)

The fields are plain read-write numbers; a new object's values mean nothing until filled.)doc";

inline constexpr const char* kInit = "A record to pass to Camera.get_statistics.";
inline constexpr const char* kFrameRate = "Frames per second over the latest frames (float).";
inline constexpr const char* kDataRate = "Payload bytes per second over the latest frames (float).";
inline constexpr const char* kLatestImageSize = "The size of the latest frame in bytes (unsigned 32-bit).";
// Together with missed_images this gives the loss since start: 980 grabbed and 20 missed are 20 /
// 1000 = 2 percent.
inline constexpr const char* kGrabbedImages = "Frames delivered since start (unsigned 64-bit).";
inline constexpr const char* kMissedImages = "Frames lost since start (unsigned 64-bit).";
// This view behaves unlike Image.data: the record keeps its bytes in place, so an array taken
// earlier changes with the next get_statistics. Copy it to compare two moments. Counting the
// entries equal to 4 gives the missing frames among the latest 2500; entries of 0 are not frames
// and should be left out of a rate.
inline constexpr const char* kStatusQueue =
    R"doc(The state of the latest 2500 frames, one byte each (3 delivered, 4 missing, 0 none yet).

A NumPy uint8 view on the record's own bytes (no copy), which keeps the Statistics alive; a later
get_statistics changes what it shows. Assigning copies exactly 2500 bytes from a C-contiguous buffer.

Raises:
    ValueError: the assigned buffer is not C-contiguous or not 2500 bytes.)doc";

}  // namespace statistics

namespace decoders {

// Predicted frames build on earlier ones, so the decoder carries state from frame to frame. Give
// each camera its own decoder and pass frames in the order they arrived; mixing two streams breaks
// the references.
inline constexpr const char* kH264Class =
    R"doc(Decodes H.264 frames (payload type PT_ZBK_H264, one access unit per Image) into pictures.

    decoder = H264Decoder()
    decoder.initialize()
    error = decoder.decode(frame, picture, PixelFormat.RGB8)

After lost or corrupt data it waits for the next key frame. Calls on one decoder from several threads
wait for each other; decoders share nothing.)doc";

// The frames must be H.265: the payload type of the source tells which of the two video decoders
// to use, as the classes are used alike.
inline constexpr const char* kH265Class =
    R"doc(Decodes H.265 frames (payload type PT_ZBK_H265, one access unit per Image) into pictures.

Used as H264Decoder. Calls on one decoder from several threads wait for each other.)doc";

// A JPEG frame stands alone, so frames may come in any order and one decoder can serve several
// cameras, in contrast to the video decoders.
inline constexpr const char* kJPEGClass =
    R"doc(Decodes JPEG frames (payload type PT_JPEG) into pictures, optionally scaled down while decoding.

    decoder = JPEGDecoder()
    decoder.initialize()
    error = decoder.decode(frame, picture, PixelFormat.RGB8, JpegScale.Scale1_2)

One decoder may be used from several threads.)doc";

// Creating the object does not open the codec, so a missing codec shows up as an Error from
// initialize() and not as an exception from the constructor.
inline constexpr const char* kInit =
    "A decoder that is not initialised yet; call initialize() before decode().";

// Calling it again does no harm, so code that does not know the decoder's state can simply call it
// before decoding.
inline constexpr const char* kInitialize = R"doc(Opens the codec.

Returns:
    Error: ZBK_OK, also when already initialised; the decoder's *_DECODER_NOT_FOUND or
    NOT_INITIALIZED code when the codec cannot be opened.)doc";

inline constexpr const char* kRelease =
    R"doc(Closes the codec; initialize() opens it again. Deleting the decoder does the same.

Returns:
    Error: ZBK_OK.)doc";

inline constexpr const char* kIsInitialized = "True between a successful initialize() and release().";

// Other formats than YUV420_NV12 take an extra conversion after decoding. A failure right after
// the start or after lost frames is normal until a key frame arrives, so a loop should go on with
// the next frame and not give up at the first Error.
inline constexpr const char* kVideoDecode =
    R"doc(Decodes the frame in `src` into `dst` in `pixel_format` (YUV420_NV12, or any format convert reaches from it).

`dst` gets buffers of the picture's size (views of its old buffers keep their bytes) and the frame's
number, time stamp and frame type; `src` is only read.

Args:
    src: an Image holding one compressed frame.
    dst: the Image to fill.
    pixel_format: the PixelFormat of the picture.

Returns:
    Error: ZBK_OK with a picture in `dst`; the *_DECODE_MISSING_REFERENCE warning with a picture
    decoded from incomplete references; otherwise no picture (the decoder's NOT_INITIALIZED code
    before initialize(), or a decode failure, also while waiting for a key frame).

Raises:
    BufferError: another thread is writing into `src` or working on `dst`.)doc";

// The picture's size follows jpeg_scale with rounding up, so read width and height from dst. RGB8
// and RGBa8 avoid the extra conversion other formats need.
inline constexpr const char* kJPEGDecode =
    R"doc(Decodes the JPEG frame in `src` into `dst` in `pixel_format`, scaled by `jpeg_scale`.

`dst` gets buffers of the picture's size (views of its old buffers keep their bytes); `src` is only
read.

Args:
    src: an Image holding a JPEG file (payload type PT_JPEG).
    dst: the Image to fill.
    pixel_format: the PixelFormat of the picture (RGB8 and RGBa8 come straight from the decoder).
    jpeg_scale: a JpegScale (default Scale1_1).

Returns:
    Error: ZBK_OK with the picture in `dst`; ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER before
    initialize(); ZBK_ERROR_FAILED_TO_DECODE_JPEG for data that does not decode.

Raises:
    BufferError: another thread is writing into `src` or working on `dst`.)doc";

}  // namespace decoders

namespace utilities {

// The answers come from the code or from a table of names and need no Image. The example value
// follows from RGB8's code, whose bits 16 to 23 are 0x18 = 24.
inline constexpr const char* kPixelFormatUtil =
    R"doc(Questions about pixel-format codes, as static methods: PixelFormatUtil.get_bits_per_pixel(PixelFormat.RGB8) is 24.

Every method answers for any PixelFormat, named or not; the class makes no instances.)doc";

inline constexpr const char* kGetBitsPerPixel =
    "Bits per pixel of `pixel_format`: bits 16 to 23 of its code.";
// Rounding down makes this unfit for buffer sizes of packed formats. A 12-bit format gives 12 / 8
// = 1, so 640 x 480 would come to 307200 bytes where 460800 are needed; compute with the bits per
// pixel instead.
inline constexpr const char* kGetBytesPerPixel =
    "Bits per pixel of `pixel_format` divided by 8, rounded down.";
// An unknown code gives a fixed text and no exception, so test for that text before using the name
// as a key.
inline constexpr const char* kGetPixelFormatName =
    "The library's name of `pixel_format` (\"Mono8\"), or \"UnknownPixelFormat\"; a new str.";
inline constexpr const char* kGetPixelFormatDescription =
    "The PFNC description of `pixel_format`, or \"Unknown pixel format value\"; a new str.";
inline constexpr const char* kIs3dFormat = "True for the 3D-coordinate formats (Coord3D_*).";

inline constexpr const char* kThermalUtil =
    R"doc(Renders thermal images in colour: one static method, apply_color_map; the class makes no instances.)doc";

// RGBa8 takes 4 bytes per pixel, so a 640 x 480 thermal image becomes 1228800 bytes. The lowest
// sample gets one end of the palette and the highest the other, whatever their absolute values.
// The format is checked first, so a refused call leaves dst usable.
inline constexpr const char* kApplyColorMap =
    R"doc(Renders the THERMAL16 image `src` into `dst` as RGBa8 through a colour palette.

The image's own minimum-to-maximum range is stretched over the palette. `dst` is re-created with
src's width and height (views of its old buffers keep their bytes); `src` is only read.

Args:
    src: an Image of PixelFormat.THERMAL16 (16-bit big-endian samples).
    dst: the Image to fill.
    color_map: a ThermalColorMap (default Rainbow).

Returns:
    Error: ZBK_OK; ZBK_ERROR_FORMAT_NOT_SUPPORTED when `src` is not THERMAL16 (`dst` untouched).

Raises:
    BufferError: another thread is writing into `src` or working on `dst`.)doc";

}  // namespace utilities

namespace records {

// Begins with an empty line so that it can follow another text as a paragraph of its own. The new
// list per read has a consequence: subnet.address[0] = 10 changes a temporary list and not the
// record; assign the full list instead.
inline constexpr const char* kArrayNote = R"doc(

A new list on every read (changing it changes nothing); assigning takes a sequence of exactly that
many ints 0 to 255 (ValueError for another count, TypeError for other items).)doc";

inline constexpr const char* kSubnet =
    "One IPv4 subnet of a network adapter (NetworkAdapterInfo.get_subnet).";
inline constexpr const char* kSubnetAddress =
    "The adapter's address on the subnet: 4 octets, first octet first.";
inline constexpr const char* kSubnetMask = "The subnet mask: 4 octets, first octet first.";
inline constexpr const char* kMACAddress =
    "The MAC address of a network adapter (NetworkAdapterInfo.get_mac_address).";
inline constexpr const char* kMACAddressAddress = "The 6 bytes of the MAC address, in transmission order.";
inline constexpr const char* kGateway =
    "One IPv4 gateway of a network adapter (NetworkAdapterInfo.get_gateway).";
inline constexpr const char* kGatewayAddress = "The gateway's address: 4 octets, first octet first.";
// Also what get_subnet and get_gateway give for an index outside the list, so a zero record means
// no entry and not a real address.
inline constexpr const char* kAddressInit = "A record with every byte 0.";

// The general record, which works for any family. The family-specific records add the raw
// discovery fields and need the right getter for the camera.
inline constexpr const char* kCameraInfo =
    R"doc(What discovery reported about one camera, for every family (DeviceManager.get_camera_info).

Every getter returns a new object; the record keeps its own texts. A new record reads as empty texts
and zeros.)doc";

inline constexpr const char* kCameraInfoInit = "An empty record to pass to DeviceManager.get_camera_info.";
inline constexpr const char* kGetId = "The camera's device ID (a new str).";
inline constexpr const char* kGetManufacturer = "The manufacturer's name (a new str).";
inline constexpr const char* kGetModelName = "The model name (a new str).";
inline constexpr const char* kGetTransportLayer =
    "The transport layer's name for the family, such as \"GEV\" (a new str).";
inline constexpr const char* kGetDisplayName = "A name to show for the camera (a new str).";
// A plain int and not an AccessMode member, so do not compare it with AccessMode without knowing
// the transport layer's numbering.
inline constexpr const char* kGetAccessStatus =
    "How the camera may be opened, the transport layer's access status (signed int).";
// The caller chooses the encoding, for example name.decode("utf-8", "replace"). A strict decode
// inside the getter would make such a record partly unreadable.
inline constexpr const char* kGetUserDefinedName =
    "The name the user gave the camera, as raw bytes (never decoded).";
inline constexpr const char* kGetSerialNumber = "The serial number (a new str).";
inline constexpr const char* kGetDeviceVersion = "The device version (a new str).";
// Divides time-stamp differences into seconds: 250000000 ticks at 125000000 per second are 2 s. A
// new record reads 0, so check for that before dividing.
inline constexpr const char* kGetTimestampFrequency =
    "Ticks per second of the camera's time stamps (unsigned 64-bit).";

// Version 1.2 arrives as 00 01 00 02. On a little-endian host the two 16-bit fields read 0x0100 =
// 256 and 0x0200 = 512, and ntohs turns them into 1 and 2. The octet lists need no such step, so
// swapping them too would give a wrong address.
inline constexpr const char* kGEVCameraInfo =
    R"doc(The discovery answer of a GigE Vision camera: the 248-byte DISCOVERY_ACK payload, field by field.

Filled by DeviceManager.get_gev_camera_info; every field can also be written. Nothing reorders the
bytes: the address lists are in network order (current_IP[0] is the first octet), while the integer
fields read the camera's big-endian bytes in host order (specification version 1.2 reads
spec_version_major 256, spec_version_minor 512); socket.ntohs/ntohl give the standard's numbers.)doc";

// A separate Python class although the layout is the same, so passing it to the getter of another
// family raises TypeError.
inline constexpr const char* kJWDCameraInfo =
    R"doc(The discovery answer of a JWD camera, laid out as GEVCameraInfo (the 248-byte DISCOVERY_ACK payload).

Filled by DeviceManager.get_jwd_camera_info; see GEVCameraInfo for the byte order of its fields.)doc";

inline constexpr const char* kHXSCameraInfo =
    R"doc(The discovery answer of an HXS camera, laid out as GEVCameraInfo (the 248-byte DISCOVERY_ACK payload).

Filled by DeviceManager.get_hxs_camera_info; see GEVCameraInfo for the byte order of its fields.)doc";

inline constexpr const char* kDiscoveryInit = "A record with all 248 bytes 0, to pass to DeviceManager.";

inline constexpr const char* kSpecVersionMajor =
    "GigE Vision version, major part: 16 bits as sent, read in host order.";
inline constexpr const char* kSpecVersionMinor =
    "GigE Vision version, minor part: 16 bits as sent, read in host order.";
// ntohl has to come first when testing single bits, since on a little-endian host the standard's
// bit positions do not apply to the value as read.
inline constexpr const char* kDeviceMode =
    "The device-mode word (endianness, device class): 32 bits as sent, read in host order.";
inline constexpr const char* kReserved = "A reserved field of the answer, as sent, read in host order.";
// The three markers tell the family from the record alone, without the Handle. A new, unfilled
// record also reads 0, so the marker means something just after a getter returned ZBK_OK.
inline constexpr const char* kReserved3 =
    "A reserved field; in a filled record the family marker (0 GigE Vision, 254 HXS, 255 JWD).";
// The high part comes first: [0, 17] here and [34, 51, 68, 85] in the low part make the address
// 00:11:22:33:44:55.
inline constexpr const char* kMACHigh = "The first 2 bytes of the camera's MAC address.";
inline constexpr const char* kMACLow = "The last 4 bytes of the camera's MAC address.";
inline constexpr const char* kIPConfigOptions =
    "The IP configurations the camera supports: 32 bits as sent, read in host order.";
// Needs ntohl before it is compared with the standard's bits, as device_mode does.
inline constexpr const char* kIPConfigCurrent =
    "The IP configuration in use: 32 bits as sent, read in host order.";
inline constexpr const char* kCurrentIP = "The camera's IPv4 address: 4 octets, first octet first.";
inline constexpr const char* kCurrentSubnetMask = "The camera's subnet mask: 4 octets, first octet first.";
inline constexpr const char* kDefaultGateway = "The camera's default gateway: 4 octets, first octet first.";

// Starts with an empty line for the same reason as kArrayNote. Shorter than the field means one
// byte stays for the NUL: a 32-byte field takes 31 bytes. Bytes count and not characters, so a str
// with accented letters fills up sooner. Clearing the rest keeps parts of a longer old text from
// showing up.
inline constexpr const char* kTextNote = R"doc(

Read as a new str (the bytes up to the first NUL, strict UTF-8); assigning takes a str, bytes or
bytearray shorter than the field (ValueError otherwise) and clears the rest.)doc";

// Shared by the discovery records and U3VCameraInfo, so the size in the text has to fit the field
// in each of them.
inline constexpr const char* kManufacturerName = "The manufacturer's name (32-byte field).";
inline constexpr const char* kModelName = "The model name (32-byte field).";
inline constexpr const char* kDeviceVersion = "The device version (32-byte field).";
inline constexpr const char* kManufacturerSpecificInformation =
    "The manufacturer's extra information (48-byte field).";
// One text for the discovery, U3V and ZU3 records. The longest serial that can be assigned is 15
// bytes, because of the closing NUL.
inline constexpr const char* kSerialNumber = "The serial number (16-byte field).";
// Same wording as kManufacturerName but a constant of its own, for the ZU3 record, whose field has
// the shorter name.
inline constexpr const char* kManufacturer = "The manufacturer's name (32-byte field).";
// Strings are refused here, so the caller encodes first and controls the result:
// name.encode("utf-8") with at most 15 bytes. Cutting a longer encoded name at 15 can split a
// multi-byte character.
inline constexpr const char* kUserDefinedName =
    R"doc(The name the user gave the camera (16-byte field), as raw bytes up to the first NUL.

Assigning takes bytes only, at most 15 of them (ValueError otherwise).)doc";

// The class exists so that get_u3v_camera_info has a record to accept. Values found in it were put
// there by the Python program and not by a camera.
inline constexpr const char* kU3VCameraInfo =
    R"doc(The record of a USB3 Vision camera. The library produces none: DeviceManager.get_u3v_camera_info answers ZBK_ERROR_NOT_IMPLEMENTED.

Its fields can be read and written like those of the other records.)doc";

inline constexpr const char* kZU3CameraInfo =
    R"doc(The identity of a ZU3 (USB3) camera, filled by DeviceManager.get_zu3_camera_info.

Every field can also be written.)doc";

inline constexpr const char* kUSBInit = "A record with every byte 0, to pass to DeviceManager.";
inline constexpr const char* kU3VSpecVersion = "USB3 Vision version part (unsigned 16-bit).";
// BCD means the hexadecimal digits are the version: 0x0210 is USB 2.1, while its decimal value 528
// says nothing. Format the number in hexadecimal to show it.
inline constexpr const char* kBcdUSB =
    "The USB version the camera reports, in BCD (unsigned 16-bit; 0x0300 is USB 3.0).";

// Getters only, in contrast to the address and discovery records, so Python can read this record
// but not fill it. Pass None in place of it when the adapter does not matter.
inline constexpr const char* kNetworkAdapterInfo =
    R"doc(The host network adapter a network camera was found on (filled next to its discovery record).

Every getter returns a new object; the record keeps its own texts.)doc";

inline constexpr const char* kAdapterInit =
    "An empty record: empty texts, a zero MAC address, no subnets, no gateways.";
inline constexpr const char* kGetAdapterName = "The adapter's system name, such as \"eth0\" (a new str).";
// Raw for the same reason as the camera's user-defined name: an adapter name in another encoding
// must not make the getter raise.
inline constexpr const char* kGetFriendlyName =
    "The adapter's name for people, as raw bytes (never decoded).";
inline constexpr const char* kGetDescription = "The adapter's description (a new str).";
inline constexpr const char* kGetMACAddress = "The adapter's MAC address, a new MACAddress record.";
// The upper bound for get_subnet: a count of 2 allows the indexes 0 and 1.
inline constexpr const char* kGetNumberOfSubnets = "How many IPv4 subnets the adapter has.";
inline constexpr const char* kGetNumberOfGateways = "How many IPv4 gateways the adapter has.";
// An index outside the list raises nothing and looks like a zero address, so loop up to
// get_number_of_subnets() and do not probe for an exception. A call such as get_subnet(index=0)
// raises TypeError, as the argument has no keyword name.
inline constexpr const char* kGetSubnet =
    "Subnet number `index` (positional only) as a new Subnet; all zeros for an index outside the list.";
inline constexpr const char* kGetGateway =
    "Gateway number `index` (positional only) as a new Gateway; all zeros for an index outside the list.";

// Needed because the USB3 getters require the argument. One object can be reused for any number of
// calls, since they leave it as it is.
inline constexpr const char* kHostControllerInfo =
    R"doc(The host-controller argument of the USB3 camera-information calls; it carries no data.)doc";
inline constexpr const char* kHostControllerInit =
    "An empty record, to pass to DeviceManager.get_zu3_camera_info.";
inline constexpr const char* kHostControllerCopy = "A copy of another HostControllerInfo.";

}  // namespace records

}  // namespace zembrak_python::doc
