// The clock arithmetic the benchmark's figures rest on.
#include "tests/support/monotonic_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace velantis::testing {
namespace {

using namespace std::chrono_literals;

TEST(ServerStamp, StartsOnTheMillisecondOfOurClockNearestTheStamp) {
    struct Case {
        std::uint32_t stamp;
        std::int64_t near_us;
        std::int64_t expected_us;
    };
    constexpr std::int64_t kWrapMs = std::int64_t{1} << 32;
    const std::vector<Case> cases = {
        {1000, 1'000'400, 1'000'000},                               // the same millisecond
        {999, 1'000'400, 999'000},                                  // the one before
        {1003, 1'000'999, 1'003'000},                               // a little ahead of our reading
        {0xFFFFFFFEu, (kWrapMs + 5) * 1000, (kWrapMs - 2) * 1000},  // across the wrap of the count
        {3, (kWrapMs - 1) * 1000 + 500, (kWrapMs + 3) * 1000},      // the stamp after the wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_ms_start_us(c.stamp, c.near_us), c.expected_us) << c.stamp << " near " << c.near_us;
    }
}

TEST(PollUntil, AsksUntilTheConditionHoldsAndAtLeastOnce) {
    int asked = 0;
    const Micros before = now_us();
    const auto seen = poll_until([&] { return ++asked == 3; }, 10s, 0us);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(asked, 3);
    EXPECT_GE(*seen, before);
    EXPECT_LE(*seen, now_us());

    asked = 0;
    EXPECT_FALSE(poll_until([&] { return ++asked < 0; }, 0us).has_value());
    EXPECT_EQ(asked, 1);
}

TEST(SleepUntil, NeverReturnsBeforeItsTarget) {
    for (const Micros ahead : {Micros{-1000}, Micros{0}, Micros{200}, Micros{2000}}) {
        const Micros target = now_us() + ahead;
        EXPECT_GE(sleep_until_us(target), target) << ahead << " us ahead";
    }
}

}  // namespace
}  // namespace velantis::testing
