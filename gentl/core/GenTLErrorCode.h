#pragma once

#include <cstdint>

namespace zembrak::GenTL {

// Result of every transport-layer module operation and entry point. The -10xx values are those of the
// published GenTL standard; the -2xxx values belong to the network camera families.
enum GenTLErrorCode : int32_t {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022,
    GC_ERR_HTTPS_SERVER = -2000,
    GC_ERR_HTTPS_AUTH_HEADER = -2001,
    GC_ERR_HTTPS_READ = -2002,
    GC_ERR_HTTPS_WRITE = -2003,
    GC_ERR_HTTPS_INVALID_RESPONSE = -2004,
    GC_ERR_CREDENTIALS_EMPTY = -2005,
    GC_ERR_HTTPS_STREAM_OPEN = -2006,
    GC_ERR_HTTPS_STREAM_ENABLE = -2007,
    GC_ERR_UNSUPPORTED_ENCODING_MODE = -2008,
    GC_ERR_LOGIN_FAILED = -2009,
    GC_ERR_ACCOUNT_NOT_CREATED = -2100,
};

}  // namespace zembrak::GenTL
