/*
 * Reads and writes text held in a block of device memory. Both directions determine the length
 * first, because the address lookup takes it, and then transfer exactly that many bytes through a
 * fixed zero-filled buffer. A failed read gives an empty value, while a failed write throws.
 */
#include "ZembrakCameraAPI/GenICam/XEStringReg.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/Interface.h"
#include "ZembrakCameraAPI/GenICam/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEStringReg::GetValue(std::string element, bool /*elementOnly*/) {
    // A named element is answered from the description alone, without reading the camera.
    if (!element.empty()) {
        tinyxml2::XMLElement* declared = Child(element);
        return declared != nullptr ? ParseChild(declared) : Variant();
    }
    const int64_t length = Length();
    RegisterAccess* camera = NodeMap() != nullptr ? NodeMap()->Camera() : nullptr;
    // A length beyond the transfer buffer is refused like a failed read rather
    // than letting the device write past it.
    if (camera == nullptr || length < 0 || length > static_cast<int64_t>(kBufferSize)) {
        return {};
    }
    const std::optional<uint32_t> address = RegisterAddress(length, static_cast<uint64_t>(length));
    if (!address) {
        return {};
    }
    std::array<uint8_t, kBufferSize> buffer{};
    if (camera->ReadMemory(*address, std::span<uint8_t>(buffer.data(), static_cast<std::size_t>(length))) !=
        ZBK_OK) {
        return {};
    }
    // Text ends at the first zero byte. A register filled to its last byte needs no terminator:
    // bytes after the length are still zero, and a completely full buffer ends the search at its
    // end.
    const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    return Variant::FromString(std::string(buffer.begin(), end));
}

void XEStringReg::SetValue(Variant value) {
    const int64_t length = Length();
    const std::string& text = value.GetString();
    RegisterAccess* camera = NodeMap() != nullptr ? NodeMap()->Camera() : nullptr;
    // A negative length must be stopped before the cast, which would turn it into a huge unsigned
    // size.
    const std::optional<uint32_t> address =
        length >= 0 ? RegisterAddress(length, static_cast<uint64_t>(length)) : std::nullopt;
    if (camera == nullptr || !address || length > static_cast<int64_t>(kBufferSize)) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
    // The text up to its first NUL, then zero bytes; a longer text is cut to the
    // register's length.
    std::array<uint8_t, kBufferSize> buffer{};
    // The copy is bounded by the buffer, and the span below by the register. With length 4, AB is
    // sent as A, B and two zero bytes, while ABCDEF is sent as ABCD without a terminator.
    const std::size_t textLength = std::min(std::strlen(text.c_str()), buffer.size());
    std::memcpy(buffer.data(), text.data(), textLength);
    if (camera->WriteMemory(
            *address, std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(length))) != ZBK_OK) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
}

// A literal Length wins over pLength, unlike the address in XERegisterType, where the pointer
// replaces the literal. With neither child the length is 0.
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
