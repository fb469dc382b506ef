/*
 * Runs the command client against a simulated camera over a real connection and checks both ends:
 * the lines the camera received, and the results, output structs and cached settings on the
 * client's side. The camera is told beforehand what to answer, and how: split, late, without a
 * line end or cut off by a close. Much of this is about matching replies to commands, since the
 * replies carry no number and a single leftover line would shift every later answer. The fixture
 * gives each test a new camera and a connected client, and the tests at the end build their own to
 * cover connecting itself.
 */
#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKCommandClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sim/zbk/ZBKSimCamera.h"

using namespace zembrak::GenTL;
using zembrak::sim::ZBKSimCamera;
using R = ZBKCommandResult;
using namespace std::chrono_literals;

namespace {

class ZBKCommandClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
    // connection for granted.
    void SetUp() override { ASSERT_EQ(client.Connect(camera.Address()), R::Success); }

    // Gives an empty string when no line has arrived, so a comparison fails normally instead of
    // calling back() on an empty list.
    std::string LastLine() const {
        const auto lines = camera.ReceivedLines();
        return lines.empty() ? std::string() : lines.back();
    }

    // The camera is declared first because members are destroyed in reverse order: the client goes
    // while its camera is still there.
    ZBKSimCamera camera;
    ZBKCommandClient client;
};

// Each case ties together a call, the exact line the camera must receive and the settings the
// client must remember afterwards. No replies are set up, so this relies on the simulator
// accepting set commands by default.
TEST_F(ZBKCommandClientTest, SetCommandsSendTheirExactTextAndCacheOnSuccess) {
    struct Case {
        std::function<R(ZBKCommandClient&)> call;
        const char* line;
        // Looks at a value as well as at the valid flag. One client serves all cases, so in the
        // second defog and network cases the flag is already set by the first, and the value alone
        // shows that the cache was updated.
        std::function<bool(const ZBKCommandClient&)> cached;
    };
    const Case cases[] = {
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKTriggerSettings{1, true, 5, 2});
         },
         "SetTriggerMode 1 H 5000 2000",
         [](const ZBKCommandClient& c) {
             // The cache holds the value as the caller gave it, 5 milliseconds, and not the 5000
             // that was sent.
             return c.CachedGroup<ZBKTriggerSettings>().valid &&
                    c.CachedGroup<ZBKTriggerSettings>().value.activeDebounceMs == 5;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKBracketSettings{true, 3});
         },
         "SetBracketMode ON 3",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKBracketSettings>().valid &&
                    c.CachedGroup<ZBKBracketSettings>().value.count == 3;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKFlashSettings{2, false});
         },
         "SetFlash 2 L",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKFlashSettings>().valid &&
                    c.CachedGroup<ZBKFlashSettings>().value.mode == 2;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKAutoFlashSettings{10, 20, false, true});
         },
         "SetAutoFlash 10 20 OFF ON",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKAutoFlashSettings>().valid &&
                    c.CachedGroup<ZBKAutoFlashSettings>().value.colourMode;
         }},
        {[](ZBKCommandClient& c) {
             // Nine members become ten values: the 0.000000 in front of the last switch is put in
             // by the codec.
             return c.Set(ZBKALCSettings{true, false, true, 90, 30, 1000, 2.0, 8.0, 0.5});
         },
         "SetALC ON OFF 90 30 1000 2.000000 8.000000 0.000000 ON 0.500000",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKALCSettings>().valid &&
                    c.CachedGroup<ZBKALCSettings>().value.target == 90;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKALCArea{8, 16, 640, 480});
         },
         "SetALCArea 8 16 640 480",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKALCArea>().valid && c.CachedGroup<ZBKALCArea>().value.width == 640;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKAWBSettings{1, 2, 3, 4, 5, 6, 7});
         },
         "SetAWB 1 2 3 4 5 6 7",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKAWBSettings>().valid &&
                    c.CachedGroup<ZBKAWBSettings>().value.manualGainBlue == 7;
         }},
        {[](ZBKCommandClient& c) {
             // Switched off, the command leaves out mode 4 and level 5 and is sent as a bare 0.
             return c.Set(ZBKDefogSettings{false, 4, 5});
         },
         "SetDefog 0",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKDefogSettings>().valid &&
                    !c.CachedGroup<ZBKDefogSettings>().value.enabled;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKDefogSettings{true, 4, 5});
         },
         "SetDefog 1 4 5",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKDefogSettings>().valid &&
                    c.CachedGroup<ZBKDefogSettings>().value.level == 5;
         }},
        {[](ZBKCommandClient& c) {
             return c.SetNetworkConfig({true, "", "", ""});
         },
         "SetNetworkConfig ON",
         [](const ZBKCommandClient& c) { return c.Network().valid && c.Network().value.dhcp; }},
        {[](ZBKCommandClient& c) {
             // Two further network fields are sent with the address, and the cached gateway, being
             // the last one, shows that the whole configuration was kept.
             return c.SetNetworkConfig({false, "10.0.0.5", "255.0.0.0", "10.0.0.1"});
         },
         "SetNetworkConfig OFF 10.0.0.5 255.0.0.0 10.0.0.1",
         [](const ZBKCommandClient& c) {
             return c.Network().valid && c.Network().value.gateway == "10.0.0.1";
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKZoomFocus{-300, 1200});
         },
         "SetZoomFocusPosition -300 1200",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKZoomFocus>().valid && c.CachedGroup<ZBKZoomFocus>().value.focus == 1200;
         }},
        {[](ZBKCommandClient& c) {
             return c.Set(ZBKOSDFormat{3, 1, 255, 0, 10});
         },
         "SetCustomOSDFormat 3 1 255 0 10",
         [](const ZBKCommandClient& c) {
             return c.CachedGroup<ZBKOSDFormat>().valid && c.CachedGroup<ZBKOSDFormat>().value.size == 3;
         }},
        {[](ZBKCommandClient& c) {
             return c.SetCustomOSDText({5, 6, "Line 3 gate"});
         },
         "SetCustomOSDText 5 6 Line`3`gate",
         [](const ZBKCommandClient& c) {
             // The line carries backquotes in place of the blanks, but the cache has to keep the
             // text as the caller wrote it.
             return c.OSDText().valid && c.OSDText().value.text == "Line 3 gate";
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(client), R::Success) << c.line;
        EXPECT_EQ(LastLine(), c.line);
        EXPECT_TRUE(c.cached(client)) << c.line;
    }
}

// The client is new and has nothing cached, so an invalid group afterwards means that the refused
// setting was not stored.
TEST_F(ZBKCommandClientTest, FailedSetLeavesTheCacheInvalid) {
    camera.SetWordReply("SetTriggerMode", "NG InvalidValue");
    EXPECT_EQ(client.Set(ZBKTriggerSettings{1, true, 5, 2}), R::InvalidValue);
    EXPECT_FALSE(client.CachedGroup<ZBKTriggerSettings>().valid);
    // "DONE 0" contains no error word, yet it does not confirm the command either: the status word
    // has to be OK before the position is cached.
    camera.SetWordReply("SetZoomFocusPosition", "DONE 0");
    EXPECT_EQ(client.Set(ZBKZoomFocus{1, 2}), R::BadReply);
    EXPECT_FALSE(client.CachedGroup<ZBKZoomFocus>().valid);
}

TEST_F(ZBKCommandClientTest, QueriesParseTheirRepliesAndFillTheCache) {
    camera.SetWordReply("GetTriggerMode", "OK 1 L 5000 2000");
    camera.SetWordReply("GetALC", "OK ON OFF 100 50 20000 1.5 9.5 0 ON 0.3");
    camera.SetWordReply("GetAWB", "OK 1 30 31 32 2 8 21");
    camera.SetWordReply("GetDefog", "OK 1,2,3");
    camera.SetWordReply("GetCustomOSDFormat", "OK 4,1,255,0,128");
    camera.SetWordReply("GetSerialNumber", "OK ZBNG0042");
    // This reply is set for the complete line including its argument, while SetWordReply goes by
    // the command word and ignores what follows it.
    camera.SetReply("GetBracketInfo 3", "OK 3 4000 9");

    ZBKTriggerSettings trigger;
    ASSERT_EQ(client.Get(trigger), R::Success);
    EXPECT_EQ(LastLine(), "GetTriggerMode");
    EXPECT_EQ(trigger.mode, 1);
    EXPECT_FALSE(trigger.edgeHigh);
    EXPECT_EQ(trigger.activeDebounceMs, 5);
    EXPECT_EQ(trigger.inactiveDebounceMs, 2);
    // A successful query fills the cache just as a successful set command does.
    EXPECT_TRUE(client.CachedGroup<ZBKTriggerSettings>().valid);

    ZBKALCSettings alc;
    ASSERT_EQ(client.Get(alc), R::Success);
    EXPECT_EQ(LastLine(), "GetALC");
    EXPECT_TRUE(alc.thirdSwitch);
    EXPECT_DOUBLE_EQ(alc.pFactor, 0.3);

    ZBKAWBSettings awb;
    ASSERT_EQ(client.Get(awb), R::Success);
    // The fourth value of the reply. All seven differ, so a shifted field would be seen.
    EXPECT_EQ(awb.autoGainBlue, 32);

    ZBKDefogSettings defog;
    ASSERT_EQ(client.Get(defog), R::Success);
    EXPECT_EQ(defog.level, 3);

    ZBKOSDFormat osd;
    ASSERT_EQ(client.Get(osd), R::Success);
    EXPECT_EQ(osd.blue, 128);

    // A serial number that contains "NG" is still a successful reply.
    std::string serial;
    ASSERT_EQ(client.GetSerialNumber(serial), R::Success);
    EXPECT_EQ(serial, "ZBNG0042");
    // The client keeps its own copy of the serial number, which can be read later without another
    // command.
    EXPECT_EQ(client.SerialNumber(), "ZBNG0042");

    // Starts with values that are not in the reply. The 3 in the reply repeats the index and is
    // skipped, so exposure must be 4000 and gain 9.
    ZBKBracketInfo info{1, 1};
    ASSERT_EQ(client.GetBracketInfo(3, info), R::Success);
    EXPECT_EQ(LastLine(), "GetBracketInfo 3");
    EXPECT_EQ(info.exposure, 4000);
    EXPECT_EQ(info.gain, 9);
}

// The first reply brings a factor of 0.6 and the second has none. ParseALC leaves a missing factor
// as it finds it, so the client has to see to it that the cached value ends up in the result.
TEST_F(ZBKCommandClientTest, ALCKeepsTheCachedPFactorWhenTheReplyHasNone) {
    camera.SetWordReply("GetALC", "OK ON ON 100 50 20000 1.5 9.5 0 ON 0.6");
    ZBKALCSettings alc;
    ASSERT_EQ(client.Get(alc), R::Success);
    camera.SetWordReply("GetALC", "OK ON ON 100 50 20000 1.5 9.5");
    ZBKALCSettings again;
    // A decoy: were the caller's own struct the source of the missing factor, the result would be
    // 0.1 instead of 0.6.
    again.pFactor = 0.1;
    ASSERT_EQ(client.Get(again), R::Success);
    EXPECT_DOUBLE_EQ(again.pFactor, 0.6);
    // Just the factor is carried over. The switch was on in the first reply and reads as off when
    // the second one leaves it out.
    EXPECT_FALSE(again.thirdSwitch);
}

TEST_F(ZBKCommandClientTest, ShortOrNgQueryRepliesLeaveOutputsAndCacheAlone) {
    struct Case {
        const char* reply;
        R expected;
    };
    // The successful reply has to stay last. It makes the cached group valid, and the check after
    // a failed query expects a cache that has not been filled yet.
    const Case cases[] = {
        {"OK 1 L 5000", R::BadReply},         {"NG 1 L 5000 2000", R::Failed},
        {"OK one L 5000 2000", R::BadReply},  {"NG CommandNotFound", R::CommandNotFound},
        {"STATUS 1 L 5000 2000", R::Success},  // the status word is only tested for NG
    };
    for (const auto& c : cases) {
        camera.SetWordReply("GetTriggerMode", c.reply);
        // The nines appear in none of the replies, so a mode of 9 afterwards shows that the failed
        // query did not touch the output.
        ZBKTriggerSettings t{9, true, 9, 9};
        EXPECT_EQ(client.Get(t), c.expected) << c.reply;
        if (c.expected != R::Success) {
            EXPECT_EQ(t.mode, 9) << c.reply;
            EXPECT_FALSE(client.CachedGroup<ZBKTriggerSettings>().valid) << c.reply;
        }
    }
}

// The same classification as in the codec tests, here through a plain SendCommand.
TEST_F(ZBKCommandClientTest, ReplyClasses) {
    struct Case {
        const char* reply;
        R expected;
    };
    const Case cases[] = {
        {"OK", R::Success},
        {"NG", R::Failed},
        {"NG DefaultPassword", R::DefaultPassword},
        {"NG CommandNotFound", R::CommandNotFound},
        {"Sorry CommandNotFound", R::CommandNotFound},
        {"NG BadFormat", R::BadFormat},
        {"NG InvalidMode", R::InvalidMode},
        {"NG InvalidValue", R::InvalidValue},
        {"OK UPTIME:1:2:3:4", R::Success},
        {"OK SERIAL-NG-77", R::Success},
    };
    for (const auto& c : cases) {
        camera.SetReply("Probe", c.reply);
        std::string reply;
        EXPECT_EQ(client.SendCommand("Probe", reply), c.expected) << c.reply;
        // The text is handed out for errors too, without its line end, so a caller can look at the
        // camera's own words. LastReply keeps a copy of it.
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(client.LastReply(), c.reply);
    }
}

// In this state the camera gives the same error to whatever it is sent. The client must pass it on
// unchanged, both from a plain command and from a query that expects values.
TEST_F(ZBKCommandClientTest, DefaultPasswordAnswersEveryCommand) {
    camera.SetDefaultPassword(true);
    EXPECT_EQ(client.SendCommand("DummyCommand"), R::DefaultPassword);
    std::string serial;
    EXPECT_EQ(client.GetSerialNumber(serial), R::DefaultPassword);
    EXPECT_TRUE(serial.empty());
}

// A reply may arrive in several reads, and the client has to collect them until the line is
// complete. Taking the first piece as the answer would leave the rest to be read as the reply to
// the next command.
TEST_F(ZBKCommandClientTest, SplitRepliesStayWithTheirCommands) {
    camera.SetSplitReplies(true);
    camera.SetWordReply("GetSerialNumber", "OK SN12345678");
    camera.SetWordReply("GetTriggerMode", "OK 2 H 3000 4000");
    // Alternating two commands with replies of different shape lets a leftover piece show up at
    // the very next call.
    for (int i = 0; i < 3; ++i) {
        std::string serial;
        ASSERT_EQ(client.GetSerialNumber(serial), R::Success);
        EXPECT_EQ(serial, "SN12345678");
        ZBKTriggerSettings t;
        ASSERT_EQ(client.Get(t), R::Success);
        EXPECT_EQ(t.mode, 2);
        EXPECT_EQ(t.activeDebounceMs, 3);
    }
}

TEST_F(ZBKCommandClientTest, ExtraLinesOfAReplyAreNotTakenForTheNextReply) {
    camera.SetReply("First", "OK 1");
    // Takes the place of the reply set for First and delivers two lines at once.
    camera.SetNextRawReply("OK 1\r\nOK 99\r\n");
    camera.SetReply("Second", "OK 2");
    int32_t value = 0;
    std::string reply;
    ASSERT_EQ(client.SendCommand("First", reply), R::Success);
    EXPECT_EQ(reply, "OK 1");
    // "OK 99" would be a plausible answer to this command, so its form cannot give it away. It has
    // to be discarded because it was there before Second was sent.
    ASSERT_EQ(client.SendCommand("Second", reply), R::Success);
    EXPECT_EQ(reply, "OK 2");
    EXPECT_EQ(zembrak::GenTL::ZBKCodec::ReplyInt1(reply, value), R::Success);
    EXPECT_EQ(value, 2);
    // The surplus line must be counted, so that a camera which sends too much can be noticed.
    EXPECT_EQ(client.DroppedReplies(), 1u);
}

// These lines come in after the command was sent, so clearing old input beforehand does not help.
// What tells them apart is the token count: "OK 9 L 9000 9000" has five tokens, while an answer to
// GetFlash has three, and the client must drop it and read on.
TEST_F(ZBKCommandClientTest, LateExtraLinesAreDroppedAndCountedNeverTakenForTheNextAnswer) {
    camera.SetWordReply("GetTriggerMode", "OK 1 L 5000 2000");
    camera.SetWordReply("GetFlash", "OK 2 H");
    camera.SetWordReply("GetSerialNumber", "OK SN000777");
    // Each late line arrives after the command went out and just before its real answer.
    const struct {
        // Chosen so that its token count does not suit the command of the same case. A stale line
        // of the right shape could not be recognised this way.
        const char* late;
        std::function<bool(ZBKCommandClient&)> answered;
    } cases[] = {
        {"OK 9 L 9000 9000",
         [](ZBKCommandClient& c) {
             ZBKFlashSettings f;
             return c.Get(f) == R::Success && f.mode == 2 && f.edgeHigh;
         }},
        {"OK",
         [](ZBKCommandClient& c) {
             ZBKTriggerSettings t;
             return c.Get(t) == R::Success && t.mode == 1 && t.inactiveDebounceMs == 2;
         }},
        {"OK 3 H",
         [](ZBKCommandClient& c) {
             std::string serial;
             return c.GetSerialNumber(serial) == R::Success && serial == "SN000777";
         }},
        {"OK 1 L 5000 2000",
         [](ZBKCommandClient& c) {
             return c.Set(ZBKFlashSettings{2, true}) == R::Success &&
                    c.CachedGroup<ZBKFlashSettings>().value.mode == 2;
         }},
    };
    // The client's counter runs on over the whole connection, so the expected number grows by one
    // with every case.
    uint64_t dropped = 0;
    for (const auto& c : cases) {
        camera.SendLateLineBeforeNextReply(c.late);
        EXPECT_TRUE(c.answered(client)) << c.late;
        EXPECT_EQ(client.DroppedReplies(), ++dropped) << c.late;
    }
    // Nothing is left over to shift later answers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(cases[0].answered(client));
        EXPECT_TRUE(cases[1].answered(client));
    }
    // Six further commands without late lines must leave the counter where it was.
    EXPECT_EQ(client.DroppedReplies(), dropped);
}

// Without a line end the client must decide by itself when a reply is complete. A reply ending in
// a word of the expected form can be taken at once; one ending in digits is taken when nothing
// more arrives, since 2000 might still become 20000.
TEST_F(ZBKCommandClientTest, RepliesWithoutALineEndStillAnswerEachCommand) {
    camera.SetReplyLineEnd("");
    camera.SetWordReply("GetTriggerMode", "OK 1 L 5000 2000");
    camera.SetWordReply("GetFlash", "OK 2 H");
    camera.SetWordReply("GetALC", "NG InvalidValue");
    camera.SetReply("Probe", "OK 17");
    const struct {
        const char* what;
        std::function<bool(ZBKCommandClient&)> answered;
    } cases[] = {
        // Complete by its grammar: its last token is a word.
        {"GetFlash",
         [](ZBKCommandClient& c) {
             ZBKFlashSettings f;
             return c.Get(f) == R::Success && f.mode == 2;
         }},
        // Digits could go on: complete once the camera is quiet.
        {"GetTriggerMode",
         [](ZBKCommandClient& c) {
             ZBKTriggerSettings t;
             return c.Get(t) == R::Success && t.activeDebounceMs == 5 && t.inactiveDebounceMs == 2;
         }},
        {"SetTriggerMode",
         [](ZBKCommandClient& c) {
             return c.Set(ZBKTriggerSettings{1, true, 5, 2}) == R::Success;
         }},
        {"GetALC",
         [](ZBKCommandClient& c) {
             ZBKALCSettings a;
             return c.Get(a) == R::InvalidValue;
         }},
        {"Probe",
         [](ZBKCommandClient& c) {
             std::string reply;
             return c.SendCommand("Probe", reply) == R::Success && reply == "OK 17";
         }},
    };
    // The second round puts the first command after the last, so that a reply still incomplete at
    // the end of the first round would disturb it.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_TRUE(c.answered(client)) << c.what;
        }
    }
    // Line ends are switched back on over the same connection, so the client must not have settled
    // on one way of reading.
    camera.SetReplyLineEnd("\r\n");
    EXPECT_TRUE(cases[1].answered(client));
    // A reply taken too early would leave a remainder behind, and that would show up here as a
    // dropped line.
    EXPECT_EQ(client.DroppedReplies(), 0u);
}

// A delay of 300 ms is within the client's time limit, so waiting this long must not be treated as
// a failure.
TEST_F(ZBKCommandClientTest, SlowReplyWithinTheTimeOutArrives) {
    camera.SetReplyDelay(300ms);
    camera.SetReply("Slow", "OK 5");
    std::string reply;
    EXPECT_EQ(client.SendCommand("Slow", reply), R::Success);
    EXPECT_EQ(reply, "OK 5");
}

// The delay of 3500 ms exceeds the limit. The command fails, but the connection stays usable, and
// the late "OK 5" must not be given to the next command.
TEST_F(ZBKCommandClientTest, ReplyLaterThanTheTimeOutFailsAndIsDroppedLater) {
    camera.SetReplyDelay(3500ms);
    camera.SetReply("Slow", "OK 5");
    EXPECT_EQ(client.SendCommand("Slow"), R::SocketError);
    // Waits until the camera has sent the late reply. If Next went out earlier, "OK 5" could
    // arrive after it and would look like a fitting answer.
    ASSERT_TRUE(camera.WaitForReplies(1, 10s));
    camera.SetReplyDelay(0ms);
    camera.SetReply("Next", "OK 6");
    std::string reply;
    EXPECT_EQ(client.SendCommand("Next", reply), R::Success);
    EXPECT_EQ(reply, "OK 6");
}

// The bytes that did arrive may look like a shorter valid reply, such as "OK 12" for "OK 123456",
// so a close before the end has to count as a failure.
TEST_F(ZBKCommandClientTest, CloseInTheMiddleOfAReplyIsAFailure) {
    camera.SetReply("Half", "OK 123456");
    camera.CloseDuringNextReply();
    EXPECT_EQ(client.SendCommand("Half"), R::SocketError);
    // The client gives up the connection by itself. Later commands then report NotConnected at
    // once, until the caller connects again.
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.SendCommand("Again"), R::NotConnected);
    // A new connection works again.
    ASSERT_EQ(client.Connect(camera.Address()), R::Success);
    camera.SetReply("Again", "OK 1");
    EXPECT_EQ(client.SendCommand("Again"), R::Success);
}

// Invalid text has to be stopped on the client's side. Once a line break was sent, the camera
// would see two commands, whatever the client reported afterwards.
TEST_F(ZBKCommandClientTest, InjectionIsRefusedAndNothingIsSent) {
    EXPECT_EQ(client.SetCustomOSDText({0, 0, "hello\r\nResetCamera"}), R::InvalidValue);
    EXPECT_EQ(client.SetNetworkConfig({false, "10.0.0.5\r\nResetCamera", "255.0.0.0", "10.0.0.1"}),
              R::InvalidValue);
    EXPECT_EQ(client.SetNetworkConfig({false, "10.0.0.5 RestoreDefaultSetting", "255.0.0.0", "10.0.0.1"}),
              R::InvalidValue);
    EXPECT_EQ(client.SetNetworkConfig({false, "10.0.0.5", "", "10.0.0.1"}), R::InvalidValue);
    EXPECT_EQ(client.SendCommand("GetALC\nResetCamera"), R::InvalidValue);
    // One character more than the 125 that fit in a command line.
    EXPECT_EQ(client.SendCommand(std::string(126, 'x')), R::InvalidValue);
    EXPECT_FALSE(client.OSDText().valid);

    // Only this probe reaches the camera.
    camera.SetReply("Probe", "OK");
    ASSERT_EQ(client.SendCommand("Probe"), R::Success);
    // The answered probe proves that the camera has read everything sent before it. An empty list
    // without the probe could just mean that the lines had not arrived yet.
    EXPECT_EQ(camera.ReceivedLines(), std::vector<std::string>{"Probe"});
}

// Two threads share one client. The client has to keep sending a command and reading its reply
// together as one step; otherwise the serial number could end up with the caller asking for the
// zoom position.
TEST_F(ZBKCommandClientTest, ConcurrentCallersEachGetTheirOwnReply) {
    camera.SetWordReply("GetSerialNumber", "OK SERIAL77");
    camera.SetWordReply("GetZoomFocusPosition", "OK 11 22");
    // Atomic because both threads add to it. It is compared after the joins, when neither can
    // change it any more.
    std::atomic<int> mismatches{0};
    auto serials = [&] {
        for (int i = 0; i < 100; ++i) {
            std::string s;
            if (client.GetSerialNumber(s) != R::Success || s != "SERIAL77") {
                ++mismatches;
            }
        }
    };
    auto zooms = [&] {
        for (int i = 0; i < 100; ++i) {
            ZBKZoomFocus z;
            if (client.Get(z) != R::Success || z.zoom != 11 || z.focus != 22) {
                ++mismatches;
            }
        }
    };
    std::thread a(serials);
    std::thread b(zooms);
    // Both joins come before the check, and a std::thread that is still joinable when destroyed
    // would end the program.
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Does without the fixture, whose SetUp would connect. A failed query leaves the serial number
// unset, and a set command reports the missing connection like any other command.
TEST(ZBKCommandClientConnection, UnconnectedClientSendsNothing) {
    ZBKCommandClient client;
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.SendCommand("GetALC"), R::NotConnected);
    std::string serial;
    EXPECT_EQ(client.GetSerialNumber(serial), R::NotConnected);
    EXPECT_EQ(client.Set(ZBKTriggerSettings{}), R::NotConnected);
}

TEST(ZBKCommandClientConnection, ConnectFailures) {
    ZBKCommandClient client;
    EXPECT_EQ(client.Connect("not-an-address"), R::SocketError);
    // The trailing blank is not trimmed: the address must be exact, or Connect fails.
    EXPECT_EQ(client.Connect("127.0.0.1 "), R::SocketError);
    // A loopback address where no camera listens refuses the connection.
    std::string address;
    {
        // Lives just for this block, so the address was in use a moment ago but has no listener
        // when Connect is called. This avoids guessing an address that happens to be free.
        ZBKSimCamera gone;
        address = gone.Address();
    }
    EXPECT_EQ(client.Connect(address), R::SocketError);
    EXPECT_FALSE(client.IsConnected());
}

// Connecting again without closing first must lead to the new camera. Both cameras stay alive
// throughout, so a client that held on to the old connection could still send to it and would be
// found out.
TEST(ZBKCommandClientConnection, ReconnectReplacesTheConnection) {
    ZBKSimCamera first;
    ZBKSimCamera second;
    // The second camera alone is given this answer, so the text tells which of the two replied.
    second.SetReply("Which", "OK second");
    ZBKCommandClient client;
    ASSERT_EQ(client.Connect(first.Address()), R::Success);
    ASSERT_EQ(client.Connect(second.Address()), R::Success);
    std::string reply;
    EXPECT_EQ(client.SendCommand("Which", reply), R::Success);
    EXPECT_EQ(reply, "OK second");
    // The first camera must have received no line at all, neither the command nor anything sent
    // while changing over.
    EXPECT_TRUE(first.ReceivedLines().empty());
}

}  // namespace
