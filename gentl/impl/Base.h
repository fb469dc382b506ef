#pragma once

#include <cstdint>

namespace zembrak::GenTL {

// Common base of every transport-layer module.
class Base {
public:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    int32_t Tag() const { return tag_; }

protected:
    Base() = default;
    int32_t tag_ = -1;
};

}  // namespace zembrak::GenTL
