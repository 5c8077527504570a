#include "app/experiment/stimulus_wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace velantis {
namespace {

constexpr MonoTime kDue = 5'000'000'000;

TEST(StimulusWait, TimerSleepsUntilShortlyBeforeTheWake) {
    struct Case {
        MonoTime wake_before_due;  // how long before the due moment the loop wakes
        MonoTime now_before_due;
        unsigned timer_ms;
        bool too_early;  // when the timer fires at `now`
    };
    const std::vector<Case> cases = {
        // 10 ms ahead: 8 ms of timer, the last 2 ms a precise wait.
        {0, 10'000, 8, true},
        // Whole milliseconds only, rounded down: never later than meant; a
        // timer that fired with more than the precise share left is set again.
        {0, 10'999, 8, true},
        {0, 3'001, 1, true},
        // Within the precise wait's share and the millisecond the timer was
        // rounded down by, or past the wake: at once, and never set again
        // only to fire at once.
        {0, 2'999, 0, false},
        {0, 2'000, 0, false},
        {0, 1'000, 0, false},
        {0, -500, 0, false},
        // The targeting's wake-up ahead of the due moment counts, not the due moment.
        {8'000, 20'000, 10, true},
        {8'000, 11'001, 1, true},
        {8'000, 10'001, 0, false},
        {8'000, 10'000, 0, false},
        // A delay of hours is no overflow.
        {0, 3'600'000'000, 3'599'998, true},
    };
    for (const Case& c : cases) {
        StimulusWait wait;
        wait.begin(kDue, kDue - c.wake_before_due);
        const MonoTime now = kDue - c.now_before_due;
        EXPECT_EQ(wait.timer_ms(now), c.timer_ms)
            << "wake " << c.wake_before_due << " µs before due, now " << c.now_before_due << " µs before";
        EXPECT_EQ(wait.woken_too_early(now), c.too_early)
            << "wake " << c.wake_before_due << " µs before due, now " << c.now_before_due << " µs before";
    }
}

TEST(StimulusWait, ATargetingChangeTakesOnlyATrialStillWaitingForItsTurn) {
    enum class Step { Begin, End };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool presentation_awaited;
        bool begins_again;
    };
    const std::vector<Case> cases = {
        {"no trial ever waited", {}, false, false},
        {"a trial waits, its disc not yet handed over", {Step::Begin}, false, true},
        {"a trial waits, its disc with the display", {Step::Begin}, true, false},
        {"the trial ended", {Step::Begin, Step::End}, false, false},
        {"a trial ended and the next one waits", {Step::Begin, Step::End, Step::Begin}, false, true},
    };
    for (const Case& c : cases) {
        StimulusWait wait;
        for (const Step step : c.steps) {
            if (step == Step::Begin) {
                wait.begin(kDue, kDue);
            } else {
                wait.end();
            }
        }
        EXPECT_EQ(wait.begins_again_on_change(c.presentation_awaited), c.begins_again) << c.what;
    }
}

// The wait that begins again is for the same moment: the due moment is kept
// and the wake-up is the new path's.
TEST(StimulusWait, BeginningAgainKeepsTheDueMomentAndTakesTheNewWake) {
    StimulusWait wait;
    wait.begin(kDue, kDue);  // while the refresh is learnt: woken when due
    ASSERT_TRUE(wait.begins_again_on_change(false));
    wait.begin(wait.due(), kDue - 12'000);  // the refresh is known: woken to hand the disc over
    EXPECT_TRUE(wait.waiting());
    EXPECT_EQ(wait.due(), kDue);
    EXPECT_EQ(wait.wake_at(), kDue - 12'000);
    EXPECT_EQ(wait.timer_ms(kDue - 20'000), 6u);
    // The due moment outlives the wait: a presentation asked for after it
    // ended is still for that moment.
    wait.end();
    EXPECT_FALSE(wait.waiting());
    EXPECT_EQ(wait.due(), kDue);
}

}  // namespace
}  // namespace velantis
