/*
 * Moves text between a Variant and a block of camera memory. Reading and writing both take the
 * size from Length, check it against kMaxLength, resolve the address and then make one memory
 * access. On a failed access GetValue returns an empty Variant, while SetValue throws.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEStringReg.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEStringReg::GetValue(std::string element, bool /*elementOnly*/) {
    // A named element is answered from the XML alone; only an empty name reaches the camera.
    if (!element.empty()) {
        tinyxml2::XMLElement* declared = Child(element);
        return declared != nullptr ? ParseChild(declared) : Variant();
    }
    const int64_t length = Length();
    RegisterAccess* camera = Device();
    if (camera == nullptr || length < 0 || static_cast<uint64_t>(length) > kMaxLength) {
        return {};
    }
    const std::optional<uint32_t> address = RegisterAddress(length, static_cast<uint64_t>(length));
    if (!address) {
        return {};
    }
    std::vector<uint8_t> buffer(static_cast<std::size_t>(length));
    if (camera->ReadMemory(*address, buffer) != ZBK_OK) {
        return {};
    }
    // Without a NUL in the block, end is the buffer's end and the whole block becomes the text.
    const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    return Variant::FromString(std::string(buffer.begin(), end));
}

void XEStringReg::SetValue(Variant value) {
    const int64_t length = Length();
    const std::string& text = value.GetString();
    RegisterAccess* camera = Device();
    const bool fits = length >= 0 && static_cast<uint64_t>(length) <= kMaxLength;
    // The address is resolved only for an acceptable length, so the single test below covers both
    // a bad length and an unknown address.
    const std::optional<uint32_t> address =
        fits ? RegisterAddress(length, static_cast<uint64_t>(length)) : std::nullopt;
    if (camera == nullptr || !address) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
    // The text up to its first NUL, then zero bytes; a longer text is cut to the
    // register's length.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(length), 0);
    // In an 8-byte register "abc" leaves five zero bytes; in a 2-byte one "ab" is stored with no
    // NUL after it.
    const std::size_t textLength = std::min(std::strlen(text.c_str()), buffer.size());
    if (textLength > 0) {
        std::memcpy(buffer.data(), text.data(), textLength);
    }
    if (camera->WriteMemory(*address, buffer) != ZBK_OK) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
}

int64_t XEStringReg::Length() const {
    if (tinyxml2::XMLElement* literal = Child("Length")) {
        return ParseChild(literal).AsInt64();
    }
    if (const tinyxml2::XMLElement* pointer = Child("pLength")) {
        return ReadReferenced(pointer, std::string(), false).AsInt64();
    }
    return 0;
}

}  // namespace zembrak::CameraAPI::GenICam
