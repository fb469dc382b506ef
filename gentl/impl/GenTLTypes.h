/*
 * Gives the numeric codes for information data types, query commands and events, and the entry
 * used for a stacked register access. The command enums overlap, so a number has a meaning only
 * together with the call that takes it: 3 is URL_INFO_FILE_VER_MAJOR in one and DEVICE_INFO_TLTYPE
 * in another.
 */
#pragma once

#include <cstdint>

namespace zembrak::GenTL {

// GenTL numbering of the information data types reported by the information calls.
enum INFO_DATATYPE : int32_t {
    INFO_DATATYPE_UNKNOWN = 0,
    INFO_DATATYPE_STRING = 1,
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT16 = 3,
    INFO_DATATYPE_UINT16 = 4,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_INT64 = 7,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_FLOAT64 = 9,
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13,
};

enum URL_INFO_CMD : int32_t {
    URL_INFO_URL = 0,
    URL_INFO_SCHEMA_VER_MAJOR = 1,
    URL_INFO_SCHEMA_VER_MINOR = 2,
    URL_INFO_FILE_VER_MAJOR = 3,
    URL_INFO_FILE_VER_MINOR = 4,
    URL_INFO_FILE_VER_SUBMINOR = 5,
    URL_INFO_FILE_SHA1_HASH = 6,
    URL_INFO_FILE_REGISTER_ADDRESS = 7,
    URL_INFO_FILE_SIZE = 8,
    URL_INFO_SCHEME = 9,
    URL_INFO_FILENAME = 10,
};

enum EVENT_TYPE : int32_t {
    EVENT_ERROR = 0,
    EVENT_NEW_BUFFER = 1,
};

enum INTERFACE_INFO_CMD : int32_t {
    INTERFACE_INFO_ID = 0,
    INTERFACE_INFO_DISPLAYNAME = 1,
    INTERFACE_INFO_TLTYPE = 2,
};

enum DEVICE_INFO_CMD : int32_t {
    DEVICE_INFO_ID = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,
    DEVICE_INFO_DISPLAYNAME = 4,
    DEVICE_INFO_ACCESS_STATUS = 5,
    DEVICE_INFO_USER_DEFINED_NAME = 6,
    DEVICE_INFO_SERIAL_NUMBER = 7,
    DEVICE_INFO_VERSION = 8,
    DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
};

// One entry of a stacked register access.
struct PortRegisterStackEntry {
    uint64_t address;
    // The same entry type is passed to ReadStacked and WriteStacked, so the pointer cannot be
    // const even where the entry describes a write.
    void* buffer;
    uint64_t size;
};

}  // namespace zembrak::GenTL
