// The helper that runs simulated peers: a peer that never gets ready, or that goes away after it did,
// fails the test that uses it with a message saying what happened, and never ends the test process by
// SIGPIPE (whose disposition the helper leaves as it found it).
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/https/PeerProcess.h"

namespace {

using zembrak::testing::PeerProcess;

// SIGPIPE still has its default action and none waits for this thread: whatever the helper did, a test
// process that writes to a dead pipe by mistake still hears of it.
void ExpectSigpipeUntouched() {
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

std::string StartFailure(const std::vector<std::string>& argv) {
    try {
        PeerProcess peer(argv);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "started";
}

TEST(PeerProcess, APeerThatNeverGetsReadyFailsWithWhatItSaidAndHowItEnded) {
    struct Case {
        const char* script;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // It closes its input first, so the helper's "quit" meets a pipe nobody reads.
        {"exec 0<&-; echo oops; sleep 0.2; exit 3",
         {"did not get ready", "it said 'oops'", "it exited with status 3"}},
        {"exit 4", {"did not get ready", "the simulated peer ended", "it exited with status 4"}},
        {"kill -KILL $$", {"did not get ready", "killed by signal"}},
    };
    for (const Case& c : cases) {
        const std::string message = StartFailure({"/bin/sh", "-c", c.script});
        for (const std::string& part : c.expected) {
            EXPECT_NE(message.find(part), std::string::npos) << c.script << ": " << message;
        }
    }
    ExpectSigpipeUntouched();
}

TEST(PeerProcess, APeerThatWentAwayFailsEachCommandAndStopsQuietly) {
    // Ready, then its input and output closed (in that order) while it lives on for a moment.
    PeerProcess peer({"/bin/sh", "-c", "echo READY 7; exec 0<&-; exec 1>&-; sleep 0.2"});
    EXPECT_EQ(peer.Port(), 7);
    // The first command may still reach the pipe before the peer closes it; by the second, the peer's
    // input is closed for sure (its output was closed after it).
    EXPECT_THROW(peer.Command("log"), std::runtime_error);
    try {
        peer.Command("log");
        ADD_FAILURE() << "a command to a peer that is gone succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("it is gone"), std::string::npos) << e.what();
    }
    EXPECT_EQ(peer.Stop(), 0);
    EXPECT_FALSE(peer.Running());
    ExpectSigpipeUntouched();
}

}  // namespace
