/*
 * Translates transport-layer codes into public error codes by searching small tables. Register
 * access and stream start each pair a table with a fallback for codes it does not list, and ZBK
 * register access puts a table of its own in front of the general one. DeviceOpen uses no table
 * and tells just success and denied access apart from the rest.
 */
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"

#include <optional>
#include <span>

#include "gentl/core/GenTLErrorCode.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

namespace {

struct CodePair {
    int32_t code;
    ErrorType error;
};

// The codes of the HTTPS register interfaces keep their meaning through every operation.
constexpr CodePair kHTTPS[] = {
    {GC_ERR_HTTPS_SERVER, ZBK_ERROR_HTTPS_SERVER},
    {GC_ERR_HTTPS_AUTH_HEADER, ZBK_ERROR_HTTPS_AUTH_HEADER},
    {GC_ERR_HTTPS_READ, ZBK_ERROR_HTTPS_READ},
    {GC_ERR_HTTPS_WRITE, ZBK_ERROR_HTTPS_WRITE},
    {GC_ERR_HTTPS_INVALID_RESPONSE, ZBK_ERROR_HTTPS_INVALID_RESPONSE},
};

// Find gives success no special treatment, so the GC_ERR_SUCCESS row is required: without it a
// successful access would come out as ZBK_ERROR_FAILED_TO_ACCESS_REGISTER.
constexpr CodePair kRegisterAccess[] = {
    {GC_ERR_SUCCESS, ZBK_OK},
    {GC_ERR_ERROR, ZBK_ERROR_FAILED},
    {GC_ERR_NOT_INITIALIZED, ZBK_ERROR_NOT_OPENED},
    {GC_ERR_ACCESS_DENIED, ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED},
    {GC_ERR_INVALID_HANDLE, ZBK_ERROR_INVALID_HANDLE},
    {GC_ERR_TIMEOUT, ZBK_ERROR_TIMEOUT},
};

// Only what the camera family's own register paths report; the rest is mapped as any register access.
constexpr CodePair kZBKRegisterAccess[] = {
    {GC_ERR_INVALID_VALUE, ZBK_ERROR_INVALID_ARGUMENT},
    {GC_ERR_INVALID_PARAMETER, ZBK_ERROR_INVALID_ARGUMENT},
    {GC_ERR_BUFFER_TOO_SMALL, ZBK_ERROR_BUFFER_TOO_SMALL},
    {GC_ERR_INVALID_ADDRESS, ZBK_ERROR_INVALID_REGISTER_ADDRESS},
    {GC_ERR_NOT_IMPLEMENTED, ZBK_ERROR_NOT_IMPLEMENTED},
};

constexpr CodePair kStreamStart[] = {
    {GC_ERR_SUCCESS, ZBK_OK},
    {GC_ERR_HTTPS_STREAM_OPEN, ZBK_ERROR_HTTPS_STREAM_OPEN},
    {GC_ERR_HTTPS_STREAM_ENABLE, ZBK_ERROR_HTTPS_STREAM_ENABLE},
    {GC_ERR_UNSUPPORTED_ENCODING_MODE, ZBK_ERROR_UNSUPPORTED_ENCODING_MODE},
};

// The HTTPS codes first, then the operation's own table.
std::optional<ErrorType> Find(int32_t code, std::span<const CodePair> table) {
    // The first match wins, so a row in an operation's table cannot override an HTTPS code. An
    // unlisted code gives an empty result, leaving the fallback to the caller.
    for (const auto pairs : {std::span<const CodePair>(kHTTPS), table}) {
        for (const auto& pair : pairs) {
            if (pair.code == code) {
                return pair.error;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

ErrorType GenTLErrorMap::RegisterAccess(int32_t code) {
    return Find(code, kRegisterAccess).value_or(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
}

ErrorType GenTLErrorMap::ZBKRegisterAccess(int32_t code) {
    // Success is not in this table: GC_ERR_SUCCESS falls through to RegisterAccess and becomes
    // ZBK_OK there, just as GC_ERR_TIMEOUT becomes ZBK_ERROR_TIMEOUT.
    if (const auto error = Find(code, kZBKRegisterAccess)) {
        return *error;
    }
    return RegisterAccess(code);
}

ErrorType GenTLErrorMap::StreamStart(int32_t code) {
    // Codes that register access would name, such as GC_ERR_TIMEOUT, are not in the stream table
    // and end as ZBK_ERROR_UNDEFINED.
    return Find(code, kStreamStart).value_or(ZBK_ERROR_UNDEFINED);
}

ErrorType GenTLErrorMap::DeviceOpen(int32_t code) {
    if (code == GC_ERR_SUCCESS) {
        return ZBK_OK;
    }
    return code == GC_ERR_ACCESS_DENIED ? ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED
                                        : ZBK_ERROR_FAILED_TO_GET_HANDLE;
}

}  // namespace zembrak::CameraAPI
