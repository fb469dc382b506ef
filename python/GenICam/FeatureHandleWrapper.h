#pragma once

// A position in a CameraInterface's category tree as Python sees it: the library's opaque pointer,
// null when navigation found nothing. It owns nothing; the node map behind the pointer belongs to
// the interface, which the Python object keeps alive.

namespace zembrak_python::GenICam {

struct FeatureHandleWrapper {
    void* handle = nullptr;

    bool IsValid() const { return handle != nullptr; }
};

}  // namespace zembrak_python::GenICam
