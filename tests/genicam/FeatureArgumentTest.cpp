// What the node map's public calls answer for null texts and for failures of the document code that are
// no Exception of the library (a formula that does not parse or grows too long): always the library's
// Exception with its code, nothing written; and the queries that answer null or 0 instead of throwing.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

// A FormulaTo whose variable, substituted 4000 times by a 20-character value, grows past what
// substitution allows.
std::string DeeplyNestedFormula() {
    // One FROM inside 1000 balanced pairs of parentheses, 2004 characters in all. The text is well
    // formed, unlike Broken's "(FROM", so its depth is what gets it refused.
    return std::string(1000, '(') + "FROM" + std::string(1000, ')');
}

class FeatureArgumentTest : public FeatureTest {};

// Each feature starts with a known literal: "camera", 0 and 5. Both converters write to Target, so
// a write that slips through shows up there.
TEST_F(FeatureArgumentTest, EveryRefusalIsTheLibrarysExceptionAndWritesNothing) {
    auto map = Load(Listed({"Name", "Mode", "Broken", "Nested", "Target"}, R"(
<String Name="Name"><Value>camera</Value></String>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
  <EnumEntry Name="On"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
<Converter Name="Broken"><FormulaFrom>TO</FormulaFrom><FormulaTo>(FROM</FormulaTo><pValue>Target</pValue></Converter>
<Converter Name="Nested"><FormulaFrom>TO</FormulaFrom>
  <FormulaTo>)" + DeeplyNestedFormula() + R"(</FormulaTo><pValue>Target</pValue></Converter>
<Integer Name="Target"><Value>5</Value></Integer>
)"));
    // The call is stored as a function so that it runs, and throws, inside the try block of the
    // loop. The text only labels failures.
    struct Case {
        const char* call;
        std::function<void()> run;
        ErrorType expected;
    };
    // The codes separate four causes: a null text as a value is an invalid argument, a null name
    // or handle is a feature not found, a formula that cannot be evaluated is a plain failure, and
    // a handle bound to no map is an invalid interface.
    const Case cases[] = {
        {"IString::SetValue(null)", [&] { map->GetFeature<IString>("Name").SetValue(nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"IEnumeration::SetSymbolicValue(null)",
         [&] { map->GetFeature<IEnumeration>("Mode").SetSymbolicValue(nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetFeature(null name)", [&] { map->GetFeature<IInteger>(static_cast<const char*>(nullptr)); },
         ZBK_ERROR_FEATURE_NOT_FOUND},
        {"GetFeature(null tree handle)", [&] { map->GetFeature<IInteger>(static_cast<void*>(nullptr)); },
         ZBK_ERROR_FEATURE_NOT_FOUND},
        {"Converter write whose formula does not parse",
         [&] { map->GetFeature<IFloat>("Broken").SetValue(1.0); }, ZBK_ERROR_FAILED},
        {"Converter write whose formula nests too deeply",
         [&] { map->GetFeature<IFloat>("Nested").SetValue(1.0); }, ZBK_ERROR_FAILED},
        {"IString::SetValue on an unbound handle", [] { IString().SetValue("x"); },
         ZBK_ERROR_INVALID_CAMERA_INTERFACE},
    };
    // Handlers are tried in order, so the second one sees only what is not the library's
    // Exception. Both that and a normal return fail the test, yet the loop goes on to the next
    // call.
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.call << ": no exception";
        } catch (Exception& e) {
            EXPECT_EQ(e.Type(), c.expected) << c.call << ": " << e.What();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.call << ": a standard exception escaped the node map: " << e.what();
        }
    }
    // Had either converter passed on its 1.0, Target would no longer hold 5.
    EXPECT_STREQ(map->GetFeature<IString>("Name").GetValue(), "camera");
    EXPECT_EQ(map->GetFeature<IEnumeration>("Mode").GetIntValue(), 0);
    EXPECT_EQ(map->GetFeature<IInteger>("Target").GetValue(), 5);
}

TEST_F(FeatureArgumentTest, QueriesAnswerNullTextsWithNullOrZero) {
    auto map = Load(Listed({"Plain"}, R"(<Integer Name="Plain"><Value>1</Value></Integer>)"));
    EXPECT_EQ(map->GetFeatureType(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(map->GetFeatureName(nullptr), nullptr);
    EXPECT_EQ(map->GetNumberOfInvalidator(nullptr), 0u);
    EXPECT_EQ(map->GetInvalidator(nullptr, 0), nullptr);
    EXPECT_EQ(map->GetNumberOfLocker(nullptr), 0u);
    EXPECT_EQ(map->GetLocker(nullptr, 0), nullptr);
    // The handle is good here and only the element name is null, so the answer is null and not an
    // exception.
    EXPECT_EQ(map->GetFeature<IInteger>("Plain").GetElement(nullptr), nullptr);
    // The loading calls report null through a negative status, even on a facade that has never
    // held a document.
    CameraInterface fresh;
    EXPECT_LT(fresh.Open(nullptr), 0);
    EXPECT_LT(fresh.OpenFromMem(nullptr), 0);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
