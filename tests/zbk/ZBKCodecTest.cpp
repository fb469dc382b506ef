/*
 * Checks the codec's functions directly, with no socket or camera. Settings go in as structs and
 * must come out as the literal command text, so a changed unit, blank or field order shows up as a
 * text difference. Replies take the opposite way: text goes in, and a result code comes out
 * together with a filled struct, which has to stay as it was when the reply is refused. Further
 * tests cover what a receiver needs before parsing, namely where a line ends and whether a line
 * can be the answer to a given command. The frame tests feed raw bytes to the header parser and
 * check the size limits. The tests share no state and can run in any order.
 */
#include "gentl/zbk/ZBKCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace zembrak::GenTL;
namespace codec = zembrak::GenTL::ZBKCodec;
using R = ZBKCommandResult;

namespace {

// A parser as a function of the reply alone, its output thrown away.
template <typename T>
std::function<R(std::string_view)> Parsing(R (*parse)(std::string_view, T&)) {
    // The function pointer is captured by value, so the returned object stays valid after Parsing
    // has returned. A fresh T for each call keeps one reply's values from reaching the next.
    return [parse](std::string_view reply) {
        T out{};
        return parse(reply, out);
    };
}

}  // namespace

// Debounce times are held in milliseconds and sent multiplied by 1000, so 5 and 2 become 5000 and
// 2000. Edges are written as H or L, and switches as ON or OFF except for defog, which sends 1 or
// 0.
TEST(ZBKCodecCommandText, SetCommandsHaveTheirExactText) {
    struct Case {
        std::string built;
        const char* expected;
    };
    // The empty braces pin the default member values as well as the text: a default ALC sends 128,
    // 23, 33000 and a factor of 0.250000. The second ALC case gives nine members but expects ten
    // values, because the 0.000000 before the last switch has no member behind it. Defog that is
    // off sends just "0" and drops the mode and level it was given.
    const Case cases[] = {
        {codec::SetTriggerModeText({1, true, 5, 2}), "SetTriggerMode 1 H 5000 2000"},
        {codec::SetTriggerModeText({0, false, 0, 0}), "SetTriggerMode 0 L 0 0"},
        {codec::SetBracketModeText({true, 3}), "SetBracketMode ON 3"},
        {codec::SetBracketModeText({false, 0}), "SetBracketMode OFF 0"},
        {codec::GetBracketInfoText(2), "GetBracketInfo 2"},
        {codec::SetFlashText({2, true}), "SetFlash 2 H"},
        {codec::SetFlashText({0, false}), "SetFlash 0 L"},
        {codec::SetAutoFlashText({100, 200, true, false}), "SetAutoFlash 100 200 ON OFF"},
        {codec::SetALCText({}), "SetALC OFF OFF 128 23 33000 1.000000 4.000000 0.000000 OFF 0.250000"},
        {codec::SetALCText({true, true, true, 100, 50, 20000, 0.5, 12.25, 1.0}),
         "SetALC ON ON 100 50 20000 0.500000 12.250000 0.000000 ON 1.000000"},
        {codec::SetALCAreaText({1, 2, 300, 400}), "SetALCArea 1 2 300 400"},
        {codec::SetAWBText({}), "SetAWB 0 25 25 25 0 7 20"},
        {codec::SetAWBText({1, 2, 3, 4, 5, 6, 7}), "SetAWB 1 2 3 4 5 6 7"},
        {codec::SetDefogText({false, 3, 9}), "SetDefog 0"},
        {codec::SetDefogText({true, 3, 9}), "SetDefog 1 3 9"},
        {codec::SetZoomFocusPositionText({-10500, 2800}), "SetZoomFocusPosition -10500 2800"},
        {codec::SetCustomOSDFormatText({1, 2, 255, 128, 0}), "SetCustomOSDFormat 1 2 255 128 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected);
    }
}

// The limit is 125 characters of text, which with CR and LF makes a line of 127 bytes; 126
// characters are refused rather than cut. Control characters inside the text are refused too,
// since a line break there would turn one command into two.
TEST(ZBKCodecCommandText, LineEndsWithCrLfAndRefusesInjection) {
    std::string line;
    ASSERT_EQ(codec::BuildCommandLine("GetALC", line), R::Success);
    EXPECT_EQ(line, std::string("GetALC\r\n"));

    const std::string longest(125, 'a');
    ASSERT_EQ(codec::BuildCommandLine(longest, line), R::Success);
    EXPECT_EQ(line.size(), 127u);
    EXPECT_EQ(codec::BuildCommandLine(longest + "a", line), R::InvalidValue);

    // Besides the line breaks this covers the tab and 0x7F, which lies above the printable ASCII
    // characters, so a check for values below 0x20 alone would let it through.
    for (const char* bad : {"GetALC\r\nResetCamera", "GetALC\nX", "A\tB", "A\x7f"}) {
        EXPECT_EQ(codec::BuildCommandLine(bad, line), R::InvalidValue) << bad;
    }
    // The length of 3 has to be given. Built from a plain C string, the view would end at the zero
    // byte and the codec would be handed a harmless "A".
    EXPECT_EQ(codec::BuildCommandLine(std::string_view("A\0B", 3), line), R::InvalidValue);
}

// Blanks separate the fields of a command, so a blank within the text is sent as a backquote and
// "two words" stays one field. Control characters have no such substitute and make the call fail.
TEST(ZBKCodecCommandText, OSDTextJoinsWordsWithBackquoteAndRefusesControls) {
    std::string text;
    ASSERT_EQ(codec::SetCustomOSDTextText({3, 4, "two words"}, text), R::Success);
    EXPECT_EQ(text, "SetCustomOSDText 3 4 two`words");
    EXPECT_EQ(codec::SetCustomOSDTextText({0, 0, "a\r\nResetCamera"}, text), R::InvalidValue);
    EXPECT_EQ(codec::SetCustomOSDTextText({0, 0, "a\x1b"}, text), R::InvalidValue);
}

// With the first member true the addresses are left out of the command and may be empty. With it
// false, three complete dotted addresses are required, because they are sent as blank-separated
// fields.
TEST(ZBKCodecCommandText, NetworkConfigValidatesAddresses) {
    std::string text;
    ASSERT_EQ(codec::SetNetworkConfigText({true, "", "", ""}, text), R::Success);
    EXPECT_EQ(text, "SetNetworkConfig ON");
    ASSERT_EQ(codec::SetNetworkConfigText({false, "192.168.1.20", "255.255.255.0", "192.168.1.1"}, text),
              R::Success);
    EXPECT_EQ(text, "SetNetworkConfig OFF 192.168.1.20 255.255.255.0 192.168.1.1");

    // Every entry spoils one field of an otherwise valid configuration, so a refusal can be traced
    // to that field. The spoiled values are an empty address in each of the three places, an extra
    // word, a line break, a part above 255 and a host name.
    const ZBKNetworkConfig refused[] = {
        {false, "", "255.255.255.0", "192.168.1.1"},
        {false, "192.168.1.20", "", "192.168.1.1"},
        {false, "192.168.1.20", "255.255.255.0", ""},
        {false, "192.168.1.20 ResetCamera", "255.255.255.0", "192.168.1.1"},
        {false, "192.168.1.20\r\nResetCamera", "255.255.255.0", "192.168.1.1"},
        {false, "192.168.1.256", "255.255.255.0", "192.168.1.1"},
        {false, "camera.local", "255.255.255.0", "192.168.1.1"},
    };
    for (const auto& c : refused) {
        // Set again on every pass, so that each refusal is shown to leave the output alone and not
        // just the first one.
        text = "untouched";
        EXPECT_EQ(codec::SetNetworkConfigText(c, text), R::InvalidValue) << c.ipAddress;
        EXPECT_EQ(text, "untouched");
    }
}

// A reply that starts with OK is a success whatever words follow. Otherwise an error word counts
// wherever it stands as a whole word, so "ERR NG" fails while "ANGLE 5" and "NGX" pass. The empty
// reply is a success at this level because it holds no error word; the parsers refuse it later for
// its missing values.
TEST(ZBKCodecReply, ClassifiesByStatusWordAndWholeErrorWords) {
    struct Case {
        const char* reply;
        R expected;
    };
    const Case cases[] = {
        {"OK\r\n", R::Success},
        {"", R::Success},
        {"NG\r\n", R::Failed},
        {"NG DefaultPassword\r\n", R::DefaultPassword},
        {"NG CommandNotFound\r\n", R::CommandNotFound},
        {"Unknown word CommandNotFound\r\n", R::CommandNotFound},
        {"NG BadFormat", R::BadFormat},
        {"NG InvalidMode", R::InvalidMode},
        {"NG InvalidValue", R::InvalidValue},
        {"NG,InvalidValue", R::InvalidValue},
        {"ERR NG", R::Failed},
        // A value that merely contains the letters of an error word is no error.
        {"OK ZBKNG0042\r\n", R::Success},
        {"OK NG\r\n", R::Success},
        {"OK CommandNotFound", R::Success},
        {"OK SN-NGDefaultPassword", R::Success},
        {"ANGLE 5", R::Success},
        {"NGX", R::Success},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::ClassifyReply(c.reply), c.expected) << c.reply;
    }
}

TEST(ZBKCodecReply, LineFramingAndSplitting) {
    const std::string two = "OK 1\r\nOK 2\r\n";
    // The result counts the bytes through the line feed: "OK 1\r\n" is 6 bytes long, so 6 is also
    // where the second line starts.
    EXPECT_EQ(codec::FindLineEnd(two), 6u);
    // A carriage return alone does not end a line, since the line feed may still come with the
    // next read.
    EXPECT_FALSE(codec::FindLineEnd(std::string_view("OK 1\r")).has_value());
    EXPECT_EQ(codec::TrimLineEnd("OK 1\r\n"), "OK 1");

    // With blanks as the sole delimiters "1,2" stays one token, and neither the leading blanks nor
    // the line end produce empty tokens.
    const auto tokens = codec::SplitReply("  OK 1,2 \r\n", codec::kBlankDelimiters);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1], "1,2");
    // Two commas in a row count as one separator, which leaves OK, 1, 2 and 3. An omitted value
    // therefore shifts the later ones forward instead of showing up as an empty token.
    EXPECT_EQ(codec::SplitReply("OK 1,2,,3", codec::kBlankCommaDelimiters).size(), 4u);
}

// ReplyFits asks whether a line has the token count of the expected answer or is an error reply.
// ReplyWhole asks the harder question for bytes without a line end: whether the answer is finished
// already or could still grow.
TEST(ZBKCodecReply, ShapesTellAnswersFromStaleLinesAndWholeRepliesWithoutLineEnd) {
    // The count includes the status word: "OK 1 L 5000 2000" has five tokens.
    const codec::ReplyShape trigger = codec::FixedReply(5);
    const codec::ReplyShape flash = codec::FixedReply(3);
    const codec::ReplyShape defog = codec::FixedReply(4, codec::kBlankCommaDelimiters);
    const struct {
        const codec::ReplyShape* shape;
        const char* line;
        bool fits;
        // True needs a fitting line whose last token is a complete word, such as H, ON or
        // InvalidValue. A number at the end might be cut short, as 2000 could be the start of
        // 20000, and a trailing blank leaves the end open as well.
        bool whole;  // the same bytes without a line end
    } cases[] = {
        {&trigger, "OK 1 L 5000 2000", true, false},  // more digits could follow
        {&trigger, "OK 1 L 5000", false, false},
        {&trigger, "OK 1 L 5000 2000 7", false, false},
        {&trigger, "STATUS 1 L 5000 2000", true, false},
        {&trigger, "NG InvalidValue", true, true},
        {&trigger, "NG", true, false},  // "NG DefaultPassword" may be on its way
        {&trigger, "", false, false},
        {&flash, "OK 2 H", true, true},
        {&flash, "OK 2 ON", true, true},
        {&flash, "OK 2 H ", true, false},
        {&flash, "OK 1 L 5000 2000", false, false},
        {&defog, "OK 1,2,3", true, false},
        {&codec::kStatusReply, "OK", true, true},
        {&codec::kStatusReply, "OK 0", true, false},
        {&codec::kStatusReply, "OK 1 L 5000 2000", false, false},
        {&codec::kStatusReply, "NG DefaultPassword", true, true},
        {&codec::kStatusReply, "NG CommandNotFound", true, true},
        {&codec::kAnyReply, "OK 1 L 5000 2000 7 8", true, false},
        {&codec::kAnyReply, "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::ReplyFits(*c.shape, c.line), c.fits) << c.line;
        EXPECT_EQ(codec::ReplyWhole(*c.shape, c.line), c.whole) << c.line;
    }
}

// The integer form is an optional minus sign and digits, with nothing before or after. 2147483647
// is the largest 32-bit value, and one more is refused instead of wrapping round to a negative
// number.
TEST(ZBKCodecReply, NumbersParseStrictly) {
    EXPECT_EQ(codec::ParseDecimal("-42"), -42);
    EXPECT_EQ(codec::ParseDecimal("2147483647"), 2147483647);
    for (const char* bad : {"", "4x", "2147483648", "0x10", "+1", " 1", "1.5"}) {
        EXPECT_FALSE(codec::ParseDecimal(bad).has_value()) << bad;
    }
    EXPECT_DOUBLE_EQ(*codec::ParseNumber("0.45"), 0.45);
    // The C library's strtod would accept "nan" and "inf", and "1e999" is too large for a double.
    // All of these count as unreadable here, so no such value can reach a setting.
    for (const char* bad : {"", "nan", "inf", "1e999", "1.2.3"}) {
        EXPECT_FALSE(codec::ParseNumber(bad).has_value()) << bad;
    }
}

// ReplyInt1 takes the first value after the status word and ReplyInt2 the second, so "OK 0 -3"
// gives -3 to the latter. An error status is reported before the values are looked at, as "NG 5"
// shows.
TEST(ZBKCodecReply, TokenReaders) {
    int32_t v = 0;
    EXPECT_EQ(codec::ReplyInt1("OK 17\r\n", v), R::Success);
    EXPECT_EQ(v, 17);
    EXPECT_EQ(codec::ReplyInt2("OK 0 -3", v), R::Success);
    EXPECT_EQ(v, -3);
    EXPECT_EQ(codec::ReplyInt1("OK", v), R::BadReply);
    EXPECT_EQ(codec::ReplyInt2("OK 1", v), R::BadReply);
    EXPECT_EQ(codec::ReplyInt1("NG 5", v), R::Failed);
    EXPECT_EQ(codec::ReplyInt1("OK five", v), R::BadReply);
    // Still the -3 from the last good read: the four failed calls in between must not have written
    // to v.
    EXPECT_EQ(v, -3);
}

TEST(ZBKCodecReply, TriggerMode) {
    ZBKTriggerSettings t;
    ASSERT_EQ(codec::ParseTriggerMode("OK 1 L 5000 2000\r\n", t), R::Success);
    EXPECT_EQ(t.mode, 1);
    EXPECT_FALSE(t.edgeHigh);
    EXPECT_EQ(t.activeDebounceMs, 5);
    EXPECT_EQ(t.inactiveDebounceMs, 2);
    // The division by 1000 drops the remainder, so 999 reads as 0 and not as 1.
    ASSERT_EQ(codec::ParseTriggerMode("OK 2 H 0 999", t), R::Success);
    EXPECT_TRUE(t.edgeHigh);
    EXPECT_EQ(t.inactiveDebounceMs, 0);

    // These values differ from the ones in the replies below, so a partly stored reading would be
    // noticed. The parser must fill the struct completely or not at all, even where the mode was
    // readable and a later token was not.
    const ZBKTriggerSettings before{7, true, 8, 9};
    t = before;
    EXPECT_EQ(codec::ParseTriggerMode("OK 1 L 5000", t), R::BadReply);
    EXPECT_EQ(codec::ParseTriggerMode("NG 1 L 5000 2000", t), R::Failed);
    EXPECT_EQ(codec::ParseTriggerMode("OK x L 5000 2000", t), R::BadReply);
    // "h" is not "H": an edge that is neither letter is not a reading of the edge.
    EXPECT_EQ(codec::ParseTriggerMode("OK 2 h 0 0", t), R::BadReply);
    EXPECT_EQ(t.mode, 7);
    EXPECT_TRUE(t.edgeHigh);
    EXPECT_EQ(t.activeDebounceMs, 8);
}

// Most replies carry a different number in every field, so two members read in the wrong order
// would give a wrong value in the checks that follow.
TEST(ZBKCodecReply, QueriesWithIntegerFields) {
    ZBKBracketSettings b;
    ASSERT_EQ(codec::ParseBracketMode("OK 1 4", b), R::Success);
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.count, 4);
    // The count is read even when the switch is off, so turning bracketing off does not hide it.
    ASSERT_EQ(codec::ParseBracketMode("OK 0 2", b), R::Success);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.count, 2);

    ZBKBracketInfo info;
    // The first value is passed over: exposure comes from the second value, 3000, and gain from
    // the third, 12. All three must be there, or the reply is refused.
    ASSERT_EQ(codec::ParseBracketInfo("OK 1 3000 12", info), R::Success);
    EXPECT_EQ(info.exposure, 3000);
    EXPECT_EQ(info.gain, 12);
    EXPECT_EQ(codec::ParseBracketInfo("OK 1 3000", info), R::BadReply);

    ZBKFlashSettings f;
    ASSERT_EQ(codec::ParseFlash("OK 3 H", f), R::Success);
    EXPECT_EQ(f.mode, 3);
    EXPECT_TRUE(f.edgeHigh);

    ZBKAutoFlashSettings af;
    ASSERT_EQ(codec::ParseAutoFlash("OK 10 20 ON OFF", af), R::Success);
    EXPECT_EQ(af.nightExposure, 10);
    EXPECT_EQ(af.dayExposure, 20);
    EXPECT_TRUE(af.filterSwitch);
    EXPECT_FALSE(af.colourMode);

    ZBKALCArea a;
    ASSERT_EQ(codec::ParseALCArea("OK 10 20 640 480", a), R::Success);
    EXPECT_EQ(a.height, 480);

    ZBKAWBSettings w;
    ASSERT_EQ(codec::ParseAWB("OK 1 2 3 4 5 6 7\r\n", w), R::Success);
    EXPECT_EQ(w.mode, 1);
    EXPECT_EQ(w.manualGainBlue, 7);
    EXPECT_EQ(codec::ParseAWB("OK 1 2 3 4 5 6", w), R::BadReply);

    ZBKDefogSettings d;
    // This reply and the OSD format below separate their values with commas, so their parsers have
    // to split at commas as well as at blanks.
    ASSERT_EQ(codec::ParseDefog("OK 1,2,3", d), R::Success);
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.level, 3);

    ZBKZoomFocus z;
    ASSERT_EQ(codec::ParseZoomFocusPosition("OK -100 250", z), R::Success);
    EXPECT_EQ(z.zoom, -100);
    EXPECT_EQ(z.focus, 250);

    ZBKOSDFormat o;
    ASSERT_EQ(codec::ParseCustomOSDFormat("OK 4,1,255,0,128", o), R::Success);
    EXPECT_EQ(o.size, 4);
    EXPECT_EQ(o.blue, 128);

    std::string serial;
    // The letters NG inside the number are no error, and the line end must not become part of the
    // serial number.
    ASSERT_EQ(codec::ParseSerialNumber("OK ZB2NG7781\r\n", serial), R::Success);
    EXPECT_EQ(serial, "ZB2NG7781");
}

// Every query parser against the answers a camera may give: the good ones, an error, "OK" without its
// values, nothing, and values of the wrong form (a switch that is neither of its two words, a number that
// is not one). Only the good ones are readings; the rest fail instead of turning into some value.
TEST(ZBKCodecReply, EveryParserTakesOnlyAnswersOfItsForm) {
    struct Parser {
        const char* name;
        // All parsers are brought to this one signature, with their outputs discarded, so that a
        // single loop can compare their result codes.
        std::function<R(std::string_view)> parse;
        std::vector<std::string> good;
        // An error answer with every token a good one has.
        std::string ng;
        // Replies with enough tokens but a value that cannot be read. The list is empty for
        // ParseSerialNumber, for which no word is given as malformed.
        std::vector<std::string> garbage;
    };
    // A new parser needs a row here to be covered by the loop below. "OK -3 extra" is listed as
    // good because the integer readers ignore tokens after the one they want. The ALC rows contain
    // replies with and without the optional values at the end. ParseOkStatus has no output
    // argument, so it is wrapped in its own lambda instead of going through Parsing.
    const Parser parsers[] = {
        {"ReplyInt1",
         Parsing(&codec::ReplyInt1),
         {"OK 17", "OK -3 extra"},
         "NG 17",
         {"OK five", "OK 0x0", "OK 1.5", "OK 99999999999"}},
        {"ReplyInt2", Parsing(&codec::ReplyInt2), {"OK 0 -3"}, "NG 0 3", {"OK 0 x", "OK 0 0x0"}},
        {"ParseTriggerMode",
         Parsing(&codec::ParseTriggerMode),
         {"OK 1 L 5000 2000", "OK 0 H 0 0"},
         "NG 1 L 5000 2000",
         {"OK 1 X 5000 2000", "OK 1 h 0 0", "OK 1 0 0 0", "OK one L 0 0", "OK 1 L 5ms 0"}},
        {"ParseBracketMode",
         Parsing(&codec::ParseBracketMode),
         {"OK 1 4", "OK 0 0"},
         "NG 1 4",
         {"OK 2 4", "OK -1 4", "OK ON 4", "OK 1 x"}},
        {"ParseBracketInfo",
         Parsing(&codec::ParseBracketInfo),
         {"OK 1 3000 12"},
         "NG 1 3000 12",
         {"OK 1 3000 x", "OK 1 x 12"}},
        {"ParseFlash",
         Parsing(&codec::ParseFlash),
         {"OK 3 H", "OK 0 L"},
         "NG 3 H",
         {"OK 3 X", "OK 3 0x0", "OK 3 1", "OK x H"}},
        {"ParseAutoFlash",
         Parsing(&codec::ParseAutoFlash),
         {"OK 10 20 ON OFF", "OK 0 0 OFF ON"},
         "NG 10 20 ON OFF",
         {"OK 10 20 YES OFF", "OK 10 20 ON 1", "OK 10 20 on off", "OK x 20 ON OFF"}},
        {"ParseALC",
         Parsing(&codec::ParseALC),
         {"OK ON OFF 100 50 20000 1.5 9.5", "OK OFF ON 1 2 3 0.0 1.0 0 ON 0.3"},
         "NG ON OFF 100 50 20000 1.5 9.5",
         {"OK 1 OFF 100 50 20000 1.5 9.5", "OK ON X 100 50 20000 1.5 9.5", "OK ON OFF 100 50 20000 1.5 9.5 X",
          "OK ON OFF 100 50 20000 1.5 9.5 0 YES", "OK ON OFF 100 50 20000 1.5 9.5 ON x"}},
        {"ParseALCArea",
         Parsing(&codec::ParseALCArea),
         {"OK 10 20 640 480"},
         "NG 10 20 640 480",
         {"OK 10 20 x 480", "OK 10 20 640 0x0"}},
        {"ParseAWB",
         Parsing(&codec::ParseAWB),
         {"OK 1 2 3 4 5 6 7"},
         "NG 1 2 3 4 5 6 7",
         {"OK 1 2 3 4 5 6 x"}},
        {"ParseDefog",
         Parsing(&codec::ParseDefog),
         {"OK 1,2,3", "OK 0,0,0"},
         "NG 1,2,3",
         {"OK 1,x,3", "OK ON,2,3"}},
        {"ParseSerialNumber", Parsing(&codec::ParseSerialNumber), {"OK ZBK00001"}, "NG ZBK00001", {}},
        {"ParseZoomFocusPosition",
         Parsing(&codec::ParseZoomFocusPosition),
         {"OK -100 250"},
         "NG -100 250",
         {"OK 1 x", "OK 1.5 2"}},
        {"ParseCustomOSDFormat",
         Parsing(&codec::ParseCustomOSDFormat),
         {"OK 4,1,255,0,128"},
         "NG 4,1,255,0,128",
         {"OK 4,1,255,0,x"}},
        {"ParseOkStatus",
         [](std::string_view reply) { return codec::ParseOkStatus(reply); },
         {"OK 1"},
         "NG 1",
         {"DONE 1"}},
    };
    for (const auto& p : parsers) {
        // Adds the parser's name to any failure message from this pass, since replies such as "OK"
        // are the same for every parser.
        SCOPED_TRACE(p.name);
        for (const auto& reply : p.good) {
            EXPECT_EQ(p.parse(reply), R::Success) << reply;
        }
        // The error reply has all the values of a good one, so a parser that skipped the status
        // check would return Success here.
        EXPECT_EQ(p.parse(p.ng), R::Failed) << p.ng;
        EXPECT_EQ(p.parse("OK"), R::BadReply);
        // ClassifyReply calls the empty reply a success, so this refusal has to come from the
        // check for missing tokens.
        EXPECT_EQ(p.parse(""), R::BadReply);
        for (const auto& reply : p.garbage) {
            EXPECT_EQ(p.parse(reply), R::BadReply) << reply;
        }
    }
}

// The comparison is exact: case, length and surrounding blanks matter. Anything else gives no
// value rather than false, which lets a parser tell a switch that is off from one it could not
// read.
TEST(ZBKCodecReply, SwitchesAreOneOfTheirTwoWords) {
    EXPECT_EQ(codec::ParseSwitch("ON", "ON", "OFF"), true);
    EXPECT_EQ(codec::ParseSwitch("OFF", "ON", "OFF"), false);
    EXPECT_EQ(codec::ParseSwitch("1", "1", "0"), true);
    EXPECT_EQ(codec::ParseSwitch("0", "1", "0"), false);
    for (const char* other : {"", "on", "0x0", "00", "1 ", "ONN", "2"}) {
        EXPECT_FALSE(codec::ParseSwitch(other, "ON", "OFF").has_value()) << other;
        EXPECT_FALSE(codec::ParseSwitch(other, "1", "0").has_value()) << other;
    }
}

// The status word must be OK itself, so "DONE 1" is refused although it contains no error word. A
// bare "OK" is refused as well, because a second token is required.
TEST(ZBKCodecReply, OkStatusNeedsTwoTokens) {
    EXPECT_EQ(codec::ParseOkStatus("OK 1"), R::Success);
    EXPECT_EQ(codec::ParseOkStatus("NG 1"), R::Failed);
    EXPECT_EQ(codec::ParseOkStatus("DONE 1"), R::BadReply);
    EXPECT_EQ(codec::ParseOkStatus("OK"), R::BadReply);
}

// Seven values are mandatory. After them may come a number that is skipped, then a switch, then
// the factor. In "0 ON 0.3" the 0 is passed over, ON sets the switch and 0.3 becomes the factor,
// whereas in "OFF 0.5" the switch comes first and 0.5 is the factor. A number counts as the factor
// when it follows the switch.
TEST(ZBKCodecReply, ALCBothLayouts) {
    struct Case {
        const char* reply;
        bool third;
        double pFactor;
    };
    const Case cases[] = {
        {"OK ON OFF 100 50 20000 1.5 9.5", false, 0.75},               // neither: cached factor kept
        {"OK ON OFF 100 50 20000 1.5 9.5 ON", true, 0.75},             // switch, no factor
        {"OK ON OFF 100 50 20000 1.5 9.5 OFF 0.5", false, 0.5},        // switch then factor
        {"OK ON OFF 100 50 20000 1.5 9.5 0 ON 0.3", true, 0.3},        // unused number first
        {"OK ON OFF 100 50 20000 1.5 9.5 0.000000 OFF", false, 0.75},  // unused number and switch
        {"OK ON OFF 100 50 20000 1.5 9.5 7", false, 0.75},             // unused number only
    };
    for (const auto& c : cases) {
        ZBKALCSettings alc;
        // Differs from the default of 0.25 and from the factors in the replies, so a result of
        // 0.75 proves that the parser left the member alone.
        alc.pFactor = 0.75;
        ASSERT_EQ(codec::ParseALC(c.reply, alc), R::Success) << c.reply;
        EXPECT_TRUE(alc.exposureAuto);
        EXPECT_FALSE(alc.gainAuto);
        EXPECT_EQ(alc.target, 100);
        EXPECT_EQ(alc.exposureMinUs, 50);
        EXPECT_EQ(alc.exposureMaxUs, 20000);
        EXPECT_DOUBLE_EQ(alc.gainMinDb, 1.5);
        EXPECT_DOUBLE_EQ(alc.gainMaxDb, 9.5);
        EXPECT_EQ(alc.thirdSwitch, c.third) << c.reply;
        EXPECT_DOUBLE_EQ(alc.pFactor, c.pFactor) << c.reply;
    }
    ZBKALCSettings alc;
    // Six values are one too few. The next two replies have enough tokens but an unreadable
    // number, and the last of them shows that a bad optional value spoils the whole reply instead
    // of being skipped.
    EXPECT_EQ(codec::ParseALC("OK ON OFF 100 50 20000 1.5", alc), R::BadReply);
    EXPECT_EQ(codec::ParseALC("OK ON OFF 100 50 20000 x 9.5", alc), R::BadReply);
    EXPECT_EQ(codec::ParseALC("OK ON OFF 100 50 20000 1.5 9.5 ON bad", alc), R::BadReply);
    EXPECT_EQ(codec::ParseALC("NG ON OFF 100 50 20000 1.5 9.5", alc), R::Failed);
}

TEST(ZBKCodecFrame, ImageHeaderFromBytes) {
    std::array<uint8_t, 256> bytes{};
    // Ten words of 32 bits with the highest byte first, 40 bytes in all. The size has four
    // different bytes, 0x00010203, which is 1 * 65536 + 2 * 256 + 3 = 66051, so a wrong byte order
    // cannot give the right result by chance.
    const uint8_t words[40] = {
        0x00, 0x00, 0x00, 0x01,  // type 1
        0x00, 0x01, 0x02, 0x03,  // size 66051
        0x80, 0x00, 0x00, 0x05,  // frame number with the top bit set
        0x00, 0x00, 0x00, 0x07,  // word 3
        0xFF, 0xFF, 0xFF, 0x85,  // word 4: -123 -> -1.23
        0x00, 0x00, 0x00, 0x09,  // word 5
        0x00, 0x00, 0x07, 0x80,  // width 1920
        0x00, 0x00, 0x04, 0x38,  // height 1080
        0x00, 0x00, 0x00, 0x0B,  // word 8
        0x00, 0x00, 0x00, 0x01,  // software trigger
    };
    std::memcpy(bytes.data(), words, sizeof(words));
    std::fill(bytes.begin() + 40, bytes.end(), 0xEE);  // reserved bytes are not read
    const auto h = codec::ParseImageHeader(bytes);
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.size, 66051);
    // With the top bit set the number reads as negative in a signed 32-bit field, so code that
    // compares frame numbers must allow for that.
    EXPECT_EQ(h.frameNumber, static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(h.word3, 7);
    // 0xFFFFFF85 is -123 as a signed word and is divided by 100. Read as unsigned it would become
    // a huge positive number.
    EXPECT_DOUBLE_EQ(h.word4, -1.23);
    EXPECT_EQ(h.word5, 9);
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1080);
    EXPECT_EQ(h.word8, 11);
    EXPECT_EQ(h.triggerSource, 1);
}

TEST(ZBKCodecFrame, FrameHeadersAreToldFromOtherDatagrams) {
    // Builds a 256-byte header with the type in bytes 0 to 3 and the size in bytes 4 to 7. The
    // shifts run through 24, 16, 8 and 0, which puts the highest byte first.
    const auto header = [](uint32_t type, uint32_t size) {
        std::vector<uint8_t> bytes(256, 0);
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(type >> (24 - 8 * i));
            bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
        }
        return bytes;
    };
    // The permitted size depends on the type. Type 1 takes 2 to 524288 bytes, while types 2 and
    // 100 take 0 to 4194304; the checks sit on both sides of these limits.
    EXPECT_TRUE(codec::IsFrameHeader(header(1, 2)));
    EXPECT_TRUE(codec::IsFrameHeader(header(1, 524288)));
    EXPECT_TRUE(codec::IsFrameHeader(header(2, 0)));
    EXPECT_TRUE(codec::IsFrameHeader(header(2, 4194304)));
    EXPECT_TRUE(codec::IsFrameHeader(header(100, 0)));
    EXPECT_TRUE(codec::IsFrameHeader(header(100, 4194304)));
    EXPECT_FALSE(codec::IsFrameHeader(header(1, 1)));
    EXPECT_FALSE(codec::IsFrameHeader(header(1, 524289)));
    EXPECT_FALSE(codec::IsFrameHeader(header(2, 4194305)));
    // A "no frame" with a size no fetch would take is no header either: a fetch fails it for its size.
    EXPECT_FALSE(codec::IsFrameHeader(header(100, 4194305)));
    EXPECT_FALSE(codec::IsFrameHeader(header(100, 0xFFFFFFFF)));
    EXPECT_FALSE(codec::IsFrameHeader(header(7, 100)));
    EXPECT_FALSE(codec::IsFrameHeader(header(0xFFD8FFE0, 100)));  // the start of JPEG data
    // The contents are valid, so it is the length alone that decides: 257 bytes and 255 bytes are
    // both refused, and a header has exactly 256.
    auto longer = header(1, 100);
    longer.push_back(0);
    EXPECT_FALSE(codec::IsFrameHeader(longer));
    EXPECT_FALSE(codec::IsFrameHeader(std::span<const uint8_t>(longer).first(255)));
}

TEST(ZBKCodecFrame, ChannelTextsAndLimits) {
    const auto ping = codec::PingRequest();
    ASSERT_EQ(ping.size(), 5u);
    // The terminating zero is part of the request, hence five bytes. memcmp is used because a
    // string comparison would stop before that byte.
    EXPECT_EQ(std::memcmp(ping.data(), "PING\0", 5), 0);
    EXPECT_EQ(codec::ConnectText(1335), "CONNECT 1335");
    EXPECT_EQ(codec::DisconnectText(), "DISCONNECT");

    // A JPEG ends with the marker FF D9. The bad sample differs in its last byte alone.
    const uint8_t good[] = {0xFF, 0xD8, 0x00, 0xFF, 0xD9};
    const uint8_t bad[] = {0xFF, 0xD8, 0x00, 0xFF, 0xD8};
    EXPECT_TRUE(codec::EndsWithJPEGEOI(good));
    EXPECT_FALSE(codec::EndsWithJPEGEOI(bad));
    // The lone D9 is a correct last byte, but the marker needs two, and the check must not read in
    // front of the span.
    EXPECT_FALSE(codec::EndsWithJPEGEOI(std::span<const uint8_t>(good + 4, 1)));

    // The same range as for type 1 headers, 2 to 524288. The argument is signed, so a size with
    // its top bit set arrives as a negative number and must be refused, not taken for a large one.
    EXPECT_FALSE(codec::JPEGSizeAcceptable(1));
    EXPECT_TRUE(codec::JPEGSizeAcceptable(2));
    EXPECT_TRUE(codec::JPEGSizeAcceptable(524288));
    EXPECT_FALSE(codec::JPEGSizeAcceptable(524289));
    EXPECT_FALSE(codec::JPEGSizeAcceptable(-1));
}
