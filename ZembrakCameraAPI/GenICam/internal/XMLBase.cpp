/*
 * Loads XML from a file or from memory into a new tinyxml2 document, with entities processed and
 * whitespace kept.
 */
#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"

#include <tinyxml2.h>

#include <cstdio>

namespace zembrak::CameraAPI::GenICam {

// Defaulted here, where tinyxml2 is included, because unique_ptr needs the complete XMLDocument
// type to delete it.
XMLBase::XMLBase() = default;
XMLBase::~XMLBase() = default;
XMLBase::XMLBase(XMLBase&&) noexcept = default;
XMLBase& XMLBase::operator=(XMLBase&&) noexcept = default;

int XMLBase::Open(const char* path) {
    document_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    // Tested after the replacement, so a null path drops the old document too.
    if (path == nullptr) {
        return -1;
    }
    document_->LoadFile(path);
    return document_->Error() ? -1 : 0;
}

int XMLBase::OpenFromMem(std::string xml) {
    document_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    document_->Parse(xml.c_str());
    if (!document_->Error()) {
        return 0;
    }
    const char* text = document_->ErrorStr();
    std::printf("xml parse error - %s\n", text != nullptr ? text : "");
    std::fflush(stdout);
    return -1;
}

}  // namespace zembrak::CameraAPI::GenICam
