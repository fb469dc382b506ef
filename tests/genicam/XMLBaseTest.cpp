/*
 * Checks the loading of XML from a file or from memory into one document that the object keeps.
 * Both ways return 0 or -1, but only parse errors from memory are expected on standard output,
 * while a file that cannot be opened fails silently. A failed load still replaces the document
 * loaded before.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

TEST(XMLBase, OpensAFileInPlace) {
    XMLBase base;
    EXPECT_EQ(base.Document(), nullptr);
    ASSERT_EQ(base.Open(ZBK_TESTDATA_DIR "/genicam/Orca_Fire_C16240-20UP.xml"), 0);
    ASSERT_NE(base.Document(), nullptr);
    EXPECT_NE(base.Document()->FirstChildElement("RegisterDescription"), nullptr);
}

TEST(XMLBase, MissingFileFailsSilentlyAndReplacesTheDocument) {
    XMLBase base;
    ASSERT_EQ(base.OpenFromMem("<a/>"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(base.Open("/nonexistent/description.xml"), -1);
    EXPECT_EQ(base.Open(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The old document is gone even though the load failed.
    ASSERT_NE(base.Document(), nullptr);
    EXPECT_EQ(base.Document()->FirstChildElement("a"), nullptr);
}

TEST(XMLBase, ParseErrorsAreReportedOnStandardOutput) {
    XMLBase base;
    testing::internal::CaptureStdout();
    EXPECT_EQ(base.OpenFromMem(""), -1);
    const std::string empty = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(empty.rfind("xml parse error - ", 0), 0u) << empty;
    EXPECT_EQ(empty.back(), '\n');

    testing::internal::CaptureStdout();
    EXPECT_EQ(base.OpenFromMem("<a><b></a>"), -1);
    const std::string mismatched = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mismatched.rfind("xml parse error - ", 0), 0u) << mismatched;
    EXPECT_GT(mismatched.size(), std::string("xml parse error - \n").size());
}

TEST(XMLBase, ParsesUpToTheFirstNulAndKeepsWhitespaceAndEntities) {
    XMLBase base;
    // The length of 29 is given because the text contains a NUL: 20 characters of XML, the NUL,
    // and 8 more that must be ignored.
    ASSERT_EQ(base.OpenFromMem(std::string("<a>  x &amp; y  </a>\0<garbage", 29)), 0);
    EXPECT_STREQ(base.Document()->FirstChildElement("a")->GetText(), "  x & y  ");
}

TEST(XMLBase, DeeplyNestedInputIsRefusedNotOverflowed) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    XMLBase base;
    testing::internal::CaptureStdout();
    EXPECT_EQ(base.OpenFromMem(deep), -1);
    // Ends the capture and drops the text, so that the parser's message does not reach the test
    // output.
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
