/*
 * Gives Base's virtual destructor its one definition, outside the class.
 */
#include "gentl/impl/Base.h"

namespace zembrak::GenTL {

Base::~Base() = default;

}  // namespace zembrak::GenTL
