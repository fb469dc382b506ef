/*
 * Publishes the library's enumerations to Python as classes on the module passed in, one BindEnum
 * call per C++ enumeration. BindEnums is the entry point: it runs the two local helpers, then
 * BindImageEnums for the image enumerations, and registers one last enumeration itself. The tables
 * are the only data here and nothing is kept between calls; the lasting result is pybind11's type
 * registry plus the class attributes on the module. Registration has to come before any enum value
 * is converted to Python, which the Error texts do whenever they look up the name of a code.
 */
#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/ErrorType.h"
#include "python/EnumBinding.h"
#include "python/ImageEnums.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;

void BindErrorType(py::module_& m) {
    // The template argument is spelled out because the nested braces give the compiler nothing to
    // deduce E from. Each string is paired with its enumerator by hand and only the enumerator is
    // checked at compile time, so a wrong string would build and give Python a name carrying
    // another code's value. A repeated string makes pybind11 throw during registration. Two names
    // sharing one value are accepted, but `name` then reports the one listed first. ZBK_OK and two
    // ZBK_WARNING_ members are in the list as well, so being a member does not mean failure.
    BindEnum<api::ErrorType>(
        m, "ErrorType", doc::enums::kErrorType,
        {
            {"ZBK_ERROR_UNDEFINED", api::ZBK_ERROR_UNDEFINED},
            {"ZBK_OK", api::ZBK_OK},
            {"ZBK_ERROR_FAILED", api::ZBK_ERROR_FAILED},
            {"ZBK_ERROR_TIMEOUT", api::ZBK_ERROR_TIMEOUT},
            {"ZBK_ERROR_NO_IMAGE", api::ZBK_ERROR_NO_IMAGE},
            {"ZBK_ERROR_NOT_IMPLEMENTED", api::ZBK_ERROR_NOT_IMPLEMENTED},
            {"ZBK_ERROR_NOT_OPENED", api::ZBK_ERROR_NOT_OPENED},
            {"ZBK_ERROR_NOT_STARTED", api::ZBK_ERROR_NOT_STARTED},
            {"ZBK_ERROR_ALREADY_OPENED", api::ZBK_ERROR_ALREADY_OPENED},
            {"ZBK_ERROR_ALREADY_STARTED", api::ZBK_ERROR_ALREADY_STARTED},
            {"ZBK_ERROR_FAILED_TO_OPEN", api::ZBK_ERROR_FAILED_TO_OPEN},
            {"ZBK_ERROR_FAILED_TO_START", api::ZBK_ERROR_FAILED_TO_START},
            {"ZBK_ERROR_FAILED_TO_GET_HANDLE", api::ZBK_ERROR_FAILED_TO_GET_HANDLE},
            {"ZBK_ERROR_INVALID_HANDLE", api::ZBK_ERROR_INVALID_HANDLE},
            {"ZBK_ERROR_FAILED_TO_ACCESS_REGISTER", api::ZBK_ERROR_FAILED_TO_ACCESS_REGISTER},
            {"ZBK_ERROR_INVALID_REGISTER_ADDRESS", api::ZBK_ERROR_INVALID_REGISTER_ADDRESS},
            {"ZBK_ERROR_FORMAT_NOT_SUPPORTED", api::ZBK_ERROR_FORMAT_NOT_SUPPORTED},
            {"ZBK_ERROR_INVALID_FORMAT", api::ZBK_ERROR_INVALID_FORMAT},
            {"ZBK_ERROR_FAILED_TO_SAVE_IMAGE", api::ZBK_ERROR_FAILED_TO_SAVE_IMAGE},
            {"ZBK_ERROR_INVALID_CHANNEL_NUMBER", api::ZBK_ERROR_INVALID_CHANNEL_NUMBER},
            {"ZBK_ERROR_ABS_CONTROL_NOT_SUPPORTED", api::ZBK_ERROR_ABS_CONTROL_NOT_SUPPORTED},
            {"ZBK_ERROR_IDLE_STATE", api::ZBK_ERROR_IDLE_STATE},
            {"ZBK_ERROR_INVALID_INTERFACE", api::ZBK_ERROR_INVALID_INTERFACE},
            {"ZBK_ERROR_REG_INVALID_RESPONSE", api::ZBK_ERROR_REG_INVALID_RESPONSE},
            {"ZBK_ERROR_REG_FAULT", api::ZBK_ERROR_REG_FAULT},
            {"ZBK_ERROR_FAILED_TO_CREATE_SOCKET", api::ZBK_ERROR_FAILED_TO_CREATE_SOCKET},
            {"ZBK_ERROR_INVALID_ARGUMENT", api::ZBK_ERROR_INVALID_ARGUMENT},
            {"ZBK_ERROR_FAILED_TO_LOAD_IMAGE", api::ZBK_ERROR_FAILED_TO_LOAD_IMAGE},
            {"ZBK_ERROR_FAILED_TO_LOAD_XML", api::ZBK_ERROR_FAILED_TO_LOAD_XML},
            {"ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE", api::ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE},
            {"ZBK_ERROR_INVALID_VALUE", api::ZBK_ERROR_INVALID_VALUE},
            {"ZBK_ERROR_BUFFER_TOO_SMALL", api::ZBK_ERROR_BUFFER_TOO_SMALL},
            {"ZBK_ERROR_INCOMPLETE_IMAGE", api::ZBK_ERROR_INCOMPLETE_IMAGE},
            {"ZBK_ERROR_INVALID_OPERATION", api::ZBK_ERROR_INVALID_OPERATION},
            {"ZBK_ERROR_DEFAULT_PASSWORD", api::ZBK_ERROR_DEFAULT_PASSWORD},
            {"ZBK_ERROR_HTTPS_SERVER", api::ZBK_ERROR_HTTPS_SERVER},
            {"ZBK_ERROR_HTTPS_AUTH_HEADER", api::ZBK_ERROR_HTTPS_AUTH_HEADER},
            {"ZBK_ERROR_HTTPS_READ", api::ZBK_ERROR_HTTPS_READ},
            {"ZBK_ERROR_HTTPS_WRITE", api::ZBK_ERROR_HTTPS_WRITE},
            {"ZBK_ERROR_HTTPS_INVALID_RESPONSE", api::ZBK_ERROR_HTTPS_INVALID_RESPONSE},
            {"ZBK_ERROR_HTTPS_STREAM_OPEN", api::ZBK_ERROR_HTTPS_STREAM_OPEN},
            {"ZBK_ERROR_HTTPS_STREAM_ENABLE", api::ZBK_ERROR_HTTPS_STREAM_ENABLE},
            {"ZBK_ERROR_UNSUPPORTED_ENCODING_MODE", api::ZBK_ERROR_UNSUPPORTED_ENCODING_MODE},
            {"ZBK_ERROR_FAILED_TO_GET_PORT", api::ZBK_ERROR_FAILED_TO_GET_PORT},
            {"ZBK_ERROR_FAILED_TO_GET_STREAM", api::ZBK_ERROR_FAILED_TO_GET_STREAM},
            {"ZBK_ERROR_NOT_INITIALIZED_MF", api::ZBK_ERROR_NOT_INITIALIZED_MF},
            {"ZBK_ERROR_H264_DECODER_NOT_FOUND", api::ZBK_ERROR_H264_DECODER_NOT_FOUND},
            {"ZBK_ERROR_NOT_INITIALIZED_H264_DECODER", api::ZBK_ERROR_NOT_INITIALIZED_H264_DECODER},
            {"ZBK_ERROR_FAILED_TO_DECODE_H264", api::ZBK_ERROR_FAILED_TO_DECODE_H264},
            {"ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER", api::ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER},
            {"ZBK_ERROR_FAILED_TO_ENCODE_JPEG", api::ZBK_ERROR_FAILED_TO_ENCODE_JPEG},
            {"ZBK_ERROR_FAILED_TO_DECODE_JPEG", api::ZBK_ERROR_FAILED_TO_DECODE_JPEG},
            {"ZBK_ERROR_ACCOUNT_NOT_CREATED", api::ZBK_ERROR_ACCOUNT_NOT_CREATED},
            {"ZBK_ERROR_H265_DECODER_NOT_FOUND", api::ZBK_ERROR_H265_DECODER_NOT_FOUND},
            {"ZBK_ERROR_NOT_INITIALIZED_H265_DECODER", api::ZBK_ERROR_NOT_INITIALIZED_H265_DECODER},
            {"ZBK_ERROR_FAILED_TO_DECODE_H265", api::ZBK_ERROR_FAILED_TO_DECODE_H265},
            {"ZBK_WARNING_H265_DECODE_MISSING_REFERENCE", api::ZBK_WARNING_H265_DECODE_MISSING_REFERENCE},
            {"ZBK_WARNING_H264_DECODE_MISSING_REFERENCE", api::ZBK_WARNING_H264_DECODE_MISSING_REFERENCE},
            {"ZBK_ERROR_INVALID_CAMERA_INTERFACE", api::ZBK_ERROR_INVALID_CAMERA_INTERFACE},
            {"ZBK_ERROR_FEATURE_NOT_FOUND", api::ZBK_ERROR_FEATURE_NOT_FOUND},
            {"ZBK_ERROR_FEATURE_TYPE_MISMATCH", api::ZBK_ERROR_FEATURE_TYPE_MISMATCH},
            {"ZBK_ERROR_ELEMENT_NOT_FOUND", api::ZBK_ERROR_ELEMENT_NOT_FOUND},
            {"ZBK_ERROR_XML_PARSE_ERROR", api::ZBK_ERROR_XML_PARSE_ERROR},
            {"ZBK_ERROR_GVCP_NOT_IMPLEMENTED", api::ZBK_ERROR_GVCP_NOT_IMPLEMENTED},
            {"ZBK_ERROR_GVCP_INVALID_PARAMETER", api::ZBK_ERROR_GVCP_INVALID_PARAMETER},
            {"ZBK_ERROR_GVCP_STATUS_INVALID_ADDRESS", api::ZBK_ERROR_GVCP_STATUS_INVALID_ADDRESS},
            {"ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT", api::ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT},
            {"ZBK_ERROR_GVCP_STATUS_BAD_ALIGNMENT", api::ZBK_ERROR_GVCP_STATUS_BAD_ALIGNMENT},
            {"ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED", api::ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED},
            {"ZBK_ERROR_GVCP_STATUS_BUSY", api::ZBK_ERROR_GVCP_STATUS_BUSY},
            {"ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE", api::ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE},
            {"ZBK_ERROR_GVCP_STATUS_DATA_OVERRN", api::ZBK_ERROR_GVCP_STATUS_DATA_OVERRN},
            {"ZBK_ERROR_GVCP_STATUS_INVALID_HEADER", api::ZBK_ERROR_GVCP_STATUS_INVALID_HEADER},
            {"ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE",
             api::ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE},
            {"ZBK_ERROR_GVCP_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY",
             api::ZBK_ERROR_GVCP_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY},
            {"ZBK_ERROR_GVCP_STATUS_PACKET_REMOVED_FROM_MEMORY",
             api::ZBK_ERROR_GVCP_STATUS_PACKET_REMOVED_FROM_MEMORY},
            {"ZBK_ERROR_GVCP_STATUS_NO_REF_TIME", api::ZBK_ERROR_GVCP_STATUS_NO_REF_TIME},
            {"ZBK_ERROR_GVCP_STATUS_PACKET_TEMPORARILY_UNAVAILABLE",
             api::ZBK_ERROR_GVCP_STATUS_PACKET_TEMPORARILY_UNAVAILABLE},
            {"ZBK_ERROR_GVCP_STATUS_OVERFLOW", api::ZBK_ERROR_GVCP_STATUS_OVERFLOW},
            {"ZBK_ERROR_GVCP_STATUS_ACTION_LATE", api::ZBK_ERROR_GVCP_STATUS_ACTION_LATE},
            {"ZBK_ERROR_GVCP_STATUS_ERROR", api::ZBK_ERROR_GVCP_STATUS_ERROR},
        });
}

// Registers the enumerations from the camera side of the API. The calls do not refer to one
// another, so their order is free; what must stay unique is the C++ type and the class name within
// the module, since pybind11 throws when either is registered a second time.
void BindCameraEnums(py::module_& m) {
    // The braced table is a temporary that lives until the end of this statement. That is long
    // enough, because BindEnum walks it before returning and the names are string literals, which
    // last for the whole program.
    BindEnum<api::AccessMode>(m, "AccessMode", doc::enums::kAccessMode,
                              {{"AM_UNKNOWN", api::AM_UNKNOWN},
                               {"AM_NONE", api::AM_NONE},
                               {"AM_READ_ONLY", api::AM_READ_ONLY},
                               {"AM_CONTROL", api::AM_CONTROL},
                               {"AM_EXCLUSIVE", api::AM_EXCLUSIVE}});
    BindEnum<api::DeviceEvent>(m, "DeviceEvent", doc::enums::kDeviceEvent,
                               {{"ZBK_DEVICE_DISCONNECTED", api::ZBK_DEVICE_DISCONNECTED},
                                {"ZBK_DEVICE_HEARTBEAT_TIMEOUT", api::ZBK_DEVICE_HEARTBEAT_TIMEOUT},
                                {"ZBK_DEVICE_FIRMWARE_IS_UPDATING", api::ZBK_DEVICE_FIRMWARE_IS_UPDATING},
                                {"ZBK_DEVICE_IO_OPERATION_ABORTED", api::ZBK_DEVICE_IO_OPERATION_ABORTED}});
    // The levels cannot be ranked directly in Python: `level >= SeverityLevel.SL_ERROR` raises
    // TypeError because BindEnum asks for no arithmetic. Callers compare int(level) with
    // int(SeverityLevel.SL_ERROR) instead.
    BindEnum<api::SeverityLevel>(m, "SeverityLevel", doc::enums::kSeverityLevel,
                                 {{"SL_INFO", api::SL_INFO},
                                  {"SL_WARNING", api::SL_WARNING},
                                  {"SL_ERROR", api::SL_ERROR},
                                  {"SL_FATAL", api::SL_FATAL}});
    // Short names such as U3V or ZBK cannot collide with other module attributes, since BindEnum
    // never calls export_values; Python writes InterfaceType.U3V.
    BindEnum<api::InterfaceType>(m, "InterfaceType", doc::enums::kInterfaceType,
                                 {{"IF_UNDEFINED", api::IF_UNDEFINED},
                                  {"U3V", api::U3V},
                                  {"GEV", api::GEV},
                                  {"JWD", api::JWD},
                                  {"HXS", api::HXS},
                                  {"ZBK", api::ZBK},
                                  {"ONVIF", api::ONVIF},
                                  {"ZU3", api::ZU3},
                                  {"RTSP", api::RTSP}});
    // Equality with integers does not extend to arguments: pybind11's enum_ adds no implicit
    // conversion from int, so a bound parameter of this type needs BufferMode.BM_DIRECT or
    // BufferMode(number).
    BindEnum<api::BufferMode>(m, "BufferMode", doc::enums::kBufferMode,
                              {{"BM_DIRECT", api::BM_DIRECT}, {"BM_BUFFERED", api::BM_BUFFERED}});
    BindEnum<api::StreamProtocol>(m, "StreamProtocol", doc::enums::kStreamProtocol,
                                  {{"SP_GVSP", api::SP_GVSP}, {"SP_TCP", api::SP_TCP}});
}

}  // namespace

// Call once per module, with the interpreter lock held. Running it before the classes that use
// these types also lets pybind11 write the Python enum names into their signatures; a type still
// unregistered at that point appears under its C++ name. An exception from any step leaves the
// later enumerations unregistered.
void BindEnums(py::module_& m) {
    BindErrorType(m);
    BindCameraEnums(m);
    BindImageEnums(m);
    BindEnum<api::PeripheralDeviceType>(
        m, "PeripheralDeviceType", doc::enums::kPeripheralDeviceType,
        {{"UNDEFINED_DEVICE", api::UNDEFINED_DEVICE}, {"DEV_UART", api::DEV_UART}});
}

}  // namespace zembrak_python
