/*
 * Translates GenTL result codes into the camera API's error codes, with one mapping per kind of
 * operation because the same code can mean different things to the caller. The register and stream
 * mappings ask HttpsCode first and return its answer if it has one. ZbkRegisterAccess refines
 * RegisterAccess and falls back on it, and each mapping ends in a catch-all error for codes it
 * does not list.
 */
#include "ZembrakCameraAPI/GenTLErrorMap.h"

#include "gentl/impl/GenTLErrorCode.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

namespace {

// The codes of the HTTPS register interfaces keep their meaning through every operation.
bool HttpsCode(int32_t code, ErrorType& out) {
    switch (code) {
        case GC_ERR_HTTPS_SERVER:
            out = ZBK_ERROR_HTTPS_SERVER;
            return true;
        case GC_ERR_HTTPS_AUTH_HEADER:
            out = ZBK_ERROR_HTTPS_AUTH_HEADER;
            return true;
        case GC_ERR_HTTPS_READ:
            out = ZBK_ERROR_HTTPS_READ;
            return true;
        case GC_ERR_HTTPS_WRITE:
            out = ZBK_ERROR_HTTPS_WRITE;
            return true;
        case GC_ERR_HTTPS_INVALID_RESPONSE:
            out = ZBK_ERROR_HTTPS_INVALID_RESPONSE;
            return true;
        default:
            return false;
    }
}

}  // namespace

// Codes not listed, GC_ERR_INVALID_ADDRESS among them, become the general register access failure.
ErrorType GenTLErrorMap::RegisterAccess(int32_t code) {
    ErrorType https = ZBK_OK;
    if (HttpsCode(code, https)) {
        return https;
    }
    switch (code) {
        case GC_ERR_SUCCESS:
            return ZBK_OK;
        case GC_ERR_ERROR:
            return ZBK_ERROR_FAILED;
        case GC_ERR_NOT_INITIALIZED:
            return ZBK_ERROR_NOT_OPENED;
        case GC_ERR_ACCESS_DENIED:
            return ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED;
        case GC_ERR_INVALID_HANDLE:
            return ZBK_ERROR_INVALID_HANDLE;
        case GC_ERR_TIMEOUT:
            return ZBK_ERROR_TIMEOUT;
        default:
            return ZBK_ERROR_FAILED_TO_ACCESS_REGISTER;
    }
}

ErrorType GenTLErrorMap::ZbkRegisterAccess(int32_t code) {
    ErrorType https = ZBK_OK;
    if (HttpsCode(code, https)) {
        return https;
    }
    switch (code) {
        case GC_ERR_INVALID_VALUE:
        case GC_ERR_INVALID_PARAMETER:
            return ZBK_ERROR_INVALID_ARGUMENT;
        case GC_ERR_BUFFER_TOO_SMALL:
            return ZBK_ERROR_BUFFER_TOO_SMALL;
        case GC_ERR_INVALID_ADDRESS:
            return ZBK_ERROR_INVALID_REGISTER_ADDRESS;
        case GC_ERR_NOT_IMPLEMENTED:
            return ZBK_ERROR_NOT_IMPLEMENTED;
        default:
            // Success and the shared failures are mapped there: GC_ERR_TIMEOUT becomes
            // ZBK_ERROR_TIMEOUT. A change to RegisterAccess therefore shows here too.
            return RegisterAccess(code);
    }
}

ErrorType GenTLErrorMap::StreamStart(int32_t code) {
    ErrorType https = ZBK_OK;
    if (HttpsCode(code, https)) {
        return https;
    }
    switch (code) {
        case GC_ERR_SUCCESS:
            return ZBK_OK;
        case GC_ERR_HTTPS_STREAM_ENABLE:
            return ZBK_ERROR_HTTPS_STREAM_ENABLE;
        case GC_ERR_UNSUPPORTED_ENCODING_MODE:
            return ZBK_ERROR_UNSUPPORTED_ENCODING_MODE;
        default:
            // Codes that the register mappings tell apart, such as GC_ERR_TIMEOUT or
            // GC_ERR_ACCESS_DENIED, all end here for a stream start.
            return ZBK_ERROR_UNDEFINED;
    }
}

// Only a denied access is told apart; any other failure means that no device handle was obtained.
ErrorType GenTLErrorMap::DeviceOpen(int32_t code) {
    if (code == GC_ERR_SUCCESS) {
        return ZBK_OK;
    }
    return code == GC_ERR_ACCESS_DENIED ? ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED
                                        : ZBK_ERROR_FAILED_TO_GET_HANDLE;
}

}  // namespace zembrak::CameraAPI
