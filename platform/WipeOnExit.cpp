/*
 * Walks the stored string pointers and wipes each non-null one, so the strings must outlive the
 * object.
 */
#include "platform/WipeOnExit.h"

#include "platform/SecureWipe.h"

namespace zembrak::platform {

WipeOnExit::~WipeOnExit() {
    for (std::string* text : texts_) {
        if (text != nullptr) {
            SecureWipe::Text(*text);
        }
    }
}

}  // namespace zembrak::platform
