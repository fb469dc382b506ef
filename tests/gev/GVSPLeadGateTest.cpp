// Whether consumers lead, from the run delays their threads report: each case runs on a thread of its
// own, since a thread's last report is kept per thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gev/GVSPLeadGate.h"

namespace {

using zembrak::GenTL::GVSPLeadGate;

constexpr uint64_t kQuiet = GVSPLeadGate::kBusyNs / 10;
constexpr uint64_t kBusy = GVSPLeadGate::kBusyNs + 1;
constexpr uint32_t kFirst = GVSPLeadGate::kFirstPause;

// One report: how much longer the thread waited for a processor since its last one (nullopt: the kernel
// does not say), and how many times in a row it is made.
struct Asks {
    std::optional<uint64_t> waited;
    uint32_t times = 1;
};

// The answers to the asks, in order, from one thread.
std::vector<bool> Answers(GVSPLeadGate& gate, const std::vector<Asks>& asks) {
    std::vector<bool> answers;
    std::thread([&] {
        uint64_t runDelay = 1'000'000'000;
        for (const Asks& a : asks) {
            for (uint32_t i = 0; i < a.times; ++i) {
                std::optional<uint64_t> reported;
                if (a.waited) {
                    runDelay += *a.waited;
                    reported = runDelay;
                }
                answers.push_back(gate.Allow(reported));
            }
        }
    }).join();
    return answers;
}

// Runs of equal answers, as (answer, length), for readable expectations.
std::vector<std::pair<bool, uint32_t>> Runs(const std::vector<bool>& answers) {
    std::vector<std::pair<bool, uint32_t>> runs;
    for (const bool a : answers) {
        if (runs.empty() || runs.back().first != a) {
            runs.emplace_back(a, 0);
        }
        ++runs.back().second;
    }
    return runs;
}

struct GateCase {
    std::string name;
    std::vector<Asks> asks;
    std::vector<std::pair<bool, uint32_t>> runs;
};

class GVSPLeadGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GVSPLeadGateTest, AnswersFollowTheWaitsForAProcessor) {
    GVSPLeadGate gate;
    EXPECT_EQ(Runs(Answers(gate, GetParam().asks)), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GVSPLeadGateTest,
    ::testing::Values(
        // Nobody leads until the first waits show a machine that does not keep consumers waiting.
        GateCase{"QuietFromTheStart", {{kQuiet, kFirst + 10}}, {{false, kFirst}, {true, 10}}},
        // A wait above the bound stops leading at once, for the pause and that ask.
        GateCase{"OneBusyWait",
                 {{kQuiet, kFirst + 5}, {kBusy}, {kQuiet, kFirst + 5}},
                 {{false, kFirst}, {true, 5}, {false, 1 + kFirst}, {true, 5}}},
        // Each further busy wait while paused pauses twice as long from there.
        GateCase{"BusyWaitsInARowDouble",
                 {{kQuiet, kFirst}, {kBusy}, {kBusy}, {kQuiet, 2 * kFirst + 1}},
                 {{false, kFirst + 2 + 2 * kFirst}, {true, 1}}},
        // As many quiet asks as the pause was long halve it again: the next busy wait pauses as the
        // first did.
        GateCase{"QuietLeadingHalvesThePause",
                 {{kQuiet, kFirst},
                  {kBusy},
                  {kQuiet, kFirst},
                  {kQuiet, 2 * kFirst},
                  {kBusy},
                  {kQuiet, kFirst + 1}},
                 {{false, kFirst + 1 + kFirst}, {true, 2 * kFirst}, {false, 1 + kFirst}, {true, 1}}},
        // A busy wait soon after leading resumed pauses twice as long as the one before.
        GateCase{"BusyAgainSoonAfterDoubles",
                 {{kQuiet, kFirst}, {kBusy}, {kQuiet, kFirst + 1}, {kBusy}, {kQuiet, 2 * kFirst + 1}},
                 {{false, kFirst + 1 + kFirst}, {true, 1}, {false, 1 + 2 * kFirst}, {true, 1}}},
        // A thread whose waits the kernel does not count never leads, and the next counted wait is no
        // sample (nothing to compare it with).
        GateCase{"UncountedWaits",
                 {{kQuiet, kFirst + 1}, {std::nullopt, 3}, {kBusy}, {kQuiet, 2}},
                 {{false, kFirst}, {true, 1}, {false, 3}, {true, 3}}}),
    [](const auto& info) { return info.param.name; });

TEST(GVSPLeadGateThreads, EachThreadsWaitsCountForItsOwnAsksOnly) {
    // A thread that waited long before its first ask, or between asks on another gate, shows it only
    // against its own earlier report.
    GVSPLeadGate gate;
    const std::vector<bool> first = Answers(gate, {{kQuiet, kFirst + 2}});
    EXPECT_EQ(Runs(first), (std::vector<std::pair<bool, uint32_t>>{{false, kFirst}, {true, 2}}));
    // A new thread starts from another run delay: its first report is no sample.
    const std::vector<bool> second = Answers(gate, {{kBusy * 100}, {kQuiet, 2}});
    EXPECT_EQ(Runs(second), (std::vector<std::pair<bool, uint32_t>>{{true, 3}}));
    EXPECT_EQ(gate.BusyWaits(), 0u);
    const std::vector<bool> third = Answers(gate, {{kQuiet}, {kBusy}});
    EXPECT_EQ(Runs(third), (std::vector<std::pair<bool, uint32_t>>{{true, 1}, {false, 1}}));
    EXPECT_EQ(gate.BusyWaits(), 1u);
}

}  // namespace
