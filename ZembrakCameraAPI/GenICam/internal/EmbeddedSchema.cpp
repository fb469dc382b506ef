/*
 * Views the generated schema bytes as text and parses them into one Schema that all callers share.
 */
#include "ZembrakCameraAPI/GenICam/internal/EmbeddedSchema.h"

#include <cstddef>
#include <string>

namespace zembrak::CameraAPI::GenICam {

// Defined in the source generated from the .xsd file at build time.
extern const unsigned char kGenApiSchemaText[];
extern const std::size_t kGenApiSchemaSize;

std::string_view EmbeddedSchemaText() {
    return {reinterpret_cast<const char*>(kGenApiSchemaText), kGenApiSchemaSize};
}

std::shared_ptr<const Schema> SharedEmbeddedSchema() {
    // Concurrent first callers wait here until one has finished parsing; an exception leaves it
    // unset, so the next call tries again.
    static const std::shared_ptr<const Schema> schema = [] {
        auto loaded = std::make_shared<Schema>();
        loaded->OpenFromMem(std::string(EmbeddedSchemaText()));
        return std::shared_ptr<const Schema>(std::move(loaded));
    }();
    return schema;
}

}  // namespace zembrak::CameraAPI::GenICam
