#pragma once

#include <cstdint>
#include <string>

namespace zembrak::CameraAPI {

// A value computed by the node map. Empty means that no value could be had
// (a missing element, a failed register read); each consumer decides what that
// means. The typed accessors are the only sanctioned way to read a field.
class Variant {
public:
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kInt64 = 1;
    static constexpr int32_t kDouble = 2;
    static constexpr int32_t kString = 3;

    Variant() = default;
    Variant(const Variant&) = default;
    Variant(Variant&&) noexcept = default;
    Variant& operator=(const Variant&) = default;
    Variant& operator=(Variant&&) noexcept = default;
    virtual ~Variant();

    static Variant FromInt64(int64_t value);
    static Variant FromDouble(double value);
    static Variant FromString(std::string value);

    bool IsEmpty() const { return kind == kEmpty; }
    bool IsInt64() const { return kind == kInt64; }
    bool IsDouble() const { return kind == kDouble; }
    bool IsString() const { return kind == kString; }

    // Each throws Exception: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER "failed to
    // access register." when empty, ZBK_ERROR_FAILED "bad variant access" when
    // the value is of another kind.
    int64_t GetInt64() const;
    double GetDouble() const;
    const std::string& GetString() const;
    // The numeric value in the other number kind where a description mixes them,
    // as GenApi does: a floating value becomes an integer truncated toward zero
    // (NaN and values out of range give INT64_MIN), an integer becomes the nearest
    // double. Empty and text throw as the typed accessors do.
    int64_t AsInt64() const;
    double AsDouble() const;
    bool IsNumber() const { return kind == kInt64 || kind == kDouble; }

    int32_t kind = kEmpty;
    int64_t intValue = 0;
    double floatValue = 0.0;
    std::string stringValue;

private:
    void Require(int32_t wanted) const;
};

}  // namespace zembrak::CameraAPI
