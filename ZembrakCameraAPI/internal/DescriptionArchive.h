#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ZembrakCameraAPI/ErrorType.h"

namespace zembrak::CameraAPI {

// Cameras deliver their description file as a zip archive in device memory. The archive is untrusted:
// its declared sizes are checked against a bound before anything is allocated, and the bytes read must
// match what the archive declares.
class DescriptionArchive {
public:
    // Far above any real description, far below what a hostile size field could ask for.
    static constexpr uint64_t kMaxEntrySize = 64ull * 1024 * 1024;

    // The first entry of the archive, as text up to its first NUL byte. ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE
    // when the bytes are not a readable archive, have no entry or the entry cannot be extracted;
    // ZBK_ERROR_FAILED when the entry's text is empty.
    static ErrorType ExtractFirstEntry(std::span<const uint8_t> archive, std::string& text);

    // The description text of a file read from device memory. The URL's file name decides, as GigE
    // Vision allows both: a name ending in ".zip" is an archive, any other is the XML text itself.
    // Bytes that begin like a zip archive ("PK\x03\x04") are one whatever the name, and so is a
    // file whose URL names nothing and which does not begin like XML text. Plain text ends at its
    // first NUL byte; an empty text is ZBK_ERROR_FAILED.
    static ErrorType ExtractDescription(std::string_view fileName, std::span<const uint8_t> file,
                                        std::string& text);
};

}  // namespace zembrak::CameraAPI
