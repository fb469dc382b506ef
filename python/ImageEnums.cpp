#include "python/ImageEnums.h"

namespace zembrak_python {

void BindImageEnums(pybind11::module_&) {}

}  // namespace zembrak_python
