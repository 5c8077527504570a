/*
 * Drives the press, release and tick rules of a trial with made-up times, then checks both the
 * returned outcome and the shared state. The fixture's clock moves only when a test adds to it, so
 * times are exact and nothing sleeps. A recorded trial needs left press, a tick after the delay,
 * left release and right press, in that order; the fixture tests follow this path or leave it at
 * some point. The last test samples the delay draw by itself.
 */
#include "app/measurement/trial_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velantis {
namespace {

constexpr MonoTime kMs = 1000;  // microseconds

// A run in a known state, driven by a fake clock.
class TrialRulesTest : public ::testing::Test {
  public:
    void SetUp() override {
        s.NUMBER_OF_MEASUREMENTS = 30;
        s.DELAY_FOR_STIMULUS_SHOWUP_START = 500;
        s.DELAY_FOR_STIMULUS_SHOWUP_END = 501;  // the delay is always 500 ms
        s.STEP_DATA_POINT = 1;
    }
    TrialOutcome down(MouseButton b) { return mouse_down(s, run, b, now); }
    TrialOutcome up(MouseButton b) { return mouse_up(s, run, b, now); }
    TrialOutcome tick() { return timer_tick(s, now); }
    // Left press, the stimulus after its delay, the left release after `visual`.
    void reach_released(MonoTime visual) {
        down(MouseButton::Left);
        // 520 ms is past the 500 ms delay, so one tick shows the disc. The visual time counts from
        // this tick, not from the end of the delay: 253.5 ms is recorded as 253.5, not 273.5.
        now += 520 * kMs;
        EXPECT_EQ(tick().disc_visible, std::optional<bool>(true));
        now += visual;
        up(MouseButton::Left);
    }
    SharedState s;
    RunContext run;
    MonoTime now = 1'000'000 * kMs;
};

TEST_F(TrialRulesTest, WholeTrialRecordsBothTimesAsARow) {
    reach_released(253'500);  // 253.5 ms
    now += 180 * kMs;
    const TrialOutcome out = down(MouseButton::Right);
    ASSERT_TRUE(out.row);
    // The row number is STEP_DATA_POINT before this press raises it from 1 to 2.
    EXPECT_EQ(out.row->row, 1);
    EXPECT_EQ(out.row->cells[0], "1");
    EXPECT_EQ(out.row->cells[1], "253.5");
    // The second time starts at the left release, so it is 180 and not 433.5.
    EXPECT_EQ(out.row->cells[2], "180");
    EXPECT_EQ(*out.caption, reaction_times_caption(253.5, 180));
    EXPECT_EQ(*out.caption,
              "Reaction times are: \n253.5 ms (visual stimulus) \n180 ms (second button) \n"
              "Press left mouse button for next measurement.");
    EXPECT_EQ(s.STEP_DATA_POINT, 2);
    EXPECT_FALSE(out.close_run);
    // A second right press, and right releases, change nothing.
    EXPECT_FALSE(down(MouseButton::Right).row);
    EXPECT_FALSE(up(MouseButton::Right).caption);
    EXPECT_EQ(s.STEP_DATA_POINT, 2);
}

TEST_F(TrialRulesTest, TickDueOnlyWhenTheDelayIsExceeded) {
    down(MouseButton::Left);
    now += 500 * kMs;  // exactly the drawn delay
    // disc_visible is an optional, so EXPECT_FALSE on it means "no change to the disc", not "hide
    // it". At exactly 500 ms the wait still holds; one microsecond more ends it.
    EXPECT_FALSE(tick().disc_visible);
    EXPECT_FALSE(s.STIMULUS_SHOWN);
    now += 1;
    EXPECT_EQ(tick().disc_visible, std::optional<bool>(true));
    EXPECT_TRUE(s.STIMULUS_SHOWN);
    // Once shown, further ticks do nothing.
    now += 20 * kMs;
    EXPECT_FALSE(tick().disc_visible);
}

TEST_F(TrialRulesTest, EarlyReleaseAbortsWithoutWriting) {
    down(MouseButton::Left);
    now += 300 * kMs;
    tick();
    const TrialOutcome out = up(MouseButton::Left);
    EXPECT_EQ(*out.caption, kEarlyReleaseInstructions);
    // Here the optional must hold a value, and that value must be false: an explicit order to hide
    // the disc.
    EXPECT_EQ(out.disc_visible, std::optional<bool>(false));
    EXPECT_FALSE(s.FIRST_BUTTON_CLICKED);
    // Aborted: a right press writes nothing; the next full trial takes row 1.
    EXPECT_FALSE(down(MouseButton::Right).row);
    reach_released(200 * kMs);
    const TrialOutcome recorded = down(MouseButton::Right);
    ASSERT_TRUE(recorded.row);
    EXPECT_EQ(recorded.row->row, 1);
}

// A right press outside Released never records a made-up trial.
TEST_F(TrialRulesTest, RightPressOutsideReleasedIsIgnored) {
    struct Case {
        const char* state;
        // Takes the fixture as a parameter because the lambdas capture nothing; they can use its
        // members since those are public.
        std::function<void(TrialRulesTest&)> reach;
    };
    const std::vector<Case> cases = {
        {"Ready", [](TrialRulesTest&) {}},
        {"Waiting", [](TrialRulesTest& t) { t.down(MouseButton::Left); }},
        {"Showing",
         [](TrialRulesTest& t) {
             t.down(MouseButton::Left);
             t.now += 600 * kMs;
             t.tick();
         }},
        {"Aborted",
         [](TrialRulesTest& t) {
             t.down(MouseButton::Left);
             t.up(MouseButton::Left);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // SetUp() assigns only four settings, so flags left by the previous case must be cleared
        // first. The clock is not reset and simply runs on.
        s = SharedState{};
        SetUp();
        c.reach(*this);
        // The expected flags differ by case, for example set in Waiting but cleared in Aborted, so
        // they are read before the right press and compared afterwards.
        const bool first = s.FIRST_BUTTON_CLICKED;
        const bool shown = s.STIMULUS_SHOWN;
        const TrialOutcome out = down(MouseButton::Right);
        EXPECT_FALSE(out.row);
        EXPECT_FALSE(out.caption);
        EXPECT_EQ(s.STEP_DATA_POINT, 1);
        EXPECT_EQ(s.FIRST_BUTTON_CLICKED, first);
        EXPECT_EQ(s.STIMULUS_SHOWN, shown);
        EXPECT_FALSE(s.SECOND_BUTTON_CLICKED);
    }
}

TEST_F(TrialRulesTest, LastTrialCompletesTheRun) {
    s.NUMBER_OF_MEASUREMENTS = 1;
    run.auto_view_data_table = true;
    reach_released(250 * kMs);
    TrialOutcome out = down(MouseButton::Right);
    ASSERT_TRUE(out.row);
    EXPECT_EQ(out.row->row, 1);
    EXPECT_TRUE(out.close_run);
    EXPECT_TRUE(out.show_data_page);
    // On the last trial the completion text takes the place of the reaction times, although the
    // row is still written.
    EXPECT_EQ(*out.caption, kCompletedInstructions);
    EXPECT_EQ(out.disc_visible, std::optional<bool>(false));
    // The run is closed: presses and releases do nothing.
    run.run_open = false;
    // An empty caption shows the press was refused; the test closed the run itself by clearing
    // run_open.
    EXPECT_FALSE(down(MouseButton::Left).caption);
    EXPECT_FALSE(s.FIRST_BUTTON_CLICKED);
    EXPECT_FALSE(up(MouseButton::Left).disc_visible);
}

TEST_F(TrialRulesTest, AutoViewOffKeepsThePage) {
    s.NUMBER_OF_MEASUREMENTS = 1;
    run.auto_view_data_table = false;
    reach_released(250 * kMs);
    const TrialOutcome out = down(MouseButton::Right);
    EXPECT_TRUE(out.close_run);
    EXPECT_FALSE(out.show_data_page);
}

TEST_F(TrialRulesTest, NumberOfTrialsLoweredBelowTheNextRowEndsTheRunAfterItsRow) {
    for (int trial = 1; trial <= 3; ++trial) {
        reach_released(200 * kMs);
        EXPECT_FALSE(down(MouseButton::Right).close_run);
    }
    // Three trials have moved the next row to 4, already past the new limit of 2. A check for
    // equality would never end this run, so the limit has to count as reached when it is passed.
    s.NUMBER_OF_MEASUREMENTS = 2;
    reach_released(200 * kMs);
    const TrialOutcome out = down(MouseButton::Right);
    ASSERT_TRUE(out.row);
    EXPECT_EQ(out.row->row, 4);
    EXPECT_TRUE(out.close_run);
}

TEST_F(TrialRulesTest, ZeroTrialsEndsAfterTheFirstRecordedTrial) {
    s.NUMBER_OF_MEASUREMENTS = 0;
    reach_released(200 * kMs);
    const TrialOutcome out = down(MouseButton::Right);
    ASSERT_TRUE(out.row);
    // The limit is checked only once a trial is recorded, so even 0 yields row 1.
    EXPECT_EQ(out.row->row, 1);
    EXPECT_TRUE(out.close_run);
}

TEST_F(TrialRulesTest, LeftPressWhileShowingStartsANewWaitAndKeepsTheDisc) {
    down(MouseButton::Left);
    now += 600 * kMs;
    tick();
    now += 50 * kMs;
    const TrialOutcome out = down(MouseButton::Left);
    EXPECT_FALSE(out.disc_visible);  // the disc is not hidden
    EXPECT_TRUE(s.FIRST_BUTTON_CLICKED);
    EXPECT_FALSE(s.STIMULUS_SHOWN);
    // The new wait runs its own delay from this press.
    now += 400 * kMs;
    // This is 1050 ms after the first press but only 400 ms after the second, so a delay still
    // counted from the first press would show up here.
    EXPECT_FALSE(tick().disc_visible);
    now += 200 * kMs;
    EXPECT_EQ(tick().disc_visible, std::optional<bool>(true));
    now += 300 * kMs;
    up(MouseButton::Left);
    // Timed from the second showing; counting from the first one would give 950.
    EXPECT_DOUBLE_EQ(s.STOP_WATCH_VISUAL_ELAPSED_IN_MS, 300.0);
}

TEST_F(TrialRulesTest, LeftPressAfterReleaseDropsTheTrial) {
    reach_released(200 * kMs);
    down(MouseButton::Left);
    // The second left press put the trial back to waiting, so the 200 ms already measured is
    // discarded and row 1 stays free.
    EXPECT_FALSE(down(MouseButton::Right).row);
    EXPECT_EQ(s.STEP_DATA_POINT, 1);
}

TEST_F(TrialRulesTest, OtherButtonsAndStrayReleasesDoNothing) {
    for (MouseButton b : {MouseButton::Middle, MouseButton::Other}) {
        EXPECT_FALSE(down(b).caption);
        EXPECT_FALSE(up(b).caption);
    }
    EXPECT_FALSE(s.FIRST_BUTTON_CLICKED);
    // A release with no trial's press behind it times nothing.
    const TrialOutcome stray = up(MouseButton::Left);
    EXPECT_FALSE(stray.caption);
    // If a stray release started this watch, the next right press could record a trial whose
    // visual time was never measured.
    EXPECT_FALSE(s.STOP_WATCH_2ND_BUTTON.running());
    EXPECT_FALSE(down(MouseButton::Right).row);
}

TEST_F(TrialRulesTest, LeftPressShowsTheHoldText) {
    EXPECT_EQ(*down(MouseButton::Left).caption,
              "Keep left mouse button pressed \nuntil circle shows up. \n"
              "Then release left mouse button and press right \nmouse button as quickly as you can.");
    // The delay is drawn at the press and kept in both units, which must agree: 500 ms and 0.5 s.
    EXPECT_EQ(s.DELAY_FOR_STIMULUS_SHOWUP, 500);
    EXPECT_DOUBLE_EQ(s.DELAY_FOR_STIMULUS_SHOWUP_IN_SECONDS, 0.5);
}

TEST(DrawDelay, StaysInsideItsRange) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 generator(7);
    struct Case {
        std::int32_t start, end, low, high;
    };
    // The start is included and the end is not, whichever is larger: 5000 to 2000 gives 2001 to
    // 5000. Equal bounds give that one value.
    for (const Case c : {Case{1000, 10000, 1000, 9999}, Case{700, 700, 700, 700},
                         Case{5000, 2000, 2001, 5000}, Case{10, 11, 10, 10}}) {
        // Both trackers begin at the opposite bound so that the draws have to pull them apart.
        int lowest = c.high;
        int highest = c.low;
        for (int i = 0; i < 20000; ++i) {
            const int d = draw_delay(c.start, c.end, generator);
            ASSERT_GE(d, c.low);
            ASSERT_LE(d, c.high);
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        // In a range of thousands of values, 20000 draws may well miss an end, so only the bounds
        // are checked there.
        if (c.high - c.low < 100) {  // small ranges are covered end to end
            EXPECT_EQ(lowest, c.low);
            EXPECT_EQ(highest, c.high);
        }
    }
}

}  // namespace
}  // namespace velantis
