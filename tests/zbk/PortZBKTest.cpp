/*
 * Drives a PortZBK against a simulated camera and pins both sides of a register access: the status
 * and value the caller gets, and the command lines the camera receives. A test opens a port with
 * OpenPort, scripts the camera's answers by command word with SetWordReply, accesses registers by
 * address, and compares Sent with the expected lines. After OpenPort the log is expected to hold
 * nothing of the opening itself. The port's client keeps groups of settings, staged values and the
 * stream mode between accesses, so the order of accesses within a test matters, and a new OpenPort
 * is how a test returns to an unknown state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/zbk/ZBKRegisterMap.h"
#include "platform/Clock.h"
#include "tests/support/Eventually.h"
#include "tests/zbk/ZBKPortFixture.h"

using namespace zembrak::GenTL;
using namespace zbk_port_test;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Pairs the value with the success status, so that one comparison against ReadInt checks both.
std::pair<int32_t, int32_t> Ok(int32_t value) {
    return {GC_ERR_SUCCESS, value};
}

// The same for ReadText; the text is taken by value so that it can be moved into the pair.
std::pair<int32_t, std::string> Ok(std::string text) {
    return {GC_ERR_SUCCESS, std::move(text)};
}

// One scripted answer. The word is the command without its arguments: a reply set for
// "GetResolution" also answers the line "GetResolution 1".
struct Reply {
    std::string word;
    std::string reply;
};

class PortZBKTest : public PortFixture {};

// ---- Reads -------------------------------------------------------------------------------------------

struct ReadCase {
    // Where a register exists per stream, the third hex digit from the right selects it: 0xC184,
    // 0xC284 and 0xC384 are the same setting of streams 0, 1 and 2, and the stream number becomes
    // the command's first argument.
    uint32_t address;
    // Set on the camera before the read, and left in force for later cases. A case that expects a
    // command therefore brings its own reply.
    std::vector<Reply> replies;
    // The exact lines in order. An empty list is an expectation too: the register must answer
    // without asking the camera.
    Lines sent;
    // The value after conversion to the register's unit, not the number in the reply.
    int32_t value;
};

// Reads registers through one open port and checks value and traffic together. Conversions can be
// followed in the rows: a P factor of 0.37 is delivered as 37, a gain limit of 1.5 as 15, and a
// total gain factor of 10.000 as 20 * log10(10) = 20 dB, so 200. Numbers below a register's range
// are raised to its lower end, as the -30 that reads as 0 at 0xD110.
TEST_F(PortZBKTest, IntegerReadsSendTheirCommandAndDeliverTheConvertedValue) {
    // The area limits are what the 1920 x 1080 image leaves over: for "10 20 300 400" they are
    // 1920 - 300 = 1620, 1080 - 400 = 680, 1920 - 10 = 1910 and 1080 - 20 = 1060. A width of 2000
    // would give -80 and reads as 0, and an offset of -2147483648 would overflow and reads as
    // 2147483647. Bracket entries lie eight bytes apart from 0xD140, so 0xD150 is the first value
    // of entry 2 and 0xD15C the second value of entry 3.
    const ReadCase cases[] = {
        {0xA1E0, {}, {}, 2},
        {0xB000, {}, {}, 1920},
        {0xB004, {}, {}, 1080},
        {0xB008, {}, {}, 1920},
        {0xB00C, {}, {}, 1080},
        {0xC000, {}, {}, 0},
        {0xC180, {}, {}, 4},
        {0xC280, {}, {}, 1},
        {0xC380, {}, {}, 1},
        {0xC184, {}, {}, 0},
        {0xC284, {{"GetResolution", "OK 1 5"}}, {"GetResolution 1"}, 5},
        {0xC384, {{"GetResolution", "OK 2 7"}}, {"GetResolution 2"}, 7},
        {0xC188, {{"GetFrameRate", "OK 3"}}, {"GetFrameRate 0"}, 3},
        {0xC28C, {{"GetBitrateControl", "OK 1 2"}}, {"GetBitrateControl 1"}, 2},
        {0xC390, {{"GetQuality", "OK 2 40"}}, {"GetQuality 2"}, 40},
        {0xC194, {{"GetBitrate", "OK 0 12000"}}, {"GetBitrate 0"}, 12000},
        {0xC298, {{"GetGOP", "OK 1 15"}}, {"GetGOP 1"}, 15},
        {0xC398, {{"GetGOP", "OK 2 25"}}, {"GetGOP 2"}, 25},
        {0xC400, {{"GetTCPStreamMode", "OK 1"}}, {"GetTCPStreamMode"}, 1},
        {0xC400, {{"GetTCPStreamMode", "OK -1"}}, {"GetTCPStreamMode"}, 0},
        {0xC400, {{"GetTCPStreamMode", "NG CommandNotFound"}}, {"GetTCPStreamMode"}, 0},
        {0xC404, {}, {}, 0},
        {0xC408, {}, {}, 0},
        // The ALC group: target, P factor x 100, switches, ranges (gain x 10).
        {0xD000, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 90},
        {0xD024, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 37},
        {0xD10C, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 1},
        {0xD110, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 30},
        {0xD114, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 20000},
        {0xD110, {{"GetALC", "OK ON OFF 90 -30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 0},
        {0xE010, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 0},
        {0xE014, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 15},
        {0xE018, {{"GetALC", "OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37"}}, {"GetALC"}, 95},
        // The ALC area and the limits that follow from it.
        {0xD004, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 10},
        {0xD008, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 20},
        {0xD00C, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 300},
        {0xD010, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 400},
        {0xD014, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 1620},
        {0xD018, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 680},
        {0xD01C, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 1910},
        {0xD020, {{"GetALCArea", "OK 10 20 300 400"}}, {"GetALCArea"}, 1060},
        {0xD004, {{"GetALCArea", "OK -5 20 2000 400"}}, {"GetALCArea"}, 0},
        {0xD014, {{"GetALCArea", "OK -5 20 2000 400"}}, {"GetALCArea"}, 0},
        {0xD01C, {{"GetALCArea", "OK -2147483648 0 0 0"}}, {"GetALCArea"}, 2147483647},
        {0xD100, {{"GetExposure", "OK 8000"}}, {"GetExposure"}, 8000},
        {0xD104, {{"GetExposureRange", "OK 50 40000"}}, {"GetExposureRange"}, 50},
        {0xD108, {{"GetExposureRange", "OK 50 40000"}}, {"GetExposureRange"}, 40000},
        {0xD118, {{"GetTriggerCount", "OK 17"}}, {"GetTriggerCount"}, 17},
        {0xD120, {{"GetTriggerSource", "OK 2"}}, {"GetTriggerSource"}, 2},
        {0xD128, {}, {}, 0},
        {0xD134, {{"GetTrigImgNum", "OK 4"}}, {"GetTrigImgNum"}, 4},
        {0xD138, {{"GetBracketMode", "OK 1 3"}}, {"GetBracketMode"}, 1},
        {0xD13C, {{"GetBracketMode", "OK 1 3"}}, {"GetBracketMode"}, 3},
        {0xD140, {{"GetBracketInfo", "OK 0 1500 25"}}, {"GetBracketInfo 0"}, 1500},
        {0xD144, {{"GetBracketInfo", "OK 0 1500 25"}}, {"GetBracketInfo 0"}, 25},
        {0xD150, {{"GetBracketInfo", "OK 2 1500 25"}}, {"GetBracketInfo 2"}, 1500},
        {0xD15C, {{"GetBracketInfo", "OK 3 1500 25"}}, {"GetBracketInfo 3"}, 25},
        // Gamma is delivered x 100, only the listed values; gains as dB x 10.
        {0xE000, {{"GetGamma", "OK 0.45"}}, {"GetGamma"}, 45},
        {0xE000, {{"GetGamma", "OK 0.75"}}, {"GetGamma"}, 75},
        {0xE000, {{"GetGamma", "OK 0.8"}}, {"GetGamma"}, 100},
        {0xE004, {{"GetTotalGain", "OK 10.000"}}, {"GetTotalGain"}, 200},
        {0xE004, {{"GetTotalGain", "OK 1.413"}}, {"GetTotalGain"}, 30},
        {0xE008, {{"GetGainRange", "OK 0.0 36.04"}}, {"GetGainRange"}, 0},
        {0xE00C, {{"GetGainRange", "OK 0.0 36.04"}}, {"GetGainRange"}, 360},
        {0xE01C, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 1},
        {0xE020, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 30},
        {0xE024, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 31},
        {0xE028, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 32},
        {0xE02C, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 2},
        {0xE030, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 8},
        {0xE034, {{"GetAWB", "OK 1 30 31 32 2 8 21"}}, {"GetAWB"}, 21},
        {0xE100, {{"GetCsupTH", "OK 300"}}, {"GetCsupTH"}, 44},
        {0xE104, {{"GetSharpness", "OK 7"}}, {"GetSharpness"}, 7},
        {0xE108, {{"GetMirror", "OK 1"}}, {"GetMirror"}, 1},
        {0xE10C, {{"GetFlip", "OK 1"}}, {"GetFlip"}, 1},
        {0xE110, {{"GetMonochrome", "OK 1"}}, {"GetMonochrome"}, 1},
        {0xE114, {{"GetACE", "OK,2"}}, {"GetACE"}, 2},
        {0xE118, {{"GetDefog", "OK 1,1,2"}}, {"GetDefog"}, 1},
        {0xE11C, {{"GetDefog", "OK 1,1,2"}}, {"GetDefog"}, 2},
        {0xE120, {{"GetDefog", "OK 1,1,2"}}, {"GetDefog"}, 1},
        {0xE200, {{"GetFlash", "OK 2 H"}}, {"GetFlash"}, 2},
        {0xE21C, {{"GetFlash", "OK 2 H"}}, {"GetFlash"}, 1},
        {0xE21C, {{"GetFlash", "OK 2 L"}}, {"GetFlash"}, 0},
        {0xE204, {{"GetAutoFlash", "OK 100 200 ON OFF"}}, {"GetAutoFlash"}, 200},
        {0xE208, {{"GetAutoFlash", "OK 100 200 ON OFF"}}, {"GetAutoFlash"}, 100},
        {0xE20C, {{"GetAutoFlash", "OK 100 200 ON OFF"}}, {"GetAutoFlash"}, 1},
        {0xE210, {{"GetAutoFlash", "OK 100 200 ON OFF"}}, {"GetAutoFlash"}, 0},
        {0xE214, {{"GetOutputPort", "OK 0 1"}}, {"GetOutputPort"}, 0},
        {0xE218, {{"GetOutputPort", "OK 0 1"}}, {"GetOutputPort"}, 1},
        {0xE220, {{"GetFlashOnDelay", "OK -20"}}, {"GetFlashOnDelay"}, -20},
        {0xE224, {{"GetGPIO", "OK H"}}, {"GetGPIO"}, 1},
        {0xE224, {{"GetGPIO", "OK L"}}, {"GetGPIO"}, 0},
        {0xF000, {{"GetFilterSwitch", "OK 0"}}, {"GetFilterSwitch"}, 0},
        {0xF004, {{"GetZoomFocusPosition", "OK 2250 900"}}, {"GetZoomFocusPosition"}, 2250},
        {0xF010, {{"GetZoomFocusPosition", "OK 2250 900"}}, {"GetZoomFocusPosition"}, 900},
        {0xF008, {}, {}, -10500},
        {0xF00C, {}, {}, 4100},
        // Focus limits from the lens curve at the current zoom, margin 300 below zoom 3000, else 1000.
        {0xF014, {{"GetZoomFocusPosition", "OK 2250 900"}}, {"GetZoomFocusPosition"}, 512},
        {0xF018, {{"GetZoomFocusPosition", "OK 2250 900"}}, {"GetZoomFocusPosition"}, 2240},
        {0xF014, {{"GetZoomFocusPosition", "OK 3500 0"}}, {"GetZoomFocusPosition"}, -3560},
        {0xF018, {{"GetZoomFocusPosition", "OK 3500 0"}}, {"GetZoomFocusPosition"}, 803},
        {0xF014, {{"GetZoomFocusPosition", "OK 2999 0"}}, {"GetZoomFocusPosition"}, -927},
        {0xF018, {{"GetZoomFocusPosition", "OK 2999 0"}}, {"GetZoomFocusPosition"}, 1266},
        {0xF014, {{"GetZoomFocusPosition", "OK -2147483648 0"}}, {"GetZoomFocusPosition"}, -6500},
        {0xF018, {{"GetZoomFocusPosition", "OK 2147483647 0"}}, {"GetZoomFocusPosition"}, -2147482648},
        {0xF01C, {{"GetIris", "OK 300"}}, {"GetIris"}, 300},
        {0xF020, {}, {}, 0},
        {0xF024, {}, {}, 1023},
        {0xF028, {}, {}, 0},
        {0xF02C, {}, {}, 10},
        {0xF030, {}, {}, 0},
        {0xF034, {}, {}, 10},
        {0xF038, {}, {}, 0},
        {0xF03C, {}, {}, 10},
        {0xF200, {{"GetOSD", "OK 5"}}, {"GetOSD"}, 5},
        {0xF204, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 1},
        {0xF208, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 10},
        {0xF20C, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 20},
        {0xF210, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 30},
        {0xF214, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 3},
        {0xF228, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 35},
        {0xF22C, {{"GetCustomOSDFormat", "OK 3,1,10,20,30"}}, {"GetCustomOSDFormat"}, 12},
        {0xF228, {{"GetCustomOSDFormat", "OK 0,1,10,20,30"}}, {"GetCustomOSDFormat"}, 58},
        {0xF22C, {{"GetCustomOSDFormat", "OK 99,1,10,20,30"}}, {"GetCustomOSDFormat"}, 2},
        {0xF218, {}, {}, 0},
        {0xF21C, {}, {}, 0},
        {0xF224, {}, {}, 0},
        {0xF30C, {}, {}, 0},
        {0xF31C, {}, {}, 0},
        {0xF400, {}, {}, 0},
        {0xF404, {}, {}, 0},
        {0xF500, {}, {}, 0},
        {0xF504, {}, {}, 0},
        {0xF508, {}, {}, 0},
        {0xF50C, {}, {}, 0},
        {0xF510, {}, {}, 0},
        {0xF514, {}, {}, 0},
        {0xF518, {}, {}, 0},
        {0xF51C, {}, {}, 0},
        {0xA1A4, {}, {}, 0},
    };
    // The port is opened once for all rows. Neighbouring rows of the ALC group still expect
    // "GetALC" each time, which shows that these reads go to the camera again even when the group
    // was just fetched.
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        for (const auto& r : c.replies) {
            camera->SetWordReply(r.word, r.reply);
        }
        // Without this the lines of earlier rows would still be in the log when it is compared.
        camera->ClearLog();
        const auto [code, value] = ReadInt(c.address);
        EXPECT_EQ(code, GC_ERR_SUCCESS);
        EXPECT_EQ(value, c.value);
        // Compared for constant registers as well, so a register that began to ask the camera
        // would fail here even if its value stayed right.
        EXPECT_EQ(Sent(), c.sent);
    }
}

// The first read of a trigger register fetches the whole group with one command, and the other
// three are answered from what it stored. The camera's 5000 and 2000 are delivered divided by
// 1000, as 5 and 2, and the letter L reads as 1.
TEST_F(PortZBKTest, TriggerRegistersQueryTheGroupOnceThenReadTheCache) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera->SetWordReply("GetTriggerMode", "OK 1 L 5000 2000");
    EXPECT_EQ(ReadInt(0xD11C), Ok(1));
    EXPECT_EQ(ReadInt(0xD12C), Ok(5));
    EXPECT_EQ(ReadInt(0xD130), Ok(2));
    EXPECT_EQ(ReadInt(0xD124), Ok(1));
    // One line for four reads: a second query would mean that the group was not kept.
    EXPECT_EQ(Sent(), Lines{"GetTriggerMode"});

    // Opening again starts with an unknown group, so the changed answer is fetched. The earlier
    // port would have gone on serving the L it had stored.
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera->SetWordReply("GetTriggerMode", "OK 0 H 0 0");
    EXPECT_EQ(ReadInt(0xD124), Ok(0));
}

// Of these texts only the uptime at 0xA1A0 costs a command. The serial number was learned while
// opening, and the stream addresses are built from the camera's address. The uptime's numbers are
// padded to two digits, so 1:2:3:4 becomes 01:02:03:04.
TEST_F(PortZBKTest, StringReadsDeliverTextsFromTheCameraTheRecordAndTheClient) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    // The simulated camera's address is not fixed, so the expected texts are built from it.
    const std::string ip = camera->Address();
    camera->SetWordReply("GetSystemInfo", "OK VERSION:1.0 UPTIME:1:2:3:4");
    const std::pair<uint32_t, std::string> cases[] = {
        {0xA100, "i-Vexa2 Z200"},
        {0xA120, "ZBK00001"},
        {0xA130, "ZEMBRAK"},
        {0xA150, "https://www.zembrak.com"},
        {0xA180, "2.4.1"},
        {0xA1A0, "01:02:03:04"},
        {0xC100, "rtsp://" + ip + "/jpeg"},
        {0xC200, "rtsp://" + ip + "/h264"},
        {0xC300, "rtsp://" + ip + "/hsub"},
        {0xF300, ip},
        {0xF304, "255.0.0.0"},
        {0xF308, "127.0.0.1"},
        {0xF220, ""},
        {0xF310, ""},
    };
    for (const auto& [address, text] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << address);
        EXPECT_EQ(ReadText(address), Ok(text));
    }
    // The single line also shows that reading the serial number does not ask the camera a second
    // time.
    EXPECT_EQ(Sent(), Lines{"GetSystemInfo"});
}

// The uptime is parsed strictly: the reply must begin with OK, and UPTIME must carry four numbers
// that are not negative, fit their type and have nothing attached. Other fields may stand before
// or after it. A reply that breaks one of these rules fails the read instead of giving a partial
// time.
TEST_F(PortZBKTest, UptimeNeedsTheOkPrefixAndFourNumbers) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    const std::pair<std::string, int32_t> cases[] = {
        {"OK UPTIME:12:0:5:100", GC_ERR_SUCCESS},
        {"OK VERSION:1.0", GC_ERR_ERROR},
        {"OK UPTIME:1:2:3", GC_ERR_ERROR},
        {"DONE UPTIME:1:2:3:4", GC_ERR_ERROR},
        {"OK UPTIME:99999999999999999999:0:0:0", GC_ERR_ERROR},
        {"OK UPTIME:1:-2:3:4", GC_ERR_ERROR},
        {"OK UPTIME:1:2:3:4x", GC_ERR_ERROR},
        {"OK UPTIME:1:2:3:4 VERSION:1.0", GC_ERR_SUCCESS},
        {"NG Busy", GC_ERR_ERROR},
    };
    for (const auto& [reply, code] : cases) {
        SCOPED_TRACE(reply);
        camera->SetWordReply("GetSystemInfo", reply);
        // Only the status is compared here; the text of a good reply is checked after the loop.
        EXPECT_EQ(ReadText(0xA1A0).first, code);
    }
    camera->SetWordReply("GetSystemInfo", "OK UPTIME:12:0:5:100");
    // Two digits are a minimum width, not a limit: 0 and 5 are padded to 00 and 05, while 100
    // keeps its three digits.
    EXPECT_EQ(ReadText(0xA1A0).second, "12:00:05:100");
}

// ---- Writes ------------------------------------------------------------------------------------------

struct WriteCase {
    // Each row is a single write to a port that has just been opened.
    uint32_t address;
    int32_t value;
    // For a register that is one field of a group, the query comes first and then the command with
    // the whole group. An empty list with a success code means the value is accepted without a
    // command; with an error code it means the write is refused before anything is sent.
    Lines sent;
    // Success unless a row says otherwise, so the refusals stand out in the table.
    int32_t code = GC_ERR_SUCCESS;
};

// Pins the text of commands, number formats included, since the camera gets values as text. A
// write converts in the opposite direction to a read: 50 at 0xD024 is sent as 0.500000, 25 at
// 0xE014 as 2.500000, 5 at 0xD12C as 5000, and 200 at 0xE004 as 10^(200/200) = 10.000.
TEST_F(PortZBKTest, IntegerWritesSendTheExactCommandText) {
    // The ALC fields after the target, as the simulated camera reports them before any change.
    // Rows that alter a switch or the target end in this text unchanged; rows that alter one of
    // these fields spell out the full line.
    const std::string alcTail = " 23 33000 1.000000 4.000000 0.000000 OFF 0.250000";
    // Range ends are tested from both sides: 10000000 is the largest exposure sent and 10000001 is
    // refused, resolution 7 is sent and 8 is refused. A gamma outside the listed values, such as
    // 90, answers GC_ERR_INVALID_PARAMETER, while the other refused values here answer
    // GC_ERR_ERROR. At 0xF000 another nonzero number counts as on, so 5 is sent as 1.
    const WriteCase cases[] = {
        {0xC284, 3, {"SetResolution 1 3"}},
        {0xC384, 7, {"SetResolution 2 7"}},
        {0xC284, 8, {}, GC_ERR_ERROR},
        {0xC284, -1, {}, GC_ERR_ERROR},
        {0xC188, 2, {"SetFrameRate 0 2"}},
        {0xC288, 8, {}, GC_ERR_ERROR},
        {0xC38C, 3, {"SetBitrateControl 2 3"}},
        {0xC18C, 4, {}, GC_ERR_ERROR},
        {0xC190, 60, {"SetQuality 0 60"}},
        {0xC294, 5000, {"SetBitrate 1 5000"}},
        {0xC398, 10, {"SetGOP 2 10"}},
        {0xC400, 1, {"SetTCPStreamMode 1"}},
        {0xC404, 1, {}},
        {0xC408, 1, {}},
        {0xD000, 90, {"GetALC", "SetALC OFF OFF 90" + alcTail}},
        {0xD024, 50, {"GetALC", "SetALC OFF OFF 128 23 33000 1.000000 4.000000 0.000000 OFF 0.500000"}},
        {0xD10C, 1, {"GetALC", "SetALC ON OFF 128" + alcTail}},
        {0xD110, 40, {"GetALC", "SetALC OFF OFF 128 40 33000 1.000000 4.000000 0.000000 OFF 0.250000"}},
        {0xD114, 9000, {"GetALC", "SetALC OFF OFF 128 23 9000 1.000000 4.000000 0.000000 OFF 0.250000"}},
        {0xE010, 5, {"GetALC", "SetALC OFF ON 128" + alcTail}},
        {0xE014, 25, {"GetALC", "SetALC OFF OFF 128 23 33000 2.500000 4.000000 0.000000 OFF 0.250000"}},
        {0xE018, 95, {"GetALC", "SetALC OFF OFF 128 23 33000 1.000000 9.500000 0.000000 OFF 0.250000"}},
        {0xD004, 5, {"GetALCArea", "SetALCArea 5 0 1920 1080"}},
        {0xD008, 6, {"GetALCArea", "SetALCArea 0 6 1920 1080"}},
        {0xD00C, 300, {"GetALCArea", "SetALCArea 0 0 300 1080"}},
        {0xD010, 400, {"GetALCArea", "SetALCArea 0 0 1920 400"}},
        {0xD100, 5000, {"SetExposure 5000"}},
        {0xD100, 10000000, {"SetExposure 10000000"}},
        {0xD100, 10000001, {}, GC_ERR_ERROR},
        {0xD100, -1, {}, GC_ERR_ERROR},
        {0xD11C, 1, {"GetTriggerMode", "SetTriggerMode 1 L 0 0"}},
        {0xD124, 0, {"GetTriggerMode", "SetTriggerMode 0 H 0 0"}},
        {0xD124, 1, {"GetTriggerMode", "SetTriggerMode 0 L 0 0"}},
        {0xD12C, 5, {"GetTriggerMode", "SetTriggerMode 0 L 5000 0"}},
        {0xD130, 7, {"GetTriggerMode", "SetTriggerMode 0 L 0 7000"}},
        {0xD120, 2, {"SetTriggerSource 2"}},
        {0xD120, 3, {}, GC_ERR_ERROR},
        {0xD128, 0, {"SetForcedTrigger ON"}},
        {0xD134, 4, {"SetTrigImgNum 4"}},
        {0xD138, 1, {"GetBracketMode", "SetBracketMode ON 0"}},
        {0xD140, 2000, {"GetBracketInfo 0", "SetBracketInfo 0 2000 0"}},
        {0xD14C, 30, {"GetBracketInfo 1", "SetBracketInfo 1 1000 30"}},
        {0xD158, 4000, {"GetBracketInfo 3", "SetBracketInfo 3 4000 0"}},
        {0xE000, 45, {"SetGamma 0.450000"}},
        {0xE000, 100, {"SetGamma 1.000000"}},
        {0xE000, 90, {}, GC_ERR_INVALID_PARAMETER},
        {0xE004, 200, {"SetTotalGain 10.000"}},
        {0xE004, 0, {"SetTotalGain 1.000"}},
        {0xE004, -10, {}, GC_ERR_ERROR},
        // A factor too long for a command line is refused, never sent cut short.
        {0xE004, 60000, {}, GC_ERR_ERROR},
        {0xE004, 2147483647, {}, GC_ERR_ERROR},
        {0xE01C, 3, {"GetAWB", "SetAWB 3 25 25 25 0 7 20"}},
        {0xE020, 30, {"GetAWB", "SetAWB 0 30 25 25 0 7 20"}},
        {0xE024, 31, {"GetAWB", "SetAWB 0 25 31 25 0 7 20"}},
        {0xE028, 32, {"GetAWB", "SetAWB 0 25 25 32 0 7 20"}},
        {0xE02C, 2, {"GetAWB", "SetAWB 0 25 25 25 2 7 20"}},
        {0xE030, 9, {"GetAWB", "SetAWB 0 25 25 25 0 9 20"}},
        {0xE034, 11, {"GetAWB", "SetAWB 0 25 25 25 0 7 11"}},
        {0xE100, 300, {"SetCsupTH 44"}},
        {0xE104, 7, {"SetSharpness 7"}},
        {0xE108, 1, {"SetMirror 1"}},
        {0xE10C, 1, {"SetFlip 1"}},
        {0xE110, 1, {"SetMonochrome 1"}},
        {0xE114, 2, {"SetACE 2"}},
        {0xE118, 1, {"GetDefog", "SetDefog 0"}},
        {0xE120, 1, {"GetDefog", "SetDefog 1 0 0"}},
        {0xE200, 2, {"GetFlash", "SetFlash 2 L"}},
        {0xE21C, 1, {"GetFlash", "SetFlash 0 H"}},
        {0xE204, 300, {"GetAutoFlash", "SetAutoFlash 0 300 OFF OFF"}},
        {0xE208, 400, {"GetAutoFlash", "SetAutoFlash 400 0 OFF OFF"}},
        {0xE20C, 1, {"GetAutoFlash", "SetAutoFlash 0 0 ON OFF"}},
        {0xE210, 1, {"GetAutoFlash", "SetAutoFlash 0 0 OFF ON"}},
        {0xE214, 1, {"SetOutputPort 1 1"}},
        {0xE218, 0, {"SetOutputPort 2 0"}},
        {0xE218, 2, {}, GC_ERR_ERROR},
        {0xE220, -5, {"SetFlashOnDelay -5"}},
        {0xE224, 1, {"SetGPIO 11 H"}},
        {0xE224, 0, {"SetGPIO 11 L"}},
        {0xF000, 5, {"SetFilterSwitch 1"}},
        {0xF000, 0, {"SetFilterSwitch 0"}},
        {0xF004, 1000, {"GetZoomFocusPosition", "SetZoomFocusPosition 1000 0"}},
        {0xF010, -300, {"GetZoomFocusPosition", "SetZoomFocusPosition 0 -300"}},
        {0xF01C, 100, {"SetIris 100"}},
        {0xF028, 1, {"ReadjustZoom"}},
        {0xF200, 5, {"SetOSD 5"}},
        {0xF204, 1, {"GetCustomOSDFormat", "SetCustomOSDFormat 1 1 255 255 255"}},
        {0xF208, 10, {"GetCustomOSDFormat", "SetCustomOSDFormat 1 0 10 255 255"}},
        {0xF214, 4, {"GetCustomOSDFormat", "SetCustomOSDFormat 4 0 255 255 255"}},
        {0xF218, 3, {}},
        {0xF224, 1, {"ClearOSD"}},
        {0xF30C, 1, {}},
        {0xF400, 1, {"SaveSetting"}},
        {0xF500, 16, {}},
        {0xF50C, 1, {"WriteSensorRegister 0 0"}},
        {0xF51C, 1, {"SetISPReg 0 0"}},
    };
    for (const auto& c : cases) {
        // The stream is switched back to decimal after the address, so that the value in a failure
        // message reads as it does in the table.
        SCOPED_TRACE(testing::Message()
                     << std::hex << "address 0x" << c.address << std::dec << " value " << c.value);
        // A fresh port per case, so that every group write starts from an unknown group.
        ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
        EXPECT_EQ(WriteInt(c.address, c.value), c.code);
        // Checked for refused writes as well: an error status alone would not show whether a
        // command had gone out first.
        EXPECT_EQ(Sent(), c.sent);
    }
}

// The second write must build on the first. It sends no new query, and its line carries the target
// 90 just written together with the new factor 0.500000. Had the write not updated the stored
// group, the line would fall back to the camera's earlier target, 128.
TEST_F(PortZBKTest, GroupWritesQueryOnceThenResendTheCachedGroup) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xD000, 90), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xD024, 50), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent(), (Lines{"GetALC", "SetALC OFF OFF 90 23 33000 1.000000 4.000000 0.000000 OFF 0.250000",
                             "SetALC OFF OFF 90 23 33000 1.000000 4.000000 0.000000 OFF 0.500000"}));
}

// A group's new value may be stored only after the camera has accepted it. Otherwise a refused
// field would stay in the stored group and be sent again with the next write to a neighbouring
// register.
TEST_F(PortZBKTest, AFailedGroupWriteChangesNoCache) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera->SetWordReply("SetAWB", "NG InvalidValue");
    EXPECT_EQ(WriteInt(0xE01C, 3), GC_ERR_ERROR);
    // Two outcomes are allowed: the group is unknown, or it is known with another mode. Only a
    // valid group that holds the refused mode 3 fails.
    EXPECT_FALSE(port->Client().CachedGroup<ZBKAWBSettings>().valid &&
                 port->Client().CachedGroup<ZBKAWBSettings>().value.mode == 3);
    camera->SetWordReply("SetAWB", "OK");
    EXPECT_EQ(WriteInt(0xE020, 30), GC_ERR_SUCCESS);
    // The mode is 0 again in the line sent, so the refused 3 did not survive. Only the last line
    // is compared, which leaves open whether a query came before it.
    EXPECT_EQ(Sent().back(), "SetAWB 0 30 25 25 0 7 20");
    // A failed query leaves the group unknown, so the next write asks again.
    camera->SetWordReply("GetDefog", "NG");
    // Here the query itself is refused, so there is no group to change one field of, and the write
    // fails.
    EXPECT_EQ(WriteInt(0xE11C, 2), GC_ERR_ERROR);
    EXPECT_FALSE(port->Client().CachedGroup<ZBKDefogSettings>().valid);
}

// These six commands count as done only when the reply is OK followed by a second token; a bare
// "OK" fails them. Other setters are content with less: in the test above SetAWB succeeds on a
// bare "OK".
TEST_F(PortZBKTest, RepliesThatMustSayOkNeedTwoTokens) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    const std::pair<std::string, int32_t> cases[] = {
        {"OK 0", GC_ERR_SUCCESS}, {"OK", GC_ERR_ERROR}, {"DONE 0", GC_ERR_ERROR}, {"NG 0", GC_ERR_ERROR}};
    for (const auto& [reply, code] : cases) {
        SCOPED_TRACE(reply);
        // The same reply is given to each of the six command words, one for each write below.
        for (const auto* word :
             {"SetGamma", "SetMonochrome", "SetFilterSwitch", "SetIris", "ReadjustZoom", "SetOSD"}) {
            camera->SetWordReply(word, reply);
        }
        // 45 is one of the listed gamma values, so the result depends on the reply alone and not
        // on a refused value.
        EXPECT_EQ(WriteInt(0xE000, 45), code);
        EXPECT_EQ(WriteInt(0xE110, 1), code);
        EXPECT_EQ(WriteInt(0xF000, 1), code);
        EXPECT_EQ(WriteInt(0xF01C, 10), code);
        EXPECT_EQ(WriteInt(0xF028, 1), code);
        EXPECT_EQ(WriteInt(0xF200, 1), code);
    }
}

// The client keeps the stream mode in three states: 1, 0, and -1 for a camera that does not know
// the command. The register shows only 1 or 0, so the test looks at the client as well.
TEST_F(PortZBKTest, TCPStreamModeFollowsTheCamerasAnswer) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    auto& client = port->Client();
    camera->SetWordReply("GetTCPStreamMode", "OK 1");
    EXPECT_EQ(ReadInt(0xC400), Ok(1));
    EXPECT_EQ(client.StreamMode(), 1);
    camera->SetWordReply("GetTCPStreamMode", "NG CommandNotFound");
    // "NG CommandNotFound" is an answer about the camera, not a failed access: the read succeeds
    // with 0, and the client remembers -1 to tell this from a real 0.
    EXPECT_EQ(ReadInt(0xC400), Ok(0));
    EXPECT_EQ(client.StreamMode(), -1);

    camera->SetWordReply("SetTCPStreamMode", "OK 0");
    EXPECT_EQ(WriteInt(0xC400, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(client.StreamMode(), 0);
    camera->SetWordReply("SetTCPStreamMode", "NG CommandNotFound");
    // Writing to a camera without the command succeeds too. The request for 1 has no effect, and
    // the mode becomes -1, replacing the 0 stored just before.
    EXPECT_EQ(WriteInt(0xC400, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(client.StreamMode(), -1);
    camera->SetWordReply("SetTCPStreamMode", "NG InvalidValue");
    // Any other refusal is a real failure, and the mode stays what it was.
    EXPECT_EQ(WriteInt(0xC400, 1), GC_ERR_ERROR);
    EXPECT_EQ(client.StreamMode(), -1);
}

// Position and text live in separate registers but travel in one command. A position is sent at
// once only while a text is set; otherwise it is staged for the next text. The blank in the text
// goes out as a backtick, which keeps the text a single argument.
TEST_F(PortZBKTest, OSDTextIsResentWithNewPositionsAndForgottenWhenCleared) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF218, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteText(0xF220, "Hello World"), GC_ERR_SUCCESS);
    // A text is set by now, so the new position sends it again: 3 0 becomes 3 2.
    EXPECT_EQ(WriteInt(0xF21C, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF224, 1), GC_ERR_SUCCESS);
    // ClearOSD dropped the text, so this position is only stored. Sending here would bring the
    // cleared text back on the image.
    EXPECT_EQ(WriteInt(0xF218, 4), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent(),
              (Lines{"SetCustomOSDText 3 0 Hello`World", "SetCustomOSDText 3 2 Hello`World", "ClearOSD"}));
    // The positions outlive the clearing: the new text goes out with the 4 stored after it and the
    // 2 stored before it.
    EXPECT_EQ(WriteText(0xF220, "x"), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent().back(), "SetCustomOSDText 4 2 x");
}

// Commands are lines of words separated by blanks, so a line break or a blank inside a caller's
// text would change what the camera reads. Each kind of text is checked at the point where it
// would enter a command.
TEST_F(PortZBKTest, TextsFromTheCallerCannotAddACommand) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    // The OSD text is sent by the write itself, so the line break is refused here.
    EXPECT_EQ(WriteText(0xF220, "A\r\nResetCamera"), GC_ERR_ERROR);
    // This write only stores the text, which is why it succeeds. The check comes when the
    // configuration is applied through 0xF31C.
    EXPECT_EQ(WriteText(0xF310, "10.0.0.2 ResetCamera"), GC_ERR_SUCCESS);
    // Selects the static configuration, so that applying it has to use the stored text.
    EXPECT_EQ(WriteInt(0xF30C, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF31C, 1), GC_ERR_ERROR);
    EXPECT_TRUE(Sent().empty());
}

// The network registers from 0xF30C to 0xF318 only stage values; 0xF31C turns them into one
// command. With DHCP on, the command is "SetNetworkConfig ON" and carries no addresses.
TEST_F(PortZBKTest, NetworkConfigurationUsesTheStaticTextsOrDHCP) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    // Until changed, the static texts are the addresses seen at discovery.
    EXPECT_EQ(ReadInt(0xF30C), Ok(0));
    EXPECT_EQ(WriteInt(0xF31C, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteText(0xF310, "192.168.1.10"), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteText(0xF314, "255.255.255.0"), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteText(0xF318, "192.168.1.1"), GC_ERR_SUCCESS);
    // The refused empty gateway must not replace the stored one: the next apply still sends
    // 192.168.1.1.
    EXPECT_EQ(WriteText(0xF318, ""), GC_ERR_ERROR);
    EXPECT_EQ(WriteInt(0xF31C, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF30C, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(0xF30C), Ok(1));
    EXPECT_EQ(WriteInt(0xF31C, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent(),
              (Lines{"SetNetworkConfig OFF " + camera->Address() + " 255.0.0.0 127.0.0.1",
                     "SetNetworkConfig OFF 192.168.1.10 255.255.255.0 192.168.1.1", "SetNetworkConfig ON"}));

    // A static text that is missing refuses the configuration without a command.
    auto network = port->Client().Network();
    // DHCP was switched on above and needs no addresses, so it is switched off again; otherwise
    // the missing gateway would not matter.
    network.value.dhcp = false;
    // WriteText refuses an empty gateway, so this state is made directly in the client.
    network.value.gateway.clear();
    port->Client().StoreNetwork(network);
    camera->ClearLog();
    EXPECT_EQ(WriteInt(0xF31C, 1), GC_ERR_ERROR);
    EXPECT_TRUE(Sent().empty());
}

// Each debug pair has an address register and a value register, and two further registers that
// start a write or a read. Addresses and values are staged without a command. They are sent in
// decimal, so 0x10 and 0x20 appear as 16 and 32.
TEST_F(PortZBKTest, DebugRegistersStageAddressesAndValues) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera->SetWordReply("ReadSensorRegister", "OK 77");
    camera->SetWordReply("GetISPReg", "OK 99");
    EXPECT_EQ(WriteInt(0xF500, 0x10), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF504, 0x20), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF50C, 1), GC_ERR_SUCCESS);
    // Starting a read asks for the staged address and puts the answer into the value register,
    // where 77 replaces the 0x20 written before.
    EXPECT_EQ(WriteInt(0xF508, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(0xF504), Ok(77));
    // The address is left alone by both operations, so it can be used again without being set
    // anew.
    EXPECT_EQ(ReadInt(0xF500), Ok(16));
    EXPECT_EQ(WriteInt(0xF510, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF514, 6), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF51C, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF518, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(0xF514), Ok(99));
    EXPECT_EQ(Sent(),
              (Lines{"WriteSensorRegister 16 32", "ReadSensorRegister 16", "SetISPReg 5 6", "GetISPReg 5"}));

    camera->SetWordReply("ReadSensorRegister", "NG 0");
    // A refused read fails and leaves the value register with the 77 of the last good one.
    EXPECT_EQ(WriteInt(0xF508, 1), GC_ERR_ERROR);
    EXPECT_EQ(ReadInt(0xF504), Ok(77));
}

// ---- Lens and sensor types ---------------------------------------------------------------------------

TEST_F(PortZBKTest, RelativeLensControlsNeedLensTypeOne) {
    // Relative zoom and focus take two writes: the step is staged first, and a second register
    // sends it. The other axis is sent as 0, so staging 20 and then starting the zoom gives
    // "SetZoomFocusPosition 20 0". The iris at 0xF03C has no such second step and is sent by the
    // write itself.
    ASSERT_EQ(OpenPort(0x38), GC_ERR_SUCCESS);  // lens 1, sensor 1
    EXPECT_EQ(WriteInt(0xF02C, 20), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF030, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF034, -5), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF038, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(WriteInt(0xF03C, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(0xF02C), Ok(20));
    EXPECT_EQ(ReadInt(0xF034), Ok(-5));
    EXPECT_EQ(ReadInt(0xF03C), Ok(7));
    camera->SetWordReply("SetIrisAbs", "NG InvalidValue");
    // The refused 9 must not replace the 7 that the camera accepted, although its command was sent
    // and stands in the log.
    EXPECT_EQ(WriteInt(0xF03C, 9), GC_ERR_ERROR);
    EXPECT_EQ(ReadInt(0xF03C), Ok(7));
    EXPECT_EQ(Sent(), (Lines{"SetZoomFocusPosition 20 0", "SetZoomFocusPosition 0 -5", "SetIrisAbs 7",
                             "SetIrisAbs 9"}));

    // Absolute lens controls are refused for writes and read as 0 without a command.
    camera->ClearLog();
    // This lens type has no absolute position, so the write is refused instead of being sent as a
    // relative step: both kinds of move use the SetZoomFocusPosition command.
    EXPECT_EQ(WriteInt(0xF004, 100), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(WriteInt(0xF010, 100), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(WriteInt(0xF01C, 100), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(WriteInt(0xF028, 1), GC_ERR_NOT_IMPLEMENTED);
    // Reads differ from writes here: they succeed with 0, so a caller that reads through the
    // registers does not stop at these.
    EXPECT_EQ(ReadInt(0xF004), Ok(0));
    EXPECT_EQ(ReadInt(0xF010), Ok(0));
    EXPECT_EQ(ReadInt(0xF01C), Ok(0));
    EXPECT_TRUE(Sent().empty());

    // Sensor type 1 has the bracket count and the reset counter.
    camera->SetWordReply("GetSensorResetCount", "OK 9");
    // The register that this sensor type unlocks is read with a command of its own.
    EXPECT_EQ(ReadInt(0xF520), Ok(9));
    // The bracket count belongs to the bracket mode group, so the group is queried and the mode,
    // OFF, is sent back along with the new count.
    EXPECT_EQ(WriteInt(0xD13C, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent(), (Lines{"GetSensorResetCount", "GetBracketMode", "SetBracketMode OFF 3"}));
}

// The opposite of the test before: the relative lens registers need lens type 1, and 0xD13C and
// 0xF520 need sensor type 1. Neither holds for model 0x31.
TEST_F(PortZBKTest, GatedRegistersAnswerNotImplementedForOtherLenses) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);  // lens 2, sensor 0
    for (const uint32_t address : {0xF02Cu, 0xF030u, 0xF034u, 0xF038u, 0xF03Cu, 0xD13Cu}) {
        EXPECT_EQ(WriteInt(address, 1), GC_ERR_NOT_IMPLEMENTED) << std::hex << address;
    }
    EXPECT_EQ(ReadInt(0xF520).first, GC_ERR_NOT_IMPLEMENTED);

    // The filter switcher is gated for reads as well, unlike the absolute lens controls, which
    // read as 0 where they do not apply.
    ASSERT_EQ(OpenPort(0x33), GC_ERR_SUCCESS);  // lens 3: no filter switcher
    EXPECT_EQ(ReadInt(0xF000).first, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(WriteInt(0xF000, 1), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(Sent().empty());
}

// ---- The whole register map ----------------------------------------------------------------------------

// Every register of the map, for a camera of each lens and sensor kind: the register's row, what a read
// answers, what a write of a plain value answers, and the command lines each sends. The port serves the
// map from a list of rows, so a lost or altered row shows here even where no other test names the
// register. A deliberate change updates the size and the FNV-1a hash below; the whole transcript is in the
// failure message for comparing.
TEST_F(PortZBKTest, EveryRegisterAnswersAsPinned) {
    std::string transcript;
    // Adds the lines sent since the last call and empties the log, so that the commands of a row's
    // read and of its write stay apart in the transcript.
    const auto sent = [&] {
        for (const auto& line : Sent()) {
            transcript += " [" + line + "]";
        }
        camera->ClearLog();
    };
    // From the tests above, 0x31 is lens 2 with sensor 0 and 0x38 is lens 1 with sensor 1, so
    // gated registers answer differently from one pass to the next.
    for (const uint8_t model : {uint8_t{0x31}, uint8_t{0x38}, uint8_t{0x42}}) {
        // Each model starts with a new simulated camera, so nothing written during one pass
        // carries over into the next.
        camera = std::make_unique<ZBKSimCamera>();
        // The transcript follows the order of the table, so moving a row changes the hash even
        // when its contents stay the same.
        for (const auto& r : ZBKRegisterTable()) {
            // A fresh connection for each register: some writes make the camera drop it.
            ASSERT_EQ(OpenPort(model), GC_ERR_SUCCESS);
            char row[160];
            // A row longer than the buffer would be cut, not written past its end. The temporary
            // string gives the name a terminating NUL and lives until the call returns.
            std::snprintf(row, sizeof row, "%02x %04X %s kind=%d w=%d s=%d d=%d rg=%d wg=%d |", model,
                          r.address, std::string(r.name).c_str(), static_cast<int>(r.kind), r.writable,
                          r.served, r.described, static_cast<int>(r.readGate), static_cast<int>(r.writeGate));
            transcript += row;
            if (r.kind == ZBKRegisterKind::String) {
                const auto [result, text] = ReadText(r.address);
                transcript += " read " + std::to_string(result) + " '" + text + "'";
                // Taken between the read and the write, so that each command is listed under the
                // access that sent it.
                sent();
                // A text that works for the address registers as well as for free text, so one
                // value serves each string register.
                transcript += " | write " + std::to_string(WriteText(r.address, "10.1.2.3"));
            } else {
                const auto [result, value] = ReadInt(r.address);
                transcript += " read " + std::to_string(result) + " " + std::to_string(value);
                sent();
                transcript += " | write " + std::to_string(WriteInt(r.address, 1));
            }
            sent();
            transcript += '\n';
        }
        // The simulated camera's address differs between runs.
        for (size_t at = 0; (at = transcript.find(camera->Address(), at)) != std::string::npos;) {
            // The search goes on from the same position, which now holds the placeholder. That
            // text cannot contain the address, so the loop ends. It runs before the next pass
            // replaces the camera and its address.
            transcript.replace(at, camera->Address().size(), "<ip>");
        }
    }
    uint64_t hash = 14695981039346656037ull;
    for (const char c : transcript) {
        // The byte is made unsigned first, because a negative char would set the upper bits of the
        // hash. The multiplication is meant to wrap at 64 bits, which is defined for unsigned
        // numbers.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    // Compared before the hash because a changed length already says whether text was added or
    // lost; this failure is the one that prints the transcript.
    EXPECT_EQ(transcript.size(), 50030u) << transcript;
    EXPECT_EQ(hash, 0xbaa48576ccf59edbull) << std::hex << hash;
}

// ---- Common rules and failures -----------------------------------------------------------------------

TEST_F(PortZBKTest, AddressesOutsideTheMapAndReadOnlyWritesAreNotImplemented) {
    // Only the start address of a register counts: 0xA104 lies between the registers 0xA100 and
    // 0xA120 and is not served. The last address has 0xA100 in its lower 32 bits, so it would
    // wrongly match if the 64-bit address were cut to 32 bits.
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    for (const uint64_t address : {0x0ull, 0xA104ull, 0xD074ull, 0xE134ull, 0xE05Cull, 0x1000000A100ull}) {
        EXPECT_EQ(ReadInt(address).first, GC_ERR_NOT_IMPLEMENTED) << std::hex << address;
        EXPECT_EQ(WriteInt(address, 1), GC_ERR_NOT_IMPLEMENTED) << std::hex << address;
    }
    // These registers answer reads in the tests above, so the refusal comes from their being
    // read-only.
    for (const uint32_t address : {0xA100u, 0xA1A0u, 0xA1E0u, 0xB000u, 0xC000u, 0xC100u, 0xC180u, 0xC184u,
                                   0xD014u, 0xD104u, 0xD118u, 0xE008u, 0xF008u, 0xF014u, 0xF228u, 0xF300u}) {
        EXPECT_EQ(WriteInt(address, 1), GC_ERR_NOT_IMPLEMENTED) << std::hex << address;
    }
    // The refusal comes before any query, even for registers whose value is worked out from a
    // camera answer.
    EXPECT_TRUE(Sent().empty());
}

// The size is both input and output: the caller's room on the way in, the bytes needed or used on
// the way out. A call that fails for lack of room still sets it, so the caller can try again with
// the right size.
TEST_F(PortZBKTest, BufferSizesAndArgumentsAreChecked) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    std::array<uint8_t, 8> bytes{};
    uint64_t size = 2;
    EXPECT_EQ(port->Read(0xB000, bytes.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    size = 8;
    EXPECT_EQ(port->Read(0xB000, bytes.data(), &size), GC_ERR_SUCCESS);
    // The room was larger than the value, so the size is lowered to the four bytes used.
    EXPECT_EQ(size, 4u);
    // Integers cross the port with the highest byte first: 1920 is 0x0780, so 00 00 07 80. The
    // four bytes behind it stay as they were.
    EXPECT_EQ(bytes, (std::array<uint8_t, 8>{0x00, 0x00, 0x07, 0x80, 0, 0, 0, 0}));

    // A text needs room for its NUL; the size tells how much.
    std::array<char, 64> text{};
    // "ZEMBRAK" has seven characters and needs eight bytes with its NUL, so seven is the largest
    // size that must fail.
    size = 7;
    EXPECT_EQ(port->Read(0xA130, text.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    size = 8;
    EXPECT_EQ(port->Read(0xA130, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(text.data(), "ZEMBRAK");

    size = 2;
    EXPECT_EQ(port->Write(0xE104, bytes.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    // The size is 4 after the refused write before it, so the null buffer is the only thing wrong
    // with this call.
    EXPECT_EQ(port->Write(0xE104, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port->Write(0xE104, bytes.data(), nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port->Read(0xE104, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    // Both the short buffer and the null pointers are caught before a command is made up.
    EXPECT_TRUE(Sent().empty());
}

// Failure must show as a status whether the camera refuses, leaves out the number, sends a word in
// its place, or sends a number too large for 32 bits.
TEST_F(PortZBKTest, FailedCommandsAndUnparsableRepliesAreErrors) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    const std::pair<std::string, std::string> reads[] = {
        {"GetExposure", "NG"},
        {"GetExposure", "OK"},
        {"GetExposure", "OK many"},
        {"GetExposure", "NG InvalidMode"},
        {"GetExposure", "OK 99999999999"},
    };
    for (const auto& [word, reply] : reads) {
        SCOPED_TRACE(reply);
        camera->SetWordReply(word, reply);
        EXPECT_EQ(ReadInt(0xD100).first, GC_ERR_ERROR);
    }
    // Numbers the register cannot hold are a bad reply, not an overflow.
    camera->SetWordReply("GetGainRange", "OK 1e300 1e300");
    EXPECT_EQ(ReadInt(0xE00C).first, GC_ERR_ERROR);
    // The gain is delivered in decibels, and a factor of zero or less has no logarithm.
    camera->SetWordReply("GetTotalGain", "OK 0");
    EXPECT_EQ(ReadInt(0xE004).first, GC_ERR_ERROR);
    camera->SetWordReply("GetTotalGain", "OK -3");
    EXPECT_EQ(ReadInt(0xE004).first, GC_ERR_ERROR);
    // The ten-fold minimum gain would not fit the register, so one unusable field fails the read
    // of the register that needs it.
    camera->SetWordReply("GetALC", "OK OFF OFF 128 23 33000 1e300 4.0 OFF 0.25");
    EXPECT_EQ(ReadInt(0xE014).first, GC_ERR_ERROR);
    // The reply holds the first port only, while this register wants the second: a missing value
    // is an error, not a 0.
    camera->SetWordReply("GetOutputPort", "OK 0");
    EXPECT_EQ(ReadInt(0xE218).first, GC_ERR_ERROR);

    camera->SetWordReply("SetExposure", "NG InvalidValue");
    EXPECT_EQ(WriteInt(0xD100, 100), GC_ERR_ERROR);
    camera->SetWordReply("SetSharpness", "NG");
    EXPECT_EQ(WriteInt(0xE104, 3), GC_ERR_ERROR);
}

// The readers that take a word or a switch from the camera's answer, and those whose group holds a switch:
// an answer that is not of the register's form (an error, a value left out, a word that is neither of
// the switch's two, a number that is not one) fails the read, never reading as some value.
TEST_F(PortZBKTest, ReadersFailAnswersNotOfTheirForm) {
    // One register with replies it must refuse and replies it must accept.
    struct Case {
        uint32_t address;
        std::string word;
        std::vector<std::string> bad;
        // Asked after the bad ones: a group register that reads from a valid cache asks no more.
        std::vector<std::pair<std::string, int32_t>> good;
    };
    // The refused forms lie close to good ones: "OK 0x0" must not pass as 0, a lower-case h is not
    // H, "OK 0 2" holds a number that a switch cannot have, and "OK ON 0" uses a word where this
    // register expects a number. In the ALC row a damaged switch near the end fails the read of
    // the first switch, so the group is taken as a whole or not at all.
    const Case cases[] = {
        {0xC400,
         "GetTCPStreamMode",
         {"NG Busy", "NG", "OK", "OK x", "OK 0x0", "NG InvalidMode", "BUSY"},
         {{"OK 1", 1}, {"OK 0", 0}, {"OK -1", 0}, {"NG CommandNotFound", 0}}},
        {0xE214,
         "GetOutputPort",
         {"NG 0 0", "OK", "OK 0", "OK 0x0 0x0", "OK 5 0", "OK x 0", "OK ON 0"},
         {{"OK 1 0", 1}, {"OK 0 1", 0}}},
        {0xE218, "GetOutputPort", {"OK 0x0 0x0", "OK 0 2", "OK 0 -1"}, {{"OK 1 0", 0}, {"OK 0 1", 1}}},
        {0xE224, "GetGPIO", {"NG L", "OK", "OK X", "OK 1", "OK h", "OK 0x0"}, {{"OK H", 1}, {"OK L", 0}}},
        {0xD124, "GetTriggerMode", {"NG 1 L 0 0", "OK", "OK 1 X 0 0", "OK 1 1 0 0"}, {{"OK 1 L 0 0", 1}}},
        {0xE21C, "GetFlash", {"NG 2 H", "OK", "OK 2 X", "OK 2 1"}, {{"OK 2 H", 1}, {"OK 2 L", 0}}},
        {0xE20C, "GetAutoFlash", {"OK", "OK 100 200 YES OFF", "OK 100 200 ON 1"}, {{"OK 100 200 ON OFF", 1}}},
        {0xD10C,
         "GetALC",
         {"OK", "OK 1 OFF 90 30 20000 1.5 9.5", "OK ON OFF 90 30 20000 1.5 9.5 X"},
         {{"OK ON OFF 90 30 20000 1.5 9.5 OFF 0.37", 1}}},
        {0xD138, "GetBracketMode", {"OK", "OK 2 3", "OK ON 3"}, {{"OK 1 3", 1}, {"OK 0 3", 0}}},
    };
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        for (const auto& reply : c.bad) {
            camera->SetWordReply(c.word, reply);
            camera->ClearLog();
            EXPECT_EQ(ReadInt(c.address).first, GC_ERR_ERROR) << reply;
            // The command is expected again for each bad reply. A group stored from a refused
            // reply would be served without one, and the log would be empty.
            EXPECT_EQ(Sent(), Lines{c.word}) << reply;
        }
        for (const auto& [reply, value] : c.good) {
            camera->SetWordReply(c.word, reply);
            EXPECT_EQ(ReadInt(c.address), Ok(value)) << reply;
        }
    }
    // A failed read of the stream mode leaves the one known before.
    camera->SetWordReply("GetTCPStreamMode", "OK 1");
    EXPECT_EQ(ReadInt(0xC400), Ok(1));
    camera->SetWordReply("GetTCPStreamMode", "NG Busy");
    EXPECT_EQ(ReadInt(0xC400).first, GC_ERR_ERROR);
    EXPECT_EQ(port->Client().StreamMode(), 1);
}

// A camera that does not answer fails each of those readers after the reply time-out. Each reader gets a
// camera and port of its own, so that the waits run side by side.
TEST_F(PortZBKTest, ReadersFailWhenTheCameraIsSilent) {
    // Four of the registers take a word or a switch from the answer; 0xD100 stands for the plain
    // numbers.
    const uint32_t addresses[] = {0xC400, 0xE214, 0xE224, 0xD124, 0xD100};
    std::vector<std::unique_ptr<ZBKSimCamera>> cameras;
    std::vector<std::unique_ptr<PortZBK>> ports;
    const auto data = FreshDirectory("silent");
    for (size_t i = 0; i < std::size(addresses); ++i) {
        cameras.push_back(std::make_unique<ZBKSimCamera>());
        ports.push_back(std::make_unique<PortZBK>(MakeRecord(cameras.back()->Address(), 0x31)));
        ports.back()->SetDataDirectory(data);
        ASSERT_EQ(ports.back()->Open(), GC_ERR_SUCCESS);
        // The delay is set only after Open, which needs the camera's answers itself. It has to be
        // longer than the port's reply time-out for the reads to fail.
        cameras.back()->SetReplyDelay(4000ms);
    }
    // Filled with success, so that a result nobody wrote would fail the check. The vector has its
    // full length before the threads start, and each thread writes its own element, so no lock is
    // needed.
    std::vector<int32_t> results(std::size(addresses), GC_ERR_SUCCESS);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < std::size(addresses); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        readers.emplace_back([&, i] {
            std::array<uint8_t, 4> bytes{};
            uint64_t size = bytes.size();
            results[i] = ports[i]->Read(addresses[i], bytes.data(), &size);
        });
    }
    for (auto& reader : readers) {
        // The results may be read, and the ports destroyed, only after the last reader has ended.
        reader.join();
    }
    for (size_t i = 0; i < std::size(addresses); ++i) {
        EXPECT_EQ(results[i], GC_ERR_ERROR) << std::hex << "address 0x" << addresses[i];
    }
    // The ports go first, so that each closes while its camera still exists.
    ports.clear();
    cameras.clear();
    std::error_code ec;
    // With the error code given, a directory that cannot be removed does not throw and does not
    // fail the test.
    std::filesystem::remove_all(data, ec);
}

TEST_F(PortZBKTest, ASilentCameraTimesOutAsAFailedAccess) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    // Set after opening, as the opening needs prompt answers.
    camera->SetReplyDelay(4000ms);
    EXPECT_EQ(ReadInt(0xD100).first, GC_ERR_ERROR);
}

// Losing the camera does not close the port. Registers that need a command fail, while the image
// width is a constant and the serial number was kept from the opening, so both still read.
TEST_F(PortZBKTest, ADisconnectedCameraFailsEveryCommandButServesConstants) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera.reset();
    EXPECT_EQ(ReadInt(0xD100).first, GC_ERR_ERROR);
    EXPECT_EQ(WriteInt(0xE104, 1), GC_ERR_ERROR);
    EXPECT_EQ(ReadInt(0xB000), Ok(1920));
    EXPECT_EQ(ReadText(0xA120), Ok(std::string("ZBK00001")));
}

// After either command the camera is expected to restart its side, so the client gives up the
// command connection on its own. The port itself stays open.
TEST_F(PortZBKTest, ResetAndDefaultRestoreCloseTheCommandConnection) {
    for (const uint32_t address : {0xA1A4u, 0xF404u}) {
        ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
        EXPECT_EQ(WriteInt(address, 1), GC_ERR_SUCCESS);
        EXPECT_FALSE(port->Client().IsConnected());
        EXPECT_TRUE(port->IsOpen());
        // The status tells the two states apart: a port without a connection answers GC_ERR_ERROR,
        // a closed port GC_ERR_NOT_INITIALIZED.
        EXPECT_EQ(ReadInt(0xD100).first, GC_ERR_ERROR);
        // The failed read adds no line, so it did not connect again to ask.
        EXPECT_EQ(Sent(), Lines{address == 0xA1A4 ? "ResetCamera" : "RestoreDefaultSetting"});
    }
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    camera->SetWordReply("ResetCamera", "NG");
    EXPECT_EQ(WriteInt(0xA1A4, 1), GC_ERR_ERROR);
    // The camera refused the reset and is still there, so the connection must be kept.
    EXPECT_TRUE(port->Client().IsConnected());
}

TEST_F(PortZBKTest, AccessesBeforeOpenOrAfterCloseAreNotInitialised) {
    // Replaces the fixture's port with one that has not been opened.
    port = std::make_unique<PortZBK>(MakeRecord(camera->Address(), 0x31));
    // A constant register is used on purpose: it needs no camera, so only the check for an open
    // port can refuse it.
    EXPECT_EQ(ReadInt(0xB000).first, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(WriteInt(0xE104, 1), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Close(), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(0xB000).first, GC_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(port->Client().IsConnected());
}

// The time moves when an access is completed, which is not the same as successful: a command the
// camera refuses leaves it alone, while an address outside the map is answered by the port and
// counts.
TEST_F(PortZBKTest, LastAccessFollowsCompletedAccesses) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    // The commands sent while opening do not count as accesses.
    EXPECT_EQ(port->LastAccessMs(), 0);
    EXPECT_EQ(ReadInt(0xB000).first, GC_ERR_SUCCESS);
    const int64_t first = port->LastAccessMs();
    EXPECT_GT(first, 0);
    camera->SetWordReply("GetExposure", "NG");
    // Only once the clock has moved on would a wrongly counted access show.
    ASSERT_TRUE(zembrak::test::Eventually([&] { return zembrak::platform::MonotonicMillis() > first; }));
    EXPECT_EQ(ReadInt(0xD100).first, GC_ERR_ERROR);
    // Equality proves something here because the clock has already passed the stored time.
    EXPECT_EQ(port->LastAccessMs(), first);
    EXPECT_EQ(ReadInt(0x1234).first, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_GT(port->LastAccessMs(), first);
}

// ---- Open and identity -------------------------------------------------------------------------------

TEST_F(PortZBKTest, OpenIdentifiesTheModelByCodeThenByName) {
    // The model code decides when it is known, whatever the name says. For the codes 0x00 and 0x44
    // the name is looked up instead: "i-Vexa2 F300" gives lens 3 and sensor 1. A name that is not
    // known either is kept as the model name, with 255 for both types.
    struct Case {
        uint8_t code;
        std::string name;
        std::string model;
        int32_t lens;
        int32_t sensor;
    };
    const Case cases[] = {
        {0x31, "", "i-Vexa2 Z200", 2, 0},
        {0x38, "whatever", "i-Vexa2 M300", 1, 1},
        {0x00, "i-Vexa2 F300", "i-Vexa2 F300", 3, 1},
        {0x44, "i-Vexa2 T200", "i-Vexa2 T200", 4, 0},
        {0x44, "Other Camera", "Other Camera", 255, 255},
        {0x44, "", "Unknown", 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(OpenPort(c.code, c.name), GC_ERR_SUCCESS);
        EXPECT_EQ(port->Client().ModelName(), c.model);
        EXPECT_EQ(port->Client().LensType(), c.lens);
        EXPECT_EQ(port->Client().SensorType(), c.sensor);
        EXPECT_EQ(ReadText(0xA100).second, c.model);
    }
    // The code's model name replaces the record's.
    ASSERT_EQ(OpenPort(0x30, "stale name"), GC_ERR_SUCCESS);
    // The record's acknowledge bytes hold the model name as NUL-terminated text from offset 104,
    // so the correction is visible to whoever reads the record later.
    EXPECT_STREQ(reinterpret_cast<const char*>(port->Record().acknowledge.data() + 104), "i-Vexa2 B200");
}

// An open that fails at any of these steps must leave the port closed. The camera without an
// account gets a status of its own, so that the caller can tell it from one that cannot be
// reached.
TEST_F(PortZBKTest, OpenReportsUnreachableAndUnconfiguredCameras) {
    camera->SetDefaultPassword(true);
    EXPECT_EQ(OpenPort(0x31), GC_ERR_ACCOUNT_NOT_CREATED);
    EXPECT_FALSE(port->IsOpen());
    camera->SetDefaultPassword(false);

    // The serial number is part of opening, so a refused query fails the open although the
    // connection itself was made.
    camera->SetWordReply("GetSerialNumber", "NG");
    EXPECT_EQ(OpenPort(0x31), GC_ERR_ERROR);
    EXPECT_FALSE(port->IsOpen());

    EXPECT_EQ(OpenRecord(MakeRecord("0.0.0.0", 0x31)), GC_ERR_ERROR);
    // The address is copied before the camera is destroyed, because the record for the last
    // attempt is made from it.
    const std::string nobody = camera->Address();
    camera.reset();
    camera = std::make_unique<ZBKSimCamera>();
    EXPECT_EQ(OpenRecord(MakeRecord(nobody, 0x31)), GC_ERR_ERROR);
}

TEST_F(PortZBKTest, OpenSendsTheAccountProbeAndReadsTheSerialNumber) {
    // The port is built by hand here because the test looks at the lines of the opening itself.
    // The last argument marks the record as using DHCP, which 0xF30C then reads back as 1.
    port = std::make_unique<PortZBK>(MakeRecord(camera->Address(), 0x31, "", true));
    dataDir = FreshDirectory("data");
    // Set before Open, since opening this lens type looks for its zoom presets in that directory.
    port->SetDataDirectory(dataDir);
    ASSERT_EQ(port->Open(), GC_ERR_SUCCESS);
    EXPECT_EQ(Sent(), (Lines{"DummyCommand", "GetSerialNumber"}));
    EXPECT_EQ(port->Client().SerialNumber(), "ZBK00001");
    EXPECT_EQ(ReadInt(0xF30C), Ok(1));
}

TEST_F(PortZBKTest, ModuleInformation) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Tag(), 0x40006);
    std::array<char, 256> id{};
    uint64_t size = id.size();
    ASSERT_EQ(port->GetID(id.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id.data(), "ZEMBRAK_00:31:aa:bb:cc:dd_ZBK_Port");
    // GetID asks for the full 256 bytes whatever the length of the text: the 34 characters of this
    // one would fit into 255.
    size = 255;
    EXPECT_EQ(port->GetID(id.data(), &size), GC_ERR_BUFFER_TOO_SMALL);

    const std::pair<int32_t, std::string> infos[] = {{0, "ZEMBRAK_00:31:aa:bb:cc:dd_ZBK_Port"},
                                                     {1, "ZEMBRAK"},
                                                     {2, "ZEMBRAK_ZBK_Device_Port"},
                                                     {3, "ZBK"},
                                                     {4, "Device"}};
    for (const auto& [command, text] : infos) {
        int32_t type = 0;
        // The size is passed by pointer and may be changed by the call, so each round states the
        // full room again.
        size = id.size();
        ASSERT_EQ(port->GetPortInfo(command, &type, id.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_EQ(std::string(id.data()), text);
    }
    int32_t type = 0;
    size = id.size();
    EXPECT_EQ(port->GetPortInfo(5, &type, id.data(), &size), GC_ERR_INVALID_PARAMETER);
    // "ZBK" needs four bytes with its NUL. Unlike GetID, this call measures the text itself.
    size = 3;
    EXPECT_EQ(port->GetPortInfo(3, &type, id.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(port->GetPortInfo(3, nullptr, id.data(), &size), GC_ERR_INVALID_PARAMETER);

    // Starts at a number other than the expected one, so that a call that writes nothing would be
    // noticed.
    uint32_t urls = 7;
    EXPECT_EQ(port->GetNumPortURLs(&urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 0u);
    EXPECT_EQ(port->GetNumPortURLs(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(port->GetPortURL(0, id.data(), &size), GC_ERR_NO_DATA);
    EXPECT_EQ(port->GetPortURLInfo(0, 0, &type, id.data(), &size), GC_ERR_NO_DATA);
    EXPECT_EQ(port->ReadStacked({}), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(port->SetCredentials("user", "secret"), GC_ERR_SUCCESS);
}

// Goes through the C entry points instead of the object, to show that a handle leads to the same
// port and that values keep their byte order, highest byte first, in both directions.
TEST_F(PortZBKTest, TheEntryPointsReachThePortByItsHandle) {
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    auto& table = HandleTable::Instance();
    const int32_t handle = table.Add(port.get());
    // The handle is cast to an unsigned 64-bit number below, where a negative one would turn into
    // a huge value.
    ASSERT_GT(handle, 0);
    camera->SetWordReply("GetSharpness", "OK 6");
    std::array<uint8_t, 4> bytes{};
    uint64_t size = bytes.size();
    EXPECT_EQ(GCReadPort(static_cast<uint64_t>(handle), 0xE104, bytes.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0, 0, 0, 6}));
    bytes = {0, 0, 0, 9};
    EXPECT_EQ(GCWritePort(static_cast<uint64_t>(handle), 0xE104, bytes.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(GCWritePort(static_cast<uint64_t>(handle), 0xB000, bytes.data(), &size),
              GC_ERR_NOT_IMPLEMENTED);
    // The table was given a plain pointer to a port that the fixture owns, so the entry has to go
    // before the port does.
    table.Remove(port.get());
    EXPECT_EQ(Sent(), (Lines{"GetSharpness", "SetSharpness 9"}));
}

// ---- Zoom presets ------------------------------------------------------------------------------------

TEST_F(PortZBKTest, LensTypeTwoLoadsTheZoomPresetsOfItsSerialNumber) {
    // The presets are read while the port opens, from a file named after the camera's serial
    // number, so the file must be in place before OpenPort.
    dataDir = FreshDirectory("data");
    const auto folder = dataDir / "Zembrak Camera Viewer" / "ivexa2_zoom_preset";
    std::filesystem::create_directories(folder);
    // Loading stops at the first line that is not a preset: the valid "1,1" after it is not taken,
    // and the entries from the third on stay 0.
    std::ofstream(folder / "ZBK00001.conf") << "-9000,-1900\n500,1700\nnot a preset\n1,1\n";
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    const auto presets = port->Client().ZoomPresets();
    EXPECT_EQ(presets[0].zoom, -9000);
    EXPECT_EQ(presets[0].focus, -1900);
    EXPECT_EQ(presets[1].zoom, 500);
    EXPECT_EQ(presets[1].focus, 1700);
    for (size_t i = 2; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].zoom, 0);
        EXPECT_EQ(presets[i].focus, 0);
    }
}

// The file name comes from the camera, so a serial number that would lead out of the preset folder
// is not used, and the built-in presets apply.
TEST_F(PortZBKTest, ZoomPresetsFallBackToTheDefaultsAndNeverLeaveTheirFolder) {
    // A serial number that tries to name a file elsewhere is not used as a file name.
    camera->SetWordReply("GetSerialNumber", "OK ../../escape");
    dataDir = FreshDirectory("data");
    std::filesystem::create_directories(dataDir / "Zembrak Camera Viewer");
    // From the preset folder, "../../escape.conf" would lead to exactly this file. If the name
    // were followed, the first preset would be 1,2 and not the default -10000.
    std::ofstream(dataDir / "escape.conf") << "1,2\n";
    ASSERT_EQ(OpenPort(0x31), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Client().ZoomPresets()[0].zoom, -10000);
    EXPECT_EQ(port->Client().ZoomPresets()[4].focus, -6000);
    // The folder did not exist before, so opening the port created it even though nothing was
    // loaded from it.
    EXPECT_TRUE(std::filesystem::is_directory(dataDir / "Zembrak Camera Viewer" / "ivexa2_zoom_preset"));

    // Other lens types load nothing.
    ASSERT_EQ(OpenPort(0x38), GC_ERR_SUCCESS);
    // Lens type 1 gets neither a file nor the defaults, so its presets stay 0.
    EXPECT_EQ(port->Client().ZoomPresets()[0].zoom, 0);
}

}  // namespace
