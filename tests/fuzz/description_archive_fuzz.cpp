// A camera's zipped description file as device memory delivers it: the archive reader must refuse or
// extract any bytes without reading outside them or allocating what a size field claims.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ZembrakCameraAPI/internal/DescriptionArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zembrak::CameraAPI::DescriptionArchive;
    std::string text;
    DescriptionArchive::ExtractFirstEntry(std::span<const uint8_t>(data, size), text);
    // The same bytes as the file of a URL that names a zip, an XML file or nothing.
    for (const char* name : {"camera.zip", "camera.xml", ""}) {
        DescriptionArchive::ExtractDescription(name, std::span<const uint8_t>(data, size), text);
    }
    return 0;
}
