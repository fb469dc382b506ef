/*
 * Sets the port kind on construction, with no family number added.
 */
#include "gentl/core/Port.h"

#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {

Port::Port() {
    tag_ = TAG_PORT;
}

Port::~Port() = default;

}  // namespace zembrak::GenTL
