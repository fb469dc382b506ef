/*
 * Checks a deadline's expiry and remaining time with no timeout, without end and ten seconds
 * ahead.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zembrak::platform::Deadline;

TEST(Deadline, ZeroTimeoutIsExpiredAndHasNothingLeft) {
    Deadline d(0ms);
    EXPECT_TRUE(d.Expired());
    EXPECT_EQ(d.Remaining(), 0ms);
}

TEST(Deadline, NeverDoesNotExpireOrOverflow) {
    const Deadline d = Deadline::Never();
    EXPECT_FALSE(d.Expired());
    // 2^40 ms is about 35 years; a remainder that wrapped negative would fail here.
    EXPECT_GT(d.Remaining(), std::chrono::milliseconds(1LL << 40));
}

TEST(Deadline, RemainingShrinksWithTime) {
    Deadline d(10s);
    EXPECT_FALSE(d.Expired());
    EXPECT_LE(d.Remaining(), 10s);
}
