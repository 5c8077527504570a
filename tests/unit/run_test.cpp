#include "app/run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/data/clipboard_text.h"
#include "app/run/instructions.h"
#include "tests/support/run_test_view.h"

namespace velantis {
namespace {

constexpr MonoTime kMs = 1000;  // microseconds

Options options_with(std::int32_t trials, std::int32_t delay_from, std::int32_t delay_to) {
    Options options;
    options.trial_count = trials;
    options.delay_from_ms = delay_from;
    options.delay_to_ms = delay_to;
    return options;
}

// A run whose delay is always 500 ms, driven by a fake clock; it counts what
// its signals said.
class RunTest : public ::testing::Test {
  public:
    RunTest() { watch(run); }
    void watch(velantis::Run& r) {
        r.signal_trial_recorded().connect([this](const Trial& trial) { recorded.push_back(trial); });
        r.signal_trial_ended().connect([this] { ++trials_ended; });
        r.signal_run_started().connect([this] { ++runs_started; });
    }
    FieldUpdate down(MouseButton b) { return run.press(b, now); }
    FieldUpdate up(MouseButton b) { return run.release(b, now); }
    FieldUpdate deadline() { return run.check_deadline(now); }
    // Left press, the stimulus after its delay, the left release after `visual`.
    void reach_released(MonoTime visual) {
        down(MouseButton::Left);
        now += 520 * kMs;
        EXPECT_EQ(deadline().disc_visible, std::optional<bool>(true));
        now += visual;
        up(MouseButton::Left);
    }
    // A whole trial; returns what the right press showed.
    FieldUpdate whole_trial(MonoTime visual, MonoTime second) {
        reach_released(visual);
        now += second;
        return down(MouseButton::Right);
    }
    void set_trial_count(int count) {
        Options options = run.options();
        options.trial_count = count;
        run.set_options(options);
    }

    velantis::Run run{7, options_with(30, 500, 501)};
    MonoTime now = 1'000'000 * kMs;
    std::vector<Trial> recorded;
    int trials_ended = 0;
    int runs_started = 0;
};

// The ways into a trial in progress.
using Reach = std::pair<const char*, std::function<void(RunTest&)>>;
const std::vector<Reach> kTrialsInProgress = {
    {"waiting", [](RunTest& t) { t.down(MouseButton::Left); }},
    {"showing",
     [](RunTest& t) {
         t.down(MouseButton::Left);
         t.now += 600 * kMs;
         t.deadline();
     }},
    {"released", [](RunTest& t) { t.reach_released(200 * kMs); }},
};

TEST_F(RunTest, AWholeTrialRecordsBothTimes) {
    const FieldUpdate update = whole_trial(253'500, 180 * kMs);  // 253.5 ms, 180 ms
    ASSERT_EQ(run.trials().size(), 1u);
    ASSERT_EQ(recorded.size(), 1u);
    const Trial& trial = run.trials()[0];
    EXPECT_EQ(trial.number, 1);
    EXPECT_EQ(trial.delay_drawn_ms, 500);
    EXPECT_DOUBLE_EQ(trial.visual_ms(), 253.5);
    EXPECT_DOUBLE_EQ(trial.second_ms(), 180.0);
    const DataRow row = row_of(trial);
    EXPECT_EQ(row.number, "1");
    EXPECT_EQ(row.visual, "253.5");
    EXPECT_EQ(row.second, "180");
    EXPECT_EQ(*update.caption,
              "Reaction times are: \n253.5 ms (visual stimulus) \n180 ms (second button) \n"
              "Press left mouse button for next measurement.");
    EXPECT_FALSE(update.show_data_page);
    EXPECT_TRUE(testing::RunTestView(run).is_open());
    EXPECT_EQ(run.uncopied(), 1);
    // A second right press, and right releases, change nothing.
    EXPECT_EQ(down(MouseButton::Right), FieldUpdate{});
    EXPECT_EQ(up(MouseButton::Right), FieldUpdate{});
    EXPECT_EQ(run.trials().size(), 1u);
}

TEST_F(RunTest, TheStimulusIsDueOnlyPastTheDrawnDelay) {
    EXPECT_FALSE(run.stimulus_due_at());
    const MonoTime press = now;
    EXPECT_EQ(*down(MouseButton::Left).caption,
              "Keep left mouse button pressed \nuntil circle shows up. \n"
              "Then release left mouse button and press right \nmouse button as quickly as you can.");
    EXPECT_EQ(run.stimulus_due_at(), press + 500 * kMs + 1);
    now += 500 * kMs;  // exactly the drawn delay
    EXPECT_FALSE(deadline().disc_visible);
    now += 1;
    EXPECT_EQ(deadline().disc_visible, std::optional<bool>(true));
    EXPECT_FALSE(run.stimulus_due_at());
    // Once shown, later deadlines do nothing.
    now += 20 * kMs;
    EXPECT_FALSE(deadline().disc_visible);
}

// Times come from the events: a release counts from the disc's onset, and a
// release stamped before the disc reached the screen is early.
TEST_F(RunTest, TheVisualTimeCountsFromTheOnset) {
    velantis::Run early_run{7, options_with(5, 300, 301)};
    watch(early_run);
    for (velantis::Run* r : {&run, &early_run}) {
        r->set_options(options_with(5, 300, 301));
        r->press(MouseButton::Left, 100 * kMs);
        EXPECT_EQ(r->check_deadline(400 * kMs + 1).disc_visible, std::optional<bool>(true));
        r->stimulus_onset(400 * kMs + 1'701);  // on screen after the draw
    }
    // A release between the decision and the onset: too early.
    EXPECT_EQ(*early_run.release(MouseButton::Left, 400 * kMs + 801).caption, kEarlyReleaseInstructions);
    EXPECT_FALSE(early_run.press(MouseButton::Right, 500 * kMs).caption);
    // A release 212.5 ms after the onset, however late it is handled.
    run.release(MouseButton::Left, 400 * kMs + 1'701 + 212'500);
    run.press(MouseButton::Right, 400 * kMs + 1'701 + 212'500 + 150'000);
    ASSERT_EQ(run.trials().size(), 1u);
    EXPECT_EQ(row_of(run.trials()[0]).visual, "212.5");
    EXPECT_EQ(row_of(run.trials()[0]).second, "150");
    EXPECT_TRUE(early_run.trials().empty());
    // An onset that comes after the trial ended, or before the decision, changes nothing.
    run.stimulus_onset(900 * kMs);
    EXPECT_EQ(row_of(run.trials()[0]).visual, "212.5");
}

int missed_refreshes(const velantis::Run& run) {
    return static_cast<int>(std::count_if(run.trials().begin(), run.trials().end(), [](const Trial& trial) {
        return trial.refresh && trial.refresh->missed;
    }));
}

// On the display's refresh path the onset is the refresh the display
// reported; a refresh that came late is kept with the trial and lengthens
// nothing but the actual delay.
TEST_F(RunTest, ARefreshShownStimulusKeepsItsOnsetAndItsRefresh) {
    const MonoTime press = now;
    down(MouseButton::Left);
    // The display showed the disc one refresh later than meant.
    const MonoTime onset = press + 500 * kMs + 17'900;
    const FieldUpdate shown = run.stimulus_shown(onset, RefreshRecord{1200, 1201, true, {}});
    EXPECT_EQ(shown.disc_visible, std::optional<bool>(true));
    EXPECT_FALSE(run.stimulus_due_at());
    // A second report (a stale one) changes nothing.
    EXPECT_EQ(run.stimulus_shown(onset + 16'667, RefreshRecord{1201, 1201, false, {}}), FieldUpdate{});
    // A release stamped before the onset is early even on this path.
    now = onset - 1;
    EXPECT_EQ(*up(MouseButton::Left).caption, kEarlyReleaseInstructions);

    down(MouseButton::Left);
    const MonoTime second_onset = now + 500 * kMs + 300;
    run.stimulus_shown(second_onset, RefreshRecord{1300, 1300, false, {}});
    now = second_onset + 231'250;
    up(MouseButton::Left);
    now += 120 * kMs;
    down(MouseButton::Right);
    ASSERT_EQ(run.trials().size(), 1u);
    const Trial& trial = run.trials()[0];
    EXPECT_EQ(row_of(trial).visual, "231.25");
    EXPECT_DOUBLE_EQ(trial.delay_actual_ms(), 500.3);
    EXPECT_EQ(trial.refresh, (RefreshRecord{1300, 1300, false, {}}));
    EXPECT_EQ(missed_refreshes(run), 0);

    // A missed refresh is counted with the trial that recorded it.
    down(MouseButton::Left);
    run.stimulus_shown(now + 520 * kMs, RefreshRecord{1400, 1401, true, {}});
    now += 800 * kMs;
    up(MouseButton::Left);
    now += 100 * kMs;
    down(MouseButton::Right);
    ASSERT_EQ(run.trials().size(), 2u);
    EXPECT_TRUE(run.trials()[1].refresh->missed);
    EXPECT_EQ(missed_refreshes(run), 1);
    EXPECT_FALSE(run.trials()[0].refresh->missed);

    // A report from a timing that counts no refreshes keeps its onset and
    // leaves the trial without a refresh.
    down(MouseButton::Left);
    const MonoTime third_onset = now + 500 * kMs + 40;
    run.stimulus_shown(third_onset, std::nullopt);
    now = third_onset + 200 * kMs;
    up(MouseButton::Left);
    now += 100 * kMs;
    down(MouseButton::Right);
    ASSERT_EQ(run.trials().size(), 3u);
    EXPECT_EQ(row_of(run.trials()[2]).visual, "200");
    EXPECT_FALSE(run.trials()[2].refresh.has_value());
}

TEST_F(RunTest, AnEarlyReleaseRecordsNothingAndIsCountedWithTheNextTrial) {
    down(MouseButton::Left);
    now += 300 * kMs;
    deadline();
    const FieldUpdate update = up(MouseButton::Left);
    EXPECT_EQ(*update.caption, kEarlyReleaseInstructions);
    EXPECT_EQ(update.disc_visible, std::optional<bool>(false));
    EXPECT_FALSE(run.trial_in_progress());
    EXPECT_FALSE(down(MouseButton::Right).caption);
    whole_trial(200 * kMs, 100 * kMs);
    ASSERT_EQ(run.trials().size(), 1u);
    EXPECT_EQ(run.trials()[0].number, 1);
    EXPECT_EQ(run.trials()[0].early_releases_before, 1);
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[1].early_releases_before, 0);
}

// A release the display's report overtook: the disc went up after the
// participant let go, so the release is early and the disc was seen after it.
// One before any disc is early and unseen; both are told with the next row.
TEST_F(RunTest, AnEarlyReleaseTheDiscFollowedIsCountedAsSeen) {
    down(MouseButton::Left);
    const MonoTime released = now + 290 * kMs;
    run.stimulus_shown(now + 300 * kMs, RefreshRecord{1200, 1200, false, {}});
    now = released;
    EXPECT_EQ(*up(MouseButton::Left).caption, kEarlyReleaseInstructions);
    down(MouseButton::Left);
    now += 100 * kMs;
    up(MouseButton::Left);
    whole_trial(200 * kMs, 100 * kMs);
    ASSERT_EQ(run.trials().size(), 1u);
    EXPECT_EQ(run.trials()[0].early_releases_before, 2);
    EXPECT_EQ(run.trials()[0].early_releases_seen, 1);
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[1].early_releases_seen, 0);
    // A disc taken back that the display showed all the same: the release
    // counts as seen, once, and never more than the early releases made.
    down(MouseButton::Left);
    now += 100 * kMs;
    up(MouseButton::Left);
    run.early_release_seen_after_all();
    run.early_release_seen_after_all();
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[2].early_releases_before, 1);
    EXPECT_EQ(run.trials()[2].early_releases_seen, 1);
    // A new run starts its counts afresh.
    down(MouseButton::Left);
    run.stimulus_shown(now + 300 * kMs, RefreshRecord{1300, 1300, false, {}});
    now += 10 * kMs;
    up(MouseButton::Left);
    run.start_new();
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[0].early_releases_before, 0);
    EXPECT_EQ(run.trials()[0].early_releases_seen, 0);
}

// A trial the program gave up (the display never reported its disc) ends
// without a row like any ended trial, but is told with its reason and counted
// in the next recorded trial; a report of its disc that comes after changes
// nothing, the next trial included.
TEST_F(RunTest, AnAbandonedTrialIsToldWithItsReasonAndCountedWithTheNextTrial) {
    std::vector<std::pair<int, std::string>> abandoned;
    run.signal_trial_abandoned().connect(
        [&abandoned](int before, const std::string& why) { abandoned.emplace_back(before, why); });
    for (const auto& [state, reach] : kTrialsInProgress) {
        SCOPED_TRACE(state);
        reach(*this);
        run.abandon_trial(std::string("gave up while ") + state);
    }
    EXPECT_EQ(trials_ended, 3);
    EXPECT_FALSE(run.trial_in_progress());
    run.abandon_trial("nothing in progress: nothing to say");
    EXPECT_EQ(trials_ended, 3);
    EXPECT_EQ(abandoned, (std::vector<std::pair<int, std::string>>{{1, "gave up while waiting"},
                                                                   {1, "gave up while showing"},
                                                                   {1, "gave up while released"}}));
    // The display's late report of an abandoned disc: no onset, no row.
    down(MouseButton::Left);
    run.abandon_trial("the display never reported the disc on the screen");
    EXPECT_EQ(run.stimulus_shown(now + 300 * kMs, RefreshRecord{1200, 1200, false, {}}), FieldUpdate{});
    now += 600 * kMs;
    EXPECT_EQ(deadline(), FieldUpdate{});
    EXPECT_EQ(up(MouseButton::Left), FieldUpdate{});
    EXPECT_TRUE(run.trials().empty());

    whole_trial(200 * kMs, 100 * kMs);
    ASSERT_EQ(run.trials().size(), 1u);
    EXPECT_EQ(run.trials()[0].abandoned_before, 4);
    EXPECT_EQ(run.trials()[0].early_releases_before, 0);
    EXPECT_FALSE(run.trials()[0].refresh.has_value());
    down(MouseButton::Left);
    run.abandon_trial("again");
    EXPECT_EQ(abandoned.back(), (std::pair<int, std::string>{2, "again"}));
    whole_trial(200 * kMs, 100 * kMs);
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[1].abandoned_before, 1);
    EXPECT_EQ(run.trials()[2].abandoned_before, 0);
    // A new run starts its count afresh.
    down(MouseButton::Left);
    run.abandon_trial("before a new run");
    run.start_new();
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[0].abandoned_before, 0);
}

// A right press anywhere but after a release that followed the stimulus never
// records a made-up trial.
TEST_F(RunTest, ARightPressOutsideTheReleasedStateIsIgnored) {
    std::vector<Reach> cases = {
        {"no trial", [](RunTest&) {}},
        kTrialsInProgress[0],
        kTrialsInProgress[1],
        {"released early",
         [](RunTest& t) {
             t.down(MouseButton::Left);
             t.up(MouseButton::Left);
         }},
        {"left pressed again after the release",
         [](RunTest& t) {
             t.reach_released(200 * kMs);
             t.down(MouseButton::Left);
         }},
    };
    for (const auto& [state, reach] : cases) {
        SCOPED_TRACE(state);
        run.start_new();
        reach(*this);
        const bool in_progress = run.trial_in_progress();
        EXPECT_EQ(down(MouseButton::Right), FieldUpdate{});
        EXPECT_TRUE(run.trials().empty());
        EXPECT_EQ(run.trial_in_progress(), in_progress);
    }
}

TEST_F(RunTest, TheLastTrialCompletesTheRun) {
    for (const bool auto_view : {true, false}) {
        SCOPED_TRACE(auto_view ? "auto view" : "no auto view");
        Options options = options_with(1, 500, 501);
        options.auto_view_data_table = auto_view;
        run.set_options(options);
        run.start_new();
        const FieldUpdate update = whole_trial(250 * kMs, 100 * kMs);
        EXPECT_EQ(*update.caption, kCompletedInstructions);
        EXPECT_EQ(update.disc_visible, std::optional<bool>(false));
        EXPECT_EQ(update.show_data_page, auto_view);
        EXPECT_FALSE(testing::RunTestView(run).is_open());
        // The run is closed: presses and releases do nothing.
        EXPECT_EQ(down(MouseButton::Left), FieldUpdate{});
        EXPECT_FALSE(run.stimulus_due_at());
        EXPECT_EQ(up(MouseButton::Left), FieldUpdate{});
    }
}

TEST_F(RunTest, TheTrialCountInForceDecidesWhenTheRunEnds) {
    for (int trial = 1; trial <= 3; ++trial) EXPECT_FALSE(whole_trial(200 * kMs, 100 * kMs).show_data_page);
    set_trial_count(2);  // lowered below the next trial: the run ends after it
    EXPECT_EQ(*whole_trial(200 * kMs, 100 * kMs).caption, kCompletedInstructions);
    EXPECT_EQ(run.trials().back().number, 4);
    EXPECT_EQ(run.planned_trials(), 30);  // the plan of the run as it opened
    set_trial_count(0);
    run.start_new();
    EXPECT_EQ(run.planned_trials(), 0);
    EXPECT_EQ(*whole_trial(200 * kMs, 100 * kMs).caption, kCompletedInstructions);
}

TEST_F(RunTest, ALeftPressWhileTheDiscIsUpStartsANewWaitAndKeepsTheDisc) {
    down(MouseButton::Left);
    now += 600 * kMs;
    deadline();
    now += 50 * kMs;
    EXPECT_FALSE(down(MouseButton::Left).disc_visible);  // the disc is not hidden
    // The new wait runs its own delay from this press.
    now += 400 * kMs;
    EXPECT_FALSE(deadline().disc_visible);
    now += 200 * kMs;
    EXPECT_EQ(deadline().disc_visible, std::optional<bool>(true));
    now += 300 * kMs;
    up(MouseButton::Left);
    now += 100 * kMs;
    down(MouseButton::Right);
    ASSERT_EQ(run.trials().size(), 1u);
    EXPECT_DOUBLE_EQ(run.trials()[0].visual_ms(), 300.0);
}

TEST_F(RunTest, OtherButtonsAndStrayReleasesDoNothing) {
    for (MouseButton b : {MouseButton::Middle, MouseButton::Other}) {
        EXPECT_EQ(down(b), FieldUpdate{});
        EXPECT_EQ(up(b), FieldUpdate{});
    }
    // A release with no trial's press behind it times nothing.
    EXPECT_EQ(up(MouseButton::Left), FieldUpdate{});
    EXPECT_FALSE(run.trial_in_progress());
    EXPECT_EQ(down(MouseButton::Right), FieldUpdate{});
}

// Leaving the page or asking a question ends the trial in progress: no row
// ever counts the time spent elsewhere.
TEST_F(RunTest, AnEndedTrialNeverBecomesARow) {
    for (const auto& [state, reach] : kTrialsInProgress) {
        SCOPED_TRACE(state);
        trials_ended = 0;
        reach(*this);
        ASSERT_TRUE(run.trial_in_progress());
        run.end_trial();
        EXPECT_EQ(trials_ended, 1);
        EXPECT_FALSE(run.stimulus_due_at());
        now += 1'700 * kMs;
        EXPECT_EQ(deadline(), FieldUpdate{});
        EXPECT_EQ(up(MouseButton::Left), FieldUpdate{});
        EXPECT_EQ(down(MouseButton::Right), FieldUpdate{});
        EXPECT_TRUE(run.trials().empty());
    }
    run.end_trial();  // nothing in progress: nothing to say
    EXPECT_EQ(trials_ended, 1);
}

// Another program put something else on the clipboard: what was copied
// counts as not copied until the next copy.
TEST_F(RunTest, ACopyReplacedOnTheClipboardCountsAsNotCopied) {
    whole_trial(200 * kMs, 100 * kMs);
    whole_trial(200 * kMs, 100 * kMs);
    run.mark_copied();
    EXPECT_FALSE(run.copy_replaced());
    run.clear_copied();
    EXPECT_EQ(run.uncopied(), 2);
    EXPECT_TRUE(run.copy_replaced());
    run.mark_copied();
    EXPECT_EQ(run.uncopied(), 0);
    EXPECT_FALSE(run.copy_replaced());
    // The copy of an earlier run says nothing about this one's trials.
    run.start_new();
    whole_trial(200 * kMs, 100 * kMs);
    run.clear_copied();
    EXPECT_EQ(run.uncopied(), 1);
    EXPECT_FALSE(run.copy_replaced());
}

TEST_F(RunTest, ANewRunEmptiesTheTableAndEndsTheTrialInProgress) {
    whole_trial(200 * kMs, 100 * kMs);
    run.mark_copied();
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.uncopied(), 1);
    reach_released(200 * kMs);  // a trial waits for its right press
    run.start_new();
    EXPECT_EQ(runs_started, 1);
    EXPECT_TRUE(run.trials().empty());
    EXPECT_EQ(run.uncopied(), 0);
    EXPECT_TRUE(testing::RunTestView(run).is_open());
    // The right press of the trial begun before the new run writes nothing.
    now += 5'000 * kMs;
    EXPECT_EQ(down(MouseButton::Right), FieldUpdate{});
    EXPECT_TRUE(run.trials().empty());
    whole_trial(200 * kMs, 100 * kMs);
    EXPECT_EQ(run.trials()[0].number, 1);
}

TEST(DrawDelay, StaysInsideItsRange) {
    std::mt19937_64 generator(7);
    struct Case {
        std::int32_t from, to, low, high;
    };
    for (const Case c : {Case{1000, 10000, 1000, 9999}, Case{700, 700, 700, 700},
                         Case{5000, 2000, 2001, 5000}, Case{10, 11, 10, 10}}) {
        int lowest = c.high;
        int highest = c.low;
        for (int i = 0; i < 20000; ++i) {
            const int d = draw_delay(c.from, c.to, generator);
            ASSERT_GE(d, c.low);
            ASSERT_LE(d, c.high);
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        if (c.high - c.low < 100) {  // small ranges are covered end to end
            EXPECT_EQ(lowest, c.low);
            EXPECT_EQ(highest, c.high);
        }
    }
}

}  // namespace
}  // namespace velantis
