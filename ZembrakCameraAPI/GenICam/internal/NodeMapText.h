#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI::GenICam {

class CameraInterface;
class ITypeBase;

// Copies of the texts that the node map and its handles return as const char*.
// Such a text lives in the description, the feature list or the handle, and the
// getter's own hold on the node map's lock ends when it returns: a close or reload
// on another thread may free the text before its caller has read it. These run
// the getter and the copy under one hold. Exported for the Python module, which
// turns every such text into an object of its own; not an installed header.
class ZBK_API NodeMapText {
public:
    using Getter = std::function<const char*()>;

    // `getter` calls one text getter of `handle` (a name, a tool tip, the
    // symbolic value ...). Held as a value call holds it: besides a close, this
    // also keeps out the next read on the handle, which may replace its texts.
    // A handle whose description is gone holds nothing: its getters then throw
    // or answer from the handle's own texts, which nothing changes any more.
    static std::optional<std::string> Of(const ITypeBase& handle, const Getter& getter);

    // `getter` calls one lookup of `nodeMap` (a feature name or type, an
    // invalidator or locker). Held as lookups hold it, so it goes on beside
    // value calls and only a load or close waits for it.
    static std::optional<std::string> Of(CameraInterface& nodeMap, const Getter& getter);
};

}  // namespace zembrak::CameraAPI::GenICam
