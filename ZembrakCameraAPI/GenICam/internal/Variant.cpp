/*
 * Builds tagged values and reads them back under a kind check. Each factory fills the one field
 * that matches its tag, and the typed getters call Require before touching a field. The converting
 * getters deal with the other number kind first, then fall back to the typed getter, so empty and
 * text values fail there in the same way.
 */
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

#include <utility>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI {

Variant::~Variant() = default;

Variant Variant::FromInt64(int64_t value) {
    Variant v;
    v.kind = kInt64;
    v.intValue = value;
    return v;
}

Variant Variant::FromDouble(double value) {
    Variant v;
    v.kind = kDouble;
    v.floatValue = value;
    return v;
}

Variant Variant::FromString(std::string value) {
    Variant v;
    v.kind = kString;
    v.stringValue = std::move(value);
    return v;
}

// Emptiness is tested before the kind, so an empty value reports a register access failure, not a
// kind mismatch.
void Variant::Require(int32_t wanted) const {
    if (kind == kEmpty) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    if (kind != wanted) {
        throw Exception(ZBK_ERROR_FAILED, "bad variant access");
    }
}

int64_t Variant::GetInt64() const {
    Require(kInt64);
    return intValue;
}

double Variant::GetDouble() const {
    Require(kDouble);
    return floatValue;
}

const std::string& Variant::GetString() const {
    Require(kString);
    return stringValue;
}

int64_t Variant::AsInt64() const {
    if (kind == kDouble) {
        return GenICam::TruncateToInt64(floatValue);
    }
    return GetInt64();
}

double Variant::AsDouble() const {
    if (kind == kInt64) {
        return static_cast<double>(intValue);
    }
    return GetDouble();
}

}  // namespace zembrak::CameraAPI
