#include "gentl/impl/Port.h"

#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL {

Port::Port() {
    tag_ = TAG_PORT;
}

Port::~Port() = default;

}  // namespace zembrak::GenTL
