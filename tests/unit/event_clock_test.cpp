#include "platform/display/event_clock.h"

#include <gtest/gtest.h>

namespace velantis {
namespace {

constexpr MonoTime kSecond = 1'000'000;

TEST(ServerClock, AgreesOnlyWhenItsTimeLiesBetweenTheTwoReadings) {
    const MonoTime before = 5'000 * kSecond + 250;
    const MonoTime after = before + 800;  // a round trip of 0.8 ms
    const auto ms = [](MonoTime t) { return static_cast<std::uint32_t>(t / 1000); };
    struct Case {
        std::uint32_t server_ms;
        bool agrees;
    };
    for (const Case c : {Case{ms(before), true}, Case{ms(after), true}, Case{ms(before) - 5, true},
                         Case{ms(after) + 5, true}, Case{ms(before) - 6, false}, Case{ms(after) + 6, false},
                         Case{ms(before) + 3'600'000, false}, Case{12345, false}}) {
        EXPECT_EQ(server_clock_agrees(before, c.server_ms, after), c.agrees) << c.server_ms;
    }
    // The server's 32-bit count wraps after 49.7 days; the check still holds.
    const MonoTime near_wrap = (static_cast<MonoTime>(0xFFFFFFFFu) + 1) * 1000 - 300;
    EXPECT_TRUE(server_clock_agrees(near_wrap, 0u, near_wrap + 600));
}

TEST(EventTime, IsTheMiddleOfItsMillisecondAndNeverInTheFuture) {
    const MonoTime now = 7'000 * kSecond + 640;  // handled 0.64 ms into millisecond 7000000
    const auto now_ms = static_cast<std::uint32_t>(now / 1000);
    EXPECT_EQ(event_time_on_program_clock(now_ms - 12, now), now - 640 - 12'000 + 500);
    EXPECT_EQ(event_time_on_program_clock(now_ms, now), now - 140);
    // Within the same millisecond but the handler is earlier than the middle.
    const MonoTime early = 7'000 * kSecond + 100;
    EXPECT_EQ(event_time_on_program_clock(static_cast<std::uint32_t>(early / 1000), early), early);
    // A stamp from the future or from long ago is not believed.
    EXPECT_EQ(event_time_on_program_clock(now_ms + 3, now), now);
    EXPECT_EQ(event_time_on_program_clock(now_ms - 4'000'000, now), now);
}

}  // namespace
}  // namespace velantis
