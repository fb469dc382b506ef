#include "ZembrakCameraAPI/Error.h"

#include <array>

namespace zembrak::CameraAPI {
namespace {

constexpr const char* kUnknown = "Unknown Error.";

// Indexed by code + 1 for the general codes -1 .. 56.
constexpr std::array<const char*, 58> kGeneralTexts = {
    "Undefined error",  // ZBK_ERROR_UNDEFINED
    "OK",  // ZBK_OK
    "General failure",  // ZBK_ERROR_FAILED
    "Timeout",  // ZBK_ERROR_TIMEOUT
    "No image",  // ZBK_ERROR_NO_IMAGE
    "This function is not implemented",  // ZBK_ERROR_NOT_IMPLEMENTED
    "Camera has not been opened",  // ZBK_ERROR_NOT_OPENED
    "Camera has not been started",  // ZBK_ERROR_NOT_STARTED
    "Camera is aleady opened",  // ZBK_ERROR_ALREADY_OPENED
    "Camera is aleady started",  // ZBK_ERROR_ALREADY_STARTED
    "failed to open",  // ZBK_ERROR_FAILED_TO_OPEN
    "failed to start",  // ZBK_ERROR_FAILED_TO_START
    "failed to get handle",  // ZBK_ERROR_FAILED_TO_GET_HANDLE
    "invalid handle",  // ZBK_ERROR_INVALID_HANDLE
    "failed to access register",  // ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    "invalid register address",  // ZBK_ERROR_INVALID_REGISTER_ADDRESS
    "this format not supported",  // ZBK_ERROR_FORMAT_NOT_SUPPORTED
    "invalid format",  // ZBK_ERROR_INVALID_FORMAT
    "failed to save image",  // ZBK_ERROR_FAILED_TO_SAVE_IMAGE
    "invalid channel number",  // ZBK_ERROR_INVALID_CHANNEL_NUMBER
    "abs control not supported",  // ZBK_ERROR_ABS_CONTROL_NOT_SUPPORTED
    nullptr,  // 20: no text of its own
    "invalid interface",  // ZBK_ERROR_INVALID_INTERFACE
    "invalid register response",  // ZBK_ERROR_REG_INVALID_RESPONSE
    "register fault",  // ZBK_ERROR_REG_FAULT
    "Failed to create socket.",  // ZBK_ERROR_FAILED_TO_CREATE_SOCKET
    "Invalid argument.",  // ZBK_ERROR_INVALID_ARGUMENT
    "Failed to load image.",  // ZBK_ERROR_FAILED_TO_LOAD_IMAGE
    "Failed to load xml file.",  // ZBK_ERROR_FAILED_TO_LOAD_XML
    "Failed to extract camera description file.",  // ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE
    "Invalid value.",  // ZBK_ERROR_INVALID_VALUE
    "Buffer is too small.",  // ZBK_ERROR_BUFFER_TOO_SMALL
    "Incomplete image.",  // ZBK_ERROR_INCOMPLETE_IMAGE
    "Invalid operation. Please check function call sequence.",  // ZBK_ERROR_INVALID_OPERATION
    nullptr,  // 33: no text of its own
    "Disable the HTTPS server",  // ZBK_ERROR_HTTPS_SERVER
    "Invalid authentication headers",  // ZBK_ERROR_HTTPS_AUTH_HEADER
    "Failed to read https",  // ZBK_ERROR_HTTPS_READ
    "Failed to write https",  // ZBK_ERROR_HTTPS_WRITE
    "Invalid https response",  // ZBK_ERROR_HTTPS_INVALID_RESPONSE
    "Failed to open https stream",  // ZBK_ERROR_HTTPS_STREAM_OPEN
    "Failed to enable https stream",  // ZBK_ERROR_HTTPS_STREAM_ENABLE
    "Unsupported encoding mode",  // ZBK_ERROR_UNSUPPORTED_ENCODING_MODE
    nullptr,  // 42: no text of its own
    nullptr,  // 43: no text of its own
    "Media Foundation is not initialized. The Media Feature Pack may not be installed on this system.",  // ZBK_ERROR_NOT_INITIALIZED_MF
    "H264 decoder is not found. Please check H264 Video Extension is installed.",  // ZBK_ERROR_H264_DECODER_NOT_FOUND
    "H264 decoder is not initialized. Please check H264 Video Extension is installed.",  // ZBK_ERROR_NOT_INITIALIZED_H264_DECODER
    "Failed to decode H264.",  // ZBK_ERROR_FAILED_TO_DECODE_H264
    "JPEG decoder is not initialized.",  // ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER
    "Failed to encode JPEG.",  // ZBK_ERROR_FAILED_TO_ENCODE_JPEG
    "Failed to decode JPEG.",  // ZBK_ERROR_FAILED_TO_DECODE_JPEG
    "User account has not been created.",  // ZBK_ERROR_ACCOUNT_NOT_CREATED
    nullptr,  // 52: no text of its own
    nullptr,  // 53: no text of its own
    nullptr,  // 54: no text of its own
    "H265 decoder produced a frame with a missing reference warning.",  // ZBK_WARNING_H265_DECODE_MISSING_REFERENCE
    "H264 decoder produced a frame with a missing reference warning.",  // ZBK_WARNING_H264_DECODE_MISSING_REFERENCE
};

// Indexed by code - 0x20008002 for the GVCP status codes 0x20008002 .. 0x20008016.
constexpr std::array<const char*, 21> kGVCPTexts = {
    "At least one parameter provided in the command is invalid(or out of range) for the device.",  // ZBK_ERROR_GVCP_INVALID_PARAMETER
    "An attempt was made to access a non-existent address space location.",  // ZBK_ERROR_GVCP_STATUS_INVALID_ADDRESS
    "The addressed register cannot be written to",  // ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT
    "A badly aligned address offset or data size was specified.",  // ZBK_ERROR_GVCP_STATUS_BAD_ALIGNMENT
    "Access denied.",  // ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED
    "Device is busy",  // ZBK_ERROR_GVCP_STATUS_BUSY
    nullptr,  // 0x20008008: not a status code
    nullptr,  // 0x20008009: not a status code
    nullptr,  // 0x2000800A: not a status code
    nullptr,  // 0x2000800B: not a status code
    "The requested packet is not available anymore. ",  // ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE
    "Internal memory of GVSP transmitter overrun.",  // ZBK_ERROR_GVCP_STATUS_DATA_OVERRN
    "The message header is not valid. Some of its fields do not match the specification.",  // ZBK_ERROR_GVCP_STATUS_INVALID_HEADER
    nullptr,  // 0x2000800F: not a status code
    "The requested packet has not been acquired by the device yet.",  // ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE
    "The requested packet and all previous ones are not available anymore and have been discarded from the GVSP transmitter memory.",  // ZBK_ERROR_GVCP_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY
    "The requested packet is not available anymore and has been discarded from the GVSP transmitter memory. ",  // ZBK_ERROR_GVCP_STATUS_PACKET_REMOVED_FROM_MEMORY
    "The device is not synchronized to a master clock to be used as time reference. ",  // ZBK_ERROR_GVCP_STATUS_NO_REF_TIME
    "The packet cannot be resent at the moment due to temporary bandwidth issues and should be requested again in the future.",  // ZBK_ERROR_GVCP_STATUS_PACKET_TEMPORARILY_UNAVAILABLE
    "A device queue or packet data has overflowed.",  // ZBK_ERROR_GVCP_STATUS_OVERFLOW
    "The requested scheduled action command was requested at a time that is already past. ",  // ZBK_ERROR_GVCP_STATUS_ACTION_LATE
};

// Indexed by code - 0x10000000 for the node-map codes.
constexpr std::array<const char*, 5> kNodeMapTexts = {
    "Invalid camera interface.",
    "Feature is not found.",
    "Feature type is mismatched.",
    "Element is not found.",
    "Failed to parse register description xml file.",
};

template <std::size_t N>
const char* Lookup(const std::array<const char*, N>& table, int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(N) || table[static_cast<std::size_t>(index)] == nullptr) {
        return kUnknown;
    }
    return table[static_cast<std::size_t>(index)];
}

}  // namespace

const char* Error::DescriptionOf(int32_t code) {
    if (code >= ZBK_ERROR_UNDEFINED && code <= ZBK_WARNING_H264_DECODE_MISSING_REFERENCE) {
        return Lookup(kGeneralTexts, int64_t{code} + 1);
    }
    if (code >= ZBK_ERROR_INVALID_CAMERA_INTERFACE && code <= ZBK_ERROR_XML_PARSE_ERROR) {
        return Lookup(kNodeMapTexts, int64_t{code} - ZBK_ERROR_INVALID_CAMERA_INTERFACE);
    }
    if (code == ZBK_ERROR_GVCP_NOT_IMPLEMENTED) {
        return "Command is not supported by the device.";
    }
    if (code >= ZBK_ERROR_GVCP_INVALID_PARAMETER && code <= ZBK_ERROR_GVCP_STATUS_ACTION_LATE) {
        return Lookup(kGVCPTexts, int64_t{code} - ZBK_ERROR_GVCP_INVALID_PARAMETER);
    }
    if (code == ZBK_ERROR_GVCP_STATUS_ERROR) {
        return "Generic GVCP error. ";
    }
    return kUnknown;
}

Error::Error() : type_(ZBK_OK) {}
Error::Error(const ErrorType& type) : type_(type) {}
Error::Error(const Error& other) : type_(other.type_) {}
Error::~Error() = default;

Error& Error::operator=(const ErrorType& type) {
    type_ = type;
    return *this;
}

Error& Error::operator=(const Error& other) {
    type_ = other.type_;
    return *this;
}

bool Error::operator==(const ErrorType& type) const { return type_ == type; }
bool Error::operator==(const Error& other) const { return type_ == other.type_; }
bool Error::operator!=(const ErrorType& type) const { return type_ != type; }
bool Error::operator!=(const Error& other) const { return type_ != other.type_; }
int Error::GetType() { return type_; }

const char* Error::GetDescription() { return DescriptionOf(type_); }

}  // namespace zembrak::CameraAPI
