/*
 * Gives the GenICam tests a node map built from inline XML with a fake register camera behind it.
 * A test loads node elements through the fixture, reads, writes or looks up nodes by name, then
 * checks the camera's registers, memory and access log for the effect on the device. Free helpers
 * build typed values and check a thrown exception's type and text.
 */
#pragma once

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <functional>
#include <string>

#include "FakeRegisterCamera.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/internal/Variant.h"

namespace zembrak::CameraAPI::GenICam::testing_support {

// Wraps node elements into a description document.
inline std::string Describe(const std::string& nodes) {
    return "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Fixture\" VendorName=\"Test\">\n" +
           nodes + "\n</RegisterDescription>\n";
}

// The message must match to the last character, trailing full stop included. Anything thrown that
// is not an Exception passes through to the test framework.
inline void ExpectException(const std::function<void()>& action, ErrorType type, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected type " << type << " \"" << message << "\"";
    } catch (Exception& e) {
        EXPECT_EQ(e.Type(), type);
        EXPECT_EQ(std::string(e.What()), message);
    }
}

// A node map over inline XML with a fake camera behind it.
class NodeMapTest : public testing::Test {
protected:
    // A failed ASSERT_EQ leaves only this helper; the calling test runs on.
    void Load(const std::string& nodes) { ASSERT_EQ(map.OpenFromMem(Describe(nodes)), 0); }

    Variant Read(const std::string& name, const std::string& element = "", bool elementOnly = false) {
        Variant out;
        EXPECT_EQ(map.GetElementValue(name, out, element, elementOnly), 0) << name;
        return out;
    }

    void Write(const std::string& name, const Variant& value) {
        const ElementPtr element = map.CreateElement(name);
        ASSERT_TRUE(element) << name;
        element->SetValue(value);
    }

    // The text of the first child element `child` of node `name`.
    std::string TextOf(const std::string& name, const char* child) {
        tinyxml2::XMLElement* node = map.FindNode(name);
        tinyxml2::XMLElement* element = node != nullptr ? node->FirstChildElement(child) : nullptr;
        const char* text = element != nullptr ? element->GetText() : nullptr;
        return text != nullptr ? text : "";
    }

    FakeRegisterCamera camera;
    // Holds the camera's address, so camera must stay declared first: it is then built before the
    // map and destroyed after it.
    Interface map{&camera};
};

inline Variant Int(int64_t v) {
    return Variant::FromInt64(v);
}
inline Variant Dbl(double v) {
    return Variant::FromDouble(v);
}
inline Variant Str(const std::string& v) {
    return Variant::FromString(v);
}

}  // namespace zembrak::CameraAPI::GenICam::testing_support
