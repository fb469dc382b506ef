// The check that the running interpreter is the Python release the module was built for. Shared by the
// extension module and the test build's hooks module, which drives it with made-up version texts.

#include <Python.h>

#include <string>

#include "python/Registration.h"

namespace zembrak_python {
namespace {

#define ZBK_TEXT_OF(x) #x
#define ZBK_TEXT(x) ZBK_TEXT_OF(x)
constexpr const char kBuiltForVersion[] = ZBK_TEXT(PY_MAJOR_VERSION) "." ZBK_TEXT(PY_MINOR_VERSION);
#undef ZBK_TEXT
#undef ZBK_TEXT_OF

}  // namespace

bool InterpreterVersionMatches(const char* version) {
    const std::string expected(kBuiltForVersion);
    const std::string running(version);
    if (running.compare(0, expected.size(), expected) != 0) {
        return false;
    }
    // "3.1" must not accept "3.11"; "3.11" must not accept "3.110".
    return running.size() == expected.size() || running[expected.size()] < '0' ||
           running[expected.size()] > '9';
}

const char* BuiltForPythonVersion() {
    return kBuiltForVersion;
}

}  // namespace zembrak_python
