/*
 * Stores an error code with its message inside the object itself, so a thrown copy depends on no
 * outside text.
 */
#include "ZembrakCameraAPI/Exception.h"

#include <cstring>

#include "ZembrakCameraAPI/Error.h"

namespace zembrak::CameraAPI {

Exception::Exception() : type_(ZBK_OK), message_{} {}

Exception::Exception(ErrorType type, const char* message) : type_(type), message_{} {
    const char* text = message != nullptr ? message : Error::DescriptionOf(type);
    // At most 2047 bytes are copied into the zeroed 2048-byte array, so the last byte stays zero
    // and ends the text.
    const std::size_t n = strnlen(text, kMessageCapacity - 1);
    std::memcpy(message_, text, n);
}

Exception::Exception(const Exception& other) : type_(other.type_) {
    std::memcpy(message_, other.message_, sizeof(message_));
}

Exception& Exception::operator=(const Exception& other) {
    type_ = other.type_;
    // Unlike memcpy, memmove permits source and destination to be the same array, as in a
    // self-assignment.
    std::memmove(message_, other.message_, sizeof(message_));
    return *this;
}

Exception::~Exception() = default;

char* Exception::What() { return message_; }

}  // namespace zembrak::CameraAPI
