/*
 * Answers the port requests that modules have in common: where a module's description lies, which
 * versions it carries, and the bytes of the text itself. GetPortURLInfo publishes an address and a
 * length that a client can then use with Read, so both work from the same descriptionAddress_ and
 * description_. A module without a description keeps address 0, and Read turns it away. Stacked
 * access ends in one shared refusal that derived classes can override.
 */
#include "gentl/core/Base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"

namespace zembrak::GenTL {

Base::Base(std::string_view description, std::string_view fileName)
    : description_(description),
      descriptionAddress_(description.empty() ? 0 : kDescriptionAddress),
      fileName_(fileName) {}

Base::~Base() {
    // A module that dies while still registered must not leave a dangling entry behind: a stale
    // handle would otherwise reach freed memory instead of giving GC_ERR_INVALID_HANDLE.
    HandleTable::Instance().Remove(this);
}

int32_t Base::GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                             uint64_t* size) {
    // There is a single URL, so index 0 is the only valid one.
    if (urlIndex != 0) {
        return GC_ERR_INVALID_INDEX;
    }
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    switch (command) {
        case URL_INFO_URL: {
            *type = INFO_DATATYPE_STRING;
            char url[512];
            // Address and length are written in hexadecimal without a prefix: 4096 bytes under the
            // name a.xml give Local:a.xml;40000000;1000.
            const int n = std::snprintf(url, sizeof url, "Local:%s;%x;%x", fileName_.c_str(),
                                        descriptionAddress_, static_cast<uint32_t>(description_.size()));
            // snprintf returns the length it needed, so 512 or more means the URL was cut short;
            // it is then refused, not handed out.
            if (n < 0 || static_cast<std::size_t>(n) >= sizeof url) {
                return GC_ERR_ERROR;
            }
            return CopyInfoText(std::string_view(url, static_cast<std::size_t>(n)), buffer, size);
        }
        case URL_INFO_SCHEMA_VER_MAJOR:
        case URL_INFO_SCHEMA_VER_MINOR:
        case URL_INFO_FILE_VER_MAJOR:
        case URL_INFO_FILE_VER_MINOR:
        case URL_INFO_FILE_VER_SUBMINOR: {
            // The array follows the order of the commands, and the subtraction below picks the
            // right entry only while these five command values are consecutive and start with the
            // schema major version.
            const int32_t versions[] = {schemaMajor_, schemaMinor_, fileMajor_, fileMinor_, fileSubminor_};
            *type = INFO_DATATYPE_INT32;
            return CopyInfoValue<int32_t>(versions[command - URL_INFO_SCHEMA_VER_MAJOR], buffer, size, false);
        }
        case URL_INFO_FILE_SHA1_HASH:
            *type = INFO_DATATYPE_BUFFER;
            return GC_ERR_NO_DATA;
        case URL_INFO_FILE_REGISTER_ADDRESS:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(descriptionAddress_, buffer, size, false);
        case URL_INFO_FILE_SIZE:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(description_.size(), buffer, size, false);
        case URL_INFO_SCHEME:
            *type = INFO_DATATYPE_INT32;
            return CopyInfoValue<int32_t>(0, buffer, size, true);
        case URL_INFO_FILENAME:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText(fileName_, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t Base::ReadStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t Base::WriteStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t Base::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (descriptionAddress_ == 0 || description_.empty()) {
        return GC_ERR_NO_DATA;
    }
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const uint64_t end = uint64_t{descriptionAddress_} + description_.size();
    // An address equal to end is accepted and gives zero bytes with success, so a client reading
    // block by block can run right up to the end.
    if (address < descriptionAddress_ || address > end) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // The read is shortened at the end of the text: with a description of 100 bytes, 64 bytes
    // asked for at 0x40000040 give 36. The caller learns the shorter count from *size, which
    // failures leave unchanged.
    const uint64_t count = std::min(*size, end - address);
    if (count > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (count > 0) {
        std::memcpy(buffer, description_.data() + (address - descriptionAddress_), count);
    }
    *size = count;
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
