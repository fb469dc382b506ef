#pragma once

#include <memory>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/internal/Schema.h"

namespace zembrak::CameraAPI::GenICam {

// The GenApi 1.1 schema text compiled into the library.
std::string_view EmbeddedSchemaText();

// The embedded schema, parsed once per process on first use. It is never
// changed afterwards, so every node map (and every thread) shares it instead
// of parsing the same text on each load.
std::shared_ptr<const Schema> SharedEmbeddedSchema();

}  // namespace zembrak::CameraAPI::GenICam
