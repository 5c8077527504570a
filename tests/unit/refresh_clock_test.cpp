#include "platform/display/refresh_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velantis {
namespace {

// A display refreshing every `interval_us`, its reports jittered by up to
// `jitter_us` as a kernel's vblank stamps are.
struct FakeDisplay {
    double interval_us;
    int jitter_us;
    MonoTime zero = 5'000'000'000;
    std::uint64_t msc_zero = 1000;
    std::mt19937 random{7};

    MonoTime true_time(std::uint64_t msc) const {
        const auto frames = static_cast<double>(static_cast<std::int64_t>(msc - msc_zero));
        return zero + static_cast<MonoTime>(std::llround(frames * interval_us));
    }
    RefreshReport report(std::uint64_t msc) {
        std::uniform_int_distribution<int> jitter(-jitter_us, jitter_us);
        return RefreshReport{msc, true_time(msc) + jitter(random)};
    }
};

TEST(RefreshClock, LearnsTheRateAndTargetsTheFirstRefreshAtOrAfterADeadlineFrom30To240Hz) {
    for (const double hz : {30.0, 59.94, 60.0, 75.0, 120.0, 144.0, 165.0, 240.0}) {
        SCOPED_TRACE(hz);
        FakeDisplay display{1e6 / hz, 20};
        RefreshClock clock;
        EXPECT_FALSE(clock.first_at_or_after(display.zero).has_value());
        // Eight reports at start-up already place the next few refreshes.
        for (std::uint64_t msc = 1000; msc < 1008; ++msc) clock.add(display.report(msc));
        ASSERT_TRUE(clock.known());
        EXPECT_NEAR(clock.rate_hz(), hz, hz * 0.01);
        for (std::uint64_t msc = 1008; msc < 1018; ++msc) {
            EXPECT_NEAR(clock.expected_at(msc), display.true_time(msc), display.jitter_us + 20);
        }
        // Then a report now and then as trials go on, and deadlines across a
        // whole second from the latest, some of them right on a refresh.
        for (std::uint64_t msc = 1010; msc < 4000; msc += 37) {
            clock.add(display.report(msc));
            if (msc < 1300) continue;  // the line is still short
            for (int step = 1; step < 400; step += 13) {
                const MonoTime due = display.true_time(msc) + step * 2'503;
                const std::optional<RefreshTarget> target = clock.first_at_or_after(due);
                ASSERT_TRUE(target.has_value());
                // The targeted refresh is at or after the deadline as the clock
                // expects it, and the one before it is not.
                EXPECT_GE(target->expected_at, due);
                EXPECT_LT(clock.expected_at(target->msc - 1), due);
                // The refresh it names truly comes at or after the deadline,
                // give or take the jitter of the stamps.
                EXPECT_GE(display.true_time(target->msc), due - display.jitter_us);
                EXPECT_LT(display.true_time(target->msc - 1), due + display.jitter_us);
            }
        }
        EXPECT_NEAR(clock.interval_us(), 1e6 / hz, 0.1);
    }
}

TEST(RefreshClock, NeverTargetsARefreshAlreadyReported) {
    FakeDisplay display{16'667, 0};
    RefreshClock clock;
    clock.add(display.report(1000));
    clock.add(display.report(1001));
    // A deadline in the past (a late wake) goes to the next refresh to come.
    const std::optional<RefreshTarget> target = clock.first_at_or_after(display.true_time(990));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->msc, 1002u);
}

TEST(RefreshClock, StartsAgainWhenTheDisplayChanges) {
    FakeDisplay sixty{16'666.7, 0};
    RefreshClock clock;
    for (std::uint64_t msc = 1000; msc < 1010; ++msc) clock.add(sixty.report(msc));
    ASSERT_NEAR(clock.rate_hz(), 60, 0.01);

    // The window went to a 144 Hz monitor: its count carries on at another pace.
    FakeDisplay fast{1e6 / 144, 0, sixty.true_time(1009) + 3'000, 1010};
    clock.add(fast.report(1010));
    clock.add(fast.report(1011));
    clock.add(fast.report(1012));
    EXPECT_NEAR(clock.rate_hz(), 144, 0.5);  // three off the line: learnt again from them

    // The count went back (a new count): nothing of the old one is used.
    FakeDisplay restarted{1e6 / 75, 0, fast.true_time(1013) + 50'000, 5};
    clock.add(restarted.report(5));
    EXPECT_FALSE(clock.known());
    clock.add(restarted.report(6));
    EXPECT_NEAR(clock.rate_hz(), 75, 0.01);

    // Counts that would give an impossible rate are not learnt.
    RefreshClock odd;
    odd.add(RefreshReport{10, 1'000'000});
    odd.add(RefreshReport{11, 1'000'100});  // 10 kHz
    EXPECT_FALSE(odd.known());
}

TEST(RefreshClock, DropsASingleReportOffItsRefreshes) {
    FakeDisplay display{16'667, 0};
    RefreshClock clock;
    for (std::uint64_t msc = 1000; msc < 1010; ++msc) clock.add(display.report(msc));
    // Asked about a refresh that has passed, a display answers at once: the
    // moment is not that refresh's.
    clock.add(RefreshReport{1010, display.true_time(1010) + 7'000});
    EXPECT_NEAR(clock.interval_us(), 16'667, 0.5);
    EXPECT_NEAR(clock.expected_at(1011), display.true_time(1011), 1);
    clock.add(display.report(1012));
    EXPECT_NEAR(clock.expected_at(1020), display.true_time(1020), 1);
    // Two requests answered on the same refresh, a little apart: the second
    // neither moves the line nor starts the learning again.
    clock.add(display.report(1013));
    clock.add(RefreshReport{1013, display.true_time(1013) + 30});
    ASSERT_TRUE(clock.known());
    EXPECT_NEAR(clock.expected_at(1020), display.true_time(1020), 1);
}

// A display whose stamps scatter by milliseconds (a virtual one, on its
// timers): a few reports at start-up, then one every few seconds. Reports far
// from the start lie off the short first line by more than a third of an
// interval, yet within what that line can say so far: they are taken, and the
// line gets better, never lost.
TEST(RefreshClock, KeepsLearningFromReportsFarBeyondAShortFirstLine) {
    FakeDisplay display{16'667, 2'500};
    RefreshClock clock;
    for (std::uint64_t msc = 1000; msc < 1008; ++msc) clock.add(display.report(msc));
    for (std::uint64_t msc = 1300; msc < 4000; msc += 290) {
        clock.add(display.report(msc));
        ASSERT_TRUE(clock.known()) << msc;
        // Taken at once: the line already reaches this report.
        EXPECT_NEAR(clock.expected_at(msc), display.true_time(msc), 3 * display.jitter_us) << msc;
    }
    EXPECT_NEAR(clock.interval_us(), 16'667, 3);
    EXPECT_NEAR(clock.expected_at(4000), display.true_time(4000), 2'500);
}

// On a busy machine a display's stamps can come late by tens of ms now and
// then; two late ones among the first eight must not tilt the line.
TEST(RefreshClock, AFewLateStampsDoNotTiltTheLine) {
    FakeDisplay display{16'667, 200};
    RefreshClock clock;
    for (std::uint64_t msc = 1000; msc < 1008; ++msc) {
        RefreshReport report = display.report(msc);
        if (msc == 1002 || msc == 1007) report.ust += 25'000;
        clock.add(report);
    }
    ASSERT_TRUE(clock.known());
    EXPECT_NEAR(clock.interval_us(), 16'667, 150);
    // A deadline a second on lands on the right refresh.
    EXPECT_NEAR(clock.expected_at(1068), display.true_time(1068), 8'000);
}

TEST(RefreshClock, AStimulusMissedItsRefreshWhenShownOnALaterOneOrLate) {
    const RefreshTarget target{500, 10'000'000};
    struct Case {
        RefreshReport shown;
        bool missed;
    };
    for (const Case c : {Case{{500, 10'000'000}, false}, Case{{500, 10'000'300}, false},
                         Case{{501, 10'016'667}, true}, Case{{500, 10'009'000}, true},
                         Case{{499, 9'983'333}, false}}) {  // shown early is not a miss: its onset tells
        EXPECT_EQ(refresh_missed(target, c.shown, 16'667), c.missed) << c.shown.msc << " " << c.shown.ust;
    }
}

}  // namespace
}  // namespace velantis
