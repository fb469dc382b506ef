/*
 * Pins down the error codes, their texts and the Exception that carries them. A table pairs codes
 * with exact descriptions: one test checks that its codes are distinct, another passes each
 * through Error and compares text and number. Values outside the table must fall back to a common
 * text. The Exception tests cover where the message comes from, how it is cut, copied and laid out
 * in memory, and how it is caught. The tests share nothing but the constant table, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Exception.h"

using namespace zembrak::CameraAPI;

namespace {

// One row of kTexts. Texts are compared character by character, so case, final full stops and
// trailing blanks all count.
struct ErrorText {
    ErrorType type;
    const char* text;
};

// Every code with the exact text it must describe itself with (trailing blanks included).
const ErrorText kTexts[] = {
    {ErrorType::ZBK_ERROR_UNDEFINED, "Undefined error"},
    {ErrorType::ZBK_OK, "OK"},
    {ErrorType::ZBK_ERROR_FAILED, "General failure"},
    {ErrorType::ZBK_ERROR_TIMEOUT, "Timeout"},
    {ErrorType::ZBK_ERROR_NO_IMAGE, "No image"},
    {ErrorType::ZBK_ERROR_NOT_IMPLEMENTED, "This function is not implemented"},
    {ErrorType::ZBK_ERROR_NOT_OPENED, "Camera has not been opened"},
    {ErrorType::ZBK_ERROR_NOT_STARTED, "Camera has not been started"},
    {ErrorType::ZBK_ERROR_ALREADY_OPENED, "Camera is aleady opened"},
    {ErrorType::ZBK_ERROR_ALREADY_STARTED, "Camera is aleady started"},
    {ErrorType::ZBK_ERROR_FAILED_TO_OPEN, "failed to open"},
    {ErrorType::ZBK_ERROR_FAILED_TO_START, "failed to start"},
    {ErrorType::ZBK_ERROR_FAILED_TO_GET_HANDLE, "failed to get handle"},
    {ErrorType::ZBK_ERROR_INVALID_HANDLE, "invalid handle"},
    {ErrorType::ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register"},
    {ErrorType::ZBK_ERROR_INVALID_REGISTER_ADDRESS, "invalid register address"},
    {ErrorType::ZBK_ERROR_FORMAT_NOT_SUPPORTED, "this format not supported"},
    {ErrorType::ZBK_ERROR_INVALID_FORMAT, "invalid format"},
    {ErrorType::ZBK_ERROR_FAILED_TO_SAVE_IMAGE, "failed to save image"},
    {ErrorType::ZBK_ERROR_INVALID_CHANNEL_NUMBER, "invalid channel number"},
    {ErrorType::ZBK_ERROR_ABS_CONTROL_NOT_SUPPORTED, "abs control not supported"},
    {ErrorType::ZBK_ERROR_IDLE_STATE, "Unknown Error."},
    {ErrorType::ZBK_ERROR_INVALID_INTERFACE, "invalid interface"},
    {ErrorType::ZBK_ERROR_REG_INVALID_RESPONSE, "invalid register response"},
    {ErrorType::ZBK_ERROR_REG_FAULT, "register fault"},
    {ErrorType::ZBK_ERROR_FAILED_TO_CREATE_SOCKET, "Failed to create socket."},
    {ErrorType::ZBK_ERROR_INVALID_ARGUMENT, "Invalid argument."},
    {ErrorType::ZBK_ERROR_FAILED_TO_LOAD_IMAGE, "Failed to load image."},
    {ErrorType::ZBK_ERROR_FAILED_TO_LOAD_XML, "Failed to load xml file."},
    {ErrorType::ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE, "Failed to extract camera description file."},
    {ErrorType::ZBK_ERROR_INVALID_VALUE, "Invalid value."},
    {ErrorType::ZBK_ERROR_BUFFER_TOO_SMALL, "Buffer is too small."},
    {ErrorType::ZBK_ERROR_INCOMPLETE_IMAGE, "Incomplete image."},
    {ErrorType::ZBK_ERROR_INVALID_OPERATION, "Invalid operation. Please check function call sequence."},
    {ErrorType::ZBK_ERROR_DEFAULT_PASSWORD, "Unknown Error."},
    {ErrorType::ZBK_ERROR_HTTPS_SERVER, "Disable the HTTPS server"},
    {ErrorType::ZBK_ERROR_HTTPS_AUTH_HEADER, "Invalid authentication headers"},
    {ErrorType::ZBK_ERROR_HTTPS_READ, "Failed to read https"},
    {ErrorType::ZBK_ERROR_HTTPS_WRITE, "Failed to write https"},
    {ErrorType::ZBK_ERROR_HTTPS_INVALID_RESPONSE, "Invalid https response"},
    {ErrorType::ZBK_ERROR_HTTPS_STREAM_OPEN, "Failed to open https stream"},
    {ErrorType::ZBK_ERROR_HTTPS_STREAM_ENABLE, "Failed to enable https stream"},
    {ErrorType::ZBK_ERROR_UNSUPPORTED_ENCODING_MODE, "Unsupported encoding mode"},
    {ErrorType::ZBK_ERROR_FAILED_TO_GET_PORT, "Unknown Error."},
    {ErrorType::ZBK_ERROR_FAILED_TO_GET_STREAM, "Unknown Error."},
    {ErrorType::ZBK_ERROR_NOT_INITIALIZED_MF, "Media Foundation is not initialized. The Media Feature Pack may not be installed on this system."},
    {ErrorType::ZBK_ERROR_H264_DECODER_NOT_FOUND, "H264 decoder is not found. Please check H264 Video Extension is installed."},
    {ErrorType::ZBK_ERROR_NOT_INITIALIZED_H264_DECODER, "H264 decoder is not initialized. Please check H264 Video Extension is installed."},
    {ErrorType::ZBK_ERROR_FAILED_TO_DECODE_H264, "Failed to decode H264."},
    {ErrorType::ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER, "JPEG decoder is not initialized."},
    {ErrorType::ZBK_ERROR_FAILED_TO_ENCODE_JPEG, "Failed to encode JPEG."},
    {ErrorType::ZBK_ERROR_FAILED_TO_DECODE_JPEG, "Failed to decode JPEG."},
    {ErrorType::ZBK_ERROR_ACCOUNT_NOT_CREATED, "User account has not been created."},
    {ErrorType::ZBK_ERROR_H265_DECODER_NOT_FOUND, "Unknown Error."},
    {ErrorType::ZBK_ERROR_NOT_INITIALIZED_H265_DECODER, "Unknown Error."},
    {ErrorType::ZBK_ERROR_FAILED_TO_DECODE_H265, "Unknown Error."},
    {ErrorType::ZBK_WARNING_H265_DECODE_MISSING_REFERENCE, "H265 decoder produced a frame with a missing reference warning."},
    {ErrorType::ZBK_WARNING_H264_DECODE_MISSING_REFERENCE, "H264 decoder produced a frame with a missing reference warning."},
    {ErrorType::ZBK_ERROR_INVALID_CAMERA_INTERFACE, "Invalid camera interface."},
    {ErrorType::ZBK_ERROR_FEATURE_NOT_FOUND, "Feature is not found."},
    {ErrorType::ZBK_ERROR_FEATURE_TYPE_MISMATCH, "Feature type is mismatched."},
    {ErrorType::ZBK_ERROR_ELEMENT_NOT_FOUND, "Element is not found."},
    {ErrorType::ZBK_ERROR_XML_PARSE_ERROR, "Failed to parse register description xml file."},
    {ErrorType::ZBK_ERROR_GVCP_NOT_IMPLEMENTED, "Command is not supported by the device."},
    {ErrorType::ZBK_ERROR_GVCP_INVALID_PARAMETER, "At least one parameter provided in the command is invalid(or out of range) for the device."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_INVALID_ADDRESS, "An attempt was made to access a non-existent address space location."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_WRITE_PROTECT, "The addressed register cannot be written to"},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_BAD_ALIGNMENT, "A badly aligned address offset or data size was specified."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED, "Access denied."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_BUSY, "Device is busy"},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE, "The requested packet is not available anymore. "},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_DATA_OVERRN, "Internal memory of GVSP transmitter overrun."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_INVALID_HEADER, "The message header is not valid. Some of its fields do not match the specification."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE, "The requested packet has not been acquired by the device yet."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY, "The requested packet and all previous ones are not available anymore and have been discarded from the GVSP transmitter memory."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_PACKET_REMOVED_FROM_MEMORY, "The requested packet is not available anymore and has been discarded from the GVSP transmitter memory. "},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_NO_REF_TIME, "The device is not synchronized to a master clock to be used as time reference. "},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_PACKET_TEMPORARILY_UNAVAILABLE, "The packet cannot be resent at the moment due to temporary bandwidth issues and should be requested again in the future."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_OVERFLOW, "A device queue or packet data has overflowed."},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_ACTION_LATE, "The requested scheduled action command was requested at a time that is already past. "},
    {ErrorType::ZBK_ERROR_GVCP_STATUS_ERROR, "Generic GVCP error. "},
};

}  // namespace

// The set drops duplicates, so two enumerators with the same number would leave it smaller than
// the table. A new code needs a row in kTexts and both counts of 81 raised; an enumerator without
// a row goes unnoticed here.
TEST(ErrorType, HasEightyOneDistinctCodes) {
    std::set<int32_t> codes;
    for (const auto& e : kTexts) {
        // This compiles because ErrorType converts to int32_t implicitly; as an enum class it
        // would need a cast here.
        codes.insert(e.type);
    }
    EXPECT_EQ(std::size(kTexts), 81u);
    EXPECT_EQ(codes.size(), 81u);
    EXPECT_EQ(sizeof(ErrorType), 4u);
}

// Some listed codes, such as ZBK_ERROR_IDLE_STATE and ZBK_ERROR_FAILED_TO_GET_PORT, expect the
// same "Unknown Error." that unlisted values get. That text alone therefore does not show that a
// code is undefined, and GetType must still return the number passed in.
TEST(ErrorDescription, EveryCodeHasItsExactText) {
    for (const auto& e : kTexts) {
        Error err(e.type);
        EXPECT_STREQ(err.GetDescription(), e.text) << "code " << static_cast<int32_t>(e.type);
        EXPECT_EQ(err.GetType(), static_cast<int>(e.type));
    }
}

// A cast can put a number without an enumerator into an ErrorType, so the lookup needs a default
// and cannot index an array by code unchecked. The samples include a small negative value, both
// int32_t limits and scattered numbers from 0x20008000 to 0x20009000.
TEST(ErrorDescription, UnlistedValuesAreUnknown) {
    const int32_t unlisted[] = {-2,         57,         1000,       0x0FFFFFFF, 0x10000005,
                                0x20008000, 0x20008008, 0x20008009, 0x2000800A, 0x2000800B,
                                0x2000800F, 0x20008017, 0x20008FFE, 0x20009000, INT32_MIN,
                                INT32_MAX};
    for (int32_t code : unlisted) {
        Error err(static_cast<ErrorType>(code));
        EXPECT_STREQ(err.GetDescription(), "Unknown Error.") << code;
    }
}

// Repeats a few texts as literals, so that an edit to the table cannot hide a lost trailing blank.
// ZBK_ERROR_UNDEFINED has its own wording, different from the fallback for unlisted values.
TEST(ErrorDescription, TextsKeepTrailingBlanksAndOwnWording) {
    EXPECT_STREQ(Error(ZBK_ERROR_UNDEFINED).GetDescription(), "Undefined error");
    EXPECT_STREQ(Error(ZBK_ERROR_GVCP_STATUS_PACKET_UNAVAILABLE).GetDescription(),
                 "The requested packet is not available anymore. ");
    EXPECT_STREQ(Error(ZBK_ERROR_GVCP_STATUS_ERROR).GetDescription(), "Generic GVCP error. ");
    // The temporary Error is gone after this statement while own is still read below, so the test
    // needs GetDescription to return text that outlives the object, as a string literal does.
    const char* own = Error(ZBK_ERROR_GVCP_STATUS_PACKET_NOT_YET_AVAILABLE).GetDescription();
    EXPECT_STRNE(own, "Unknown Error.");
    // Unlike the two GVCP texts above, this one ends in its full stop with no blank after it.
    EXPECT_EQ(own[std::strlen(own) - 1], '.');
}

// A default Error stands for ZBK_OK. Comparison and assignment have to accept both another Error
// and a bare code.
TEST(Error, ConstructionComparisonAndAssignment) {
    Error ok;
    EXPECT_TRUE(ok == ZBK_OK);
    EXPECT_STREQ(ok.GetDescription(), "OK");

    Error timeout(ZBK_ERROR_TIMEOUT);
    Error copy(timeout);
    EXPECT_TRUE(copy == timeout);
    EXPECT_FALSE(copy != timeout);
    EXPECT_TRUE(copy != ok);
    EXPECT_TRUE(copy != ZBK_OK);

    // Assigning a bare code replaces the stored one. The 3 also fixes the numeric value of
    // ZBK_ERROR_NO_IMAGE, so renumbering the enum fails here.
    copy = ZBK_ERROR_NO_IMAGE;
    EXPECT_EQ(copy.GetType(), 3);
    copy = ok;
    EXPECT_TRUE(copy == ZBK_OK);
}

// With a null message the constructor falls back to the description of the code, the same text
// that kTexts lists for it.
TEST(Exception, NullMessageTakesTheCodesText) {
    Exception e(ZBK_ERROR_FEATURE_NOT_FOUND, nullptr);
    EXPECT_STREQ(e.What(), "Feature is not found.");
    EXPECT_EQ(e.Type(), ZBK_ERROR_FEATURE_NOT_FOUND);
}

// A message passed in wins over the code's own text, which would be "General failure" here.
TEST(Exception, MessageIsKeptUnchanged) {
    Exception e(ZBK_ERROR_FAILED, "bad variant access");
    EXPECT_STREQ(e.What(), "bad variant access");
}

// The entire buffer must be zero, not just its first byte, so an empty message is not enough to
// pass. ASSERT ends the loop at the first nonzero byte instead of reporting each one.
TEST(Exception, DefaultIsOkWithAllZeroMessage) {
    Exception e;
    EXPECT_EQ(e.Type(), ZBK_OK);
    const char* m = e.What();
    for (int i = 0; i < Exception::kMessageCapacity; ++i) {
        ASSERT_EQ(m[i], 0) << i;
    }
}

// The 2048-byte buffer keeps one byte for the terminating zero. Lengths 2046 and 2047 fit whole,
// while 2048 and 5000 are both cut to 2047, so an off-by-one shows on either side of the limit.
// strlen also relies on the terminator being written after a cut.
TEST(Exception, LongMessagesAreCutTo2047Characters) {
    for (std::size_t len : {2046u, 2047u, 2048u, 5000u}) {
        const std::string msg(len, 'x');
        Exception e(ZBK_ERROR_FAILED, msg.c_str());
        EXPECT_EQ(std::strlen(e.What()), std::min<std::size_t>(len, 2047)) << len;
    }
}

TEST(Exception, AssignmentCopiesCodeAndMessage) {
    Exception a(ZBK_ERROR_ELEMENT_NOT_FOUND, "Gain");
    Exception b;
    b = a;
    EXPECT_EQ(b.Type(), ZBK_ERROR_ELEMENT_NOT_FOUND);
    EXPECT_STREQ(b.What(), "Gain");
    // Different addresses show that each object holds its own characters instead of pointing at
    // shared text, so b does not depend on the lifetime of a.
    EXPECT_NE(b.What(), a.What());
}

// Four bytes of code are followed directly by 2048 of message, 2052 in total. A virtual function
// or a std::exception base would bring in a hidden pointer, and a new field would add size, so
// either one fails here.
TEST(Exception, FieldLayoutIsCodeThenMessage) {
    EXPECT_EQ(sizeof(Exception), 4u + 2048u);
    Exception e(ZBK_ERROR_XML_PARSE_ERROR, "m");
    EXPECT_EQ(reinterpret_cast<char*>(e.What()) - reinterpret_cast<char*>(&e), 4);
}

// The throw is unconditional, so no branch for a missing exception is needed. With the layout
// checked above, Exception cannot have std::exception as a base, and a handler for that type would
// not catch it; callers have to name Exception itself.
TEST(Exception, ThrownAndCaughtByType) {
    try {
        throw Exception(ZBK_ERROR_FEATURE_TYPE_MISMATCH, nullptr);
    } catch (Exception& e) {
        EXPECT_STREQ(e.What(), "Feature type is mismatched.");
    }
}
