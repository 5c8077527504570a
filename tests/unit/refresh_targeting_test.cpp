#include "app/experiment/refresh_targeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "tests/unit/scripted_display.h"

namespace velantis {

namespace testing {
// What the tests read of the targeting beyond what the display timing needs.
class RefreshTargetingTestView {
  public:
    static std::optional<MonoTime> hand_over_at(const RefreshTargeting& targeting) {
        return targeting.hand_over_at();
    }
};
}  // namespace testing

namespace {

std::optional<MonoTime> hand_over_at(const RefreshTargeting& targeting) {
    return testing::RefreshTargetingTestView::hand_over_at(targeting);
}

using State = RefreshTargeting::State;

constexpr double kSixtyHz = 1e6 / 60;
constexpr MonoTime kPhase = 4'000'000'000;  // the display's refresh 0
constexpr MonoTime kStart = kPhase + 1'234'567;
constexpr MonoTime kHour = 3'600'000'000;
constexpr MonoTime kSecond = 1'000'000;
constexpr int kX = 140;
constexpr int kY = 90;

// How long before its refresh an X server takes a picture, in refreshes.
constexpr double kXvfbLead = 0.5;  // Xvfb's simulated refresh
constexpr double kFlipLead = 1.0;  // a server that queues its flip on the refresh before

ScriptedDisplay::Setup sixty_hz(double take_lead) {
    ScriptedDisplay::Setup setup;
    setup.interval_us = kSixtyHz;
    setup.phase = kPhase;
    setup.take_lead_refreshes = take_lead;
    setup.start = kStart;
    return setup;
}

Cairo::RefPtr<Cairo::ImageSurface> square() { return Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 8, 8); }

// The policy in the program's main loop, on the display's time: reports are
// read as soon as they can be, check() runs when next_check() says, a broken
// connection is seen, and what the policy tells its handlers is kept.
struct Loop {
    explicit Loop(ScriptedDisplay::Setup setup) : display(std::move(setup)), targeting(display) {
        targeting.on_shown([this](const std::optional<StimulusShown>& s) { shown.push_back(s); });
        targeting.on_stray([this] { ++strays; });
        targeting.on_withdrawn_shown([this] { ++withdrawn_shown; });
        targeting.on_changed([this] { ++changes; });
    }

    [[nodiscard]] MonoTime now() const { return display.now(); }

    void run_until(MonoTime end, const std::function<bool()>& done = {}) {
        for (int step = 0; step < 1'000'000; ++step) {
            const MonoTime at = now();
            if (display.broken() && !loss_seen) {
                loss_seen = true;
                targeting.connection_lost();
            }
            if (display.readable()) {
                targeting.take_reports(at);
                left_unread = left_unread || display.readable();
            }
            if (const auto check = targeting.next_check(); check && *check <= at) targeting.check(at);
            if (at >= end || (done && done())) return;
            MonoTime next = end;
            if (const auto report = display.next_report_at()) next = std::min(next, *report);
            if (const auto check = targeting.next_check(); check && *check > at)
                next = std::min(next, *check);
            display.advance_to(next);
        }
        ADD_FAILURE() << "the loop did not get to " << end;
    }

    void learn() {
        targeting.start(now());
        run_until(now() + 10 * kSecond, [this] { return targeting.state() != State::Learning; });
    }

    // A trial's disc due at `due`: the policy says when to wake, the loop
    // wakes `late` after that and hands the disc over.
    bool present_due(MonoTime due, MonoTime late = 0) {
        const MonoTime wake = targeting.wake_at(due);
        run_until(std::max(now(), wake + late));
        return targeting.present(disc, without, kX, kY, due, now());
    }

    // The screen entry of refresh `msc`, if a picture went up on it.
    [[nodiscard]] const ScriptedDisplay::Showing* showing_on(std::uint64_t msc) const {
        for (const ScriptedDisplay::Showing& s : display.screen()) {
            if (s.msc == msc) return &s;
        }
        return nullptr;
    }

    ScriptedDisplay display;
    RefreshTargeting targeting;
    const Cairo::RefPtr<Cairo::ImageSurface> disc = square();
    const Cairo::RefPtr<Cairo::ImageSurface> without = square();
    std::vector<std::optional<StimulusShown>> shown;
    int strays = 0;
    int withdrawn_shown = 0;
    int changes = 0;
    bool loss_seen = false;
    bool left_unread = false;  // reports the display sent stayed unread when the loop asked for them
};

// A due moment about a second and a half on, `into` µs past a refresh.
MonoTime due_past_a_refresh(const Loop& loop, MonoTime into) {
    const std::uint64_t msc = loop.display.first_refresh_at_or_after(loop.now() + 3 * kSecond / 2);
    return loop.display.refresh_at(msc) + into;
}

// The scripted display itself, so that what the policy is judged against is
// the server's rule: a picture for a refresh not taken yet replaces the one
// there (which completes as skipped at once); a picture too late for its
// refresh's take shows on the next refresh still ahead of its take.
TEST(ScriptedDisplay, ShowsPresentedPicturesByTheServersRules) {
    enum class Asked { Both, SecondAtTake, FirstAfterTake };
    struct Case {
        const char* name;
        Asked asked;
        // The picture on refreshes 103 and 104 (0 or 1: the first or the second presented; -1 none).
        std::pair<int, int> on;
        bool first_skipped;
    };
    for (const double lead : {kXvfbLead, kFlipLead}) {
        for (const Case& c : {
                 Case{"a second picture before the take replaces the first", Asked::Both, {1, -1}, true},
                 Case{"a second picture at the take: a refresh later", Asked::SecondAtTake, {0, 1}, false},
                 Case{"a picture after its take: on the next refresh", Asked::FirstAfterTake, {-1, 0}, false},
             }) {
            SCOPED_TRACE(::testing::Message() << c.name << ", lead " << lead);
            ScriptedDisplay display(sixty_hz(lead));
            display.advance_to(display.refresh_at(100) + 1'000);
            const std::array pictures{square(), square()};
            display.load(0, pictures[0]);
            display.load(1, pictures[1]);
            if (c.asked == Asked::FirstAfterTake) display.advance_to(display.take_at(103) + 1);
            const std::uint32_t first = display.present_at(0, 3, 4, 103, 0);
            ASSERT_TRUE(display.flush());
            std::uint32_t second = 0;
            if (c.asked != Asked::FirstAfterTake) {
                display.advance_to(display.take_at(103) - (c.asked == Asked::Both ? 1 : 0));
                second = display.present_at(1, 3, 4, 103, 0);
                ASSERT_TRUE(display.flush());
            }
            const std::vector<PresentCompletion> at_once = display.take_completions();
            ASSERT_EQ(at_once.size(), c.first_skipped ? 1U : 0U);
            if (c.first_skipped) {
                EXPECT_EQ(at_once[0].serial, first);
                EXPECT_TRUE(at_once[0].of_picture && at_once[0].skipped);
            }
            display.advance_to(display.refresh_at(104) + 1'000);
            // Each picture shown completes at its refresh and stays on screen from then.
            std::vector<std::pair<std::uint64_t, std::uint32_t>> completed;  // refresh, serial
            for (const PresentCompletion& done : display.take_completions()) {
                EXPECT_TRUE(done.of_picture && !done.skipped);
                EXPECT_EQ(done.refresh.ust, display.refresh_at(done.refresh.msc));
                completed.emplace_back(done.refresh.msc, done.serial);
            }
            std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;
            std::vector<std::pair<std::uint64_t, Cairo::RefPtr<Cairo::ImageSurface>>> screen;
            for (const auto& [msc, which] : {std::pair<std::uint64_t, int>(103, c.on.first),
                                             std::pair<std::uint64_t, int>(104, c.on.second)}) {
                if (which < 0) continue;
                expected.emplace_back(msc, which == 0 ? first : second);
                screen.emplace_back(msc, pictures[static_cast<std::size_t>(which)]);
            }
            EXPECT_EQ(completed, expected);
            std::vector<std::pair<std::uint64_t, Cairo::RefPtr<Cairo::ImageSurface>>> shown;
            for (const ScriptedDisplay::Showing& up : display.screen()) {
                EXPECT_EQ(up.from, display.refresh_at(up.msc));
                EXPECT_EQ(std::pair(up.x, up.y), std::pair(3, 4));
                shown.emplace_back(up.msc, up.picture);
            }
            EXPECT_EQ(shown, screen);
        }
    }
}

TEST(ScriptedDisplay, ReportsTheRefreshesAskedForOnItsClockAfterItsLatency) {
    ScriptedDisplay::Setup setup = sixty_hz(kXvfbLead);
    setup.report_latency_us = 3'000;
    setup.ust_offset_us = kHour;
    ScriptedDisplay display(setup);
    const MonoTime asked = display.refresh_at(200) + 5'000;
    display.advance_to(asked);
    const std::uint32_t passed = display.notify_at(200);  // just passed: answered at once
    const std::uint32_t next = display.notify_next();
    const std::uint32_t later = display.notify_at(203);
    ASSERT_TRUE(display.flush());
    display.notify_next();  // never sent
    using Read = std::vector<std::pair<std::uint32_t, RefreshReport>>;
    const auto read_at = [&display](MonoTime t) {
        display.advance_to(t);
        Read read;
        for (const PresentCompletion& done : display.take_completions()) {
            EXPECT_FALSE(done.of_picture || done.skipped);
            read.emplace_back(done.serial, done.refresh);
        }
        return read;
    };
    const auto of = [&display](std::uint64_t msc) {
        return RefreshReport{msc, display.refresh_at(msc) + kHour};
    };
    const auto same = [](const Read& a, const Read& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second.msc == y.second.msc && x.second.ust == y.second.ust;
        });
    };
    EXPECT_EQ(display.next_report_at(), asked + 3'000);
    EXPECT_TRUE(read_at(asked + 2'999).empty());
    EXPECT_TRUE(same(read_at(asked + 3'000), Read{{passed, of(200)}}));
    EXPECT_EQ(display.next_report_at(), display.refresh_at(201) + 3'000);
    EXPECT_TRUE(same(read_at(display.refresh_at(203) + 3'000), Read{{next, of(201)}, {later, of(203)}}));
    EXPECT_TRUE(read_at(display.refresh_at(210)).empty());
    EXPECT_FALSE(display.next_report_at().has_value());

    display.stop_reporting();
    display.notify_next();
    ASSERT_TRUE(display.flush());
    EXPECT_FALSE(display.next_report_at().has_value());
    EXPECT_TRUE(read_at(display.refresh_at(220)).empty());
    display.break_connection();
    EXPECT_TRUE(display.broken());
    EXPECT_FALSE(display.flush());
}

TEST(RefreshTargeting, LearnsTheRefreshWithoutBlockingAndDrawsTheDiscAtOnceMeanwhile) {
    Loop loop(sixty_hz(kXvfbLead));
    loop.targeting.start(kStart);
    EXPECT_EQ(loop.targeting.state(), State::Learning);
    loop.run_until(kStart + 100'000);
    ASSERT_EQ(loop.targeting.state(), State::Learning);
    // A trial meanwhile: the loop wakes at the due moment itself, and the
    // caller draws the disc, as nothing goes to the display.
    const MonoTime due = kStart + 140'000;
    EXPECT_EQ(loop.targeting.wake_at(due), due);
    loop.run_until(due);
    EXPECT_FALSE(loop.targeting.present(loop.disc, loop.without, kX, kY, due, due));
    EXPECT_FALSE(loop.targeting.awaiting());
    EXPECT_EQ(loop.targeting.timing_event(due + 150'000), TimingEventEffect::None);
    EXPECT_EQ(loop.changes, 0);

    loop.run_until(kStart + 10 * kSecond, [&] { return loop.targeting.state() != State::Learning; });
    ASSERT_EQ(loop.targeting.state(), State::Ready);
    EXPECT_EQ(loop.changes, 1);
    EXPECT_NEAR(loop.targeting.refresh().rate_hz(), 60, 0.001);
    // Thirty refreshes watched, and not many more.
    EXPECT_LT(loop.now() - kStart, static_cast<MonoTime>(32 * kSixtyHz));
    EXPECT_EQ(loop.display.presentations_received(), 0);
    EXPECT_TRUE(loop.display.screen().empty());
    EXPECT_FALSE(loop.targeting.next_check().has_value());
}

TEST(RefreshTargeting, JitteredReportsOfThirtyRefreshesGiveTheRateWithinATenthOfAHertz) {
    constexpr double kHz = 60.002;
    for (const unsigned seed : {1U, 2U, 3U, 4U}) {
        SCOPED_TRACE(seed);
        ScriptedDisplay::Setup setup = sixty_hz(kXvfbLead);
        setup.interval_us = 1e6 / kHz;
        std::mt19937 random(seed);
        for (int i = 0; i < 30; ++i) setup.jitter_us.push_back(static_cast<MonoTime>(random() % 2001) - 1000);
        Loop loop(setup);
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        EXPECT_NEAR(loop.targeting.refresh().rate_hz(), kHz, 0.1);
    }
}

// The loop takes its moment, then reads the reports: one that arrived in
// between lies a little past that moment and is on the clock all the same.
TEST(RefreshTargeting, AReportReadJustAfterTheLoopTookItsMomentIsOnTheClock) {
    Loop loop(sixty_hz(kXvfbLead));
    loop.targeting.start(loop.now());
    for (int i = 0; i < 100 && loop.targeting.state() == State::Learning; ++i) {
        const std::optional<MonoTime> report = loop.display.next_report_at();
        ASSERT_TRUE(report.has_value());
        loop.display.advance_to(*report);
        loop.targeting.take_reports(*report - 5'000);
    }
    EXPECT_EQ(loop.targeting.state(), State::Ready) << loop.targeting.why_failed();
}

TEST(RefreshTargeting, LearningFailsOnReportsOnAnotherClockAndOnADisplayThatDoesNotAnswer) {
    enum class Answer { AtOnce, Never, Late };
    struct Case {
        const char* name;
        MonoTime ust_offset;
        Answer answer;
    };
    for (const Case& c : {
             Case{"reports an hour ahead of this computer's clock", kHour, Answer::AtOnce},
             Case{"reports an hour behind it", -kHour, Answer::AtOnce},
             Case{"never answers", 0, Answer::Never},
             Case{"answers only after learning gave up", 0, Answer::Late},
         }) {
        SCOPED_TRACE(c.name);
        ScriptedDisplay::Setup setup = sixty_hz(kXvfbLead);
        setup.ust_offset_us = c.ust_offset;
        setup.report_latency_us = c.answer == Answer::Late ? 1'500'000 : 0;
        Loop loop(setup);
        if (c.answer == Answer::Never) loop.display.stop_reporting();
        loop.targeting.start(kStart);
        const std::optional<MonoTime> give_up = loop.targeting.next_check();
        ASSERT_TRUE(give_up.has_value());
        const MonoTime first_refresh =
            loop.display.refresh_at(loop.display.first_refresh_at_or_after(kStart));
        loop.run_until(first_refresh - 1);
        EXPECT_EQ(loop.targeting.state(), State::Learning);
        // Reports off this computer's clock fail at once; a display that does
        // not answer fails when the policy stops waiting.
        loop.run_until(c.answer == Answer::AtOnce ? first_refresh : *give_up - 1);
        if (c.answer != Answer::AtOnce) {
            EXPECT_EQ(loop.targeting.state(), State::Learning);
            loop.run_until(*give_up);
        }
        EXPECT_EQ(loop.targeting.state(), State::Failed);
        EXPECT_FALSE(loop.targeting.why_failed().empty());
        EXPECT_EQ(loop.changes, 1);
        EXPECT_FALSE(loop.targeting.next_check().has_value());

        // From then on the disc is drawn at once.
        const MonoTime due = loop.now() + 50'000;
        EXPECT_EQ(loop.targeting.wake_at(due), due);
        loop.run_until(due);
        EXPECT_FALSE(loop.targeting.present(loop.disc, loop.without, kX, kY, due, due));
        // What the display still sends is read (a descriptor left readable
        // would wake the loop over and over) and changes nothing.
        loop.run_until(loop.now() + kSecond);
        EXPECT_FALSE(loop.left_unread);
        EXPECT_EQ(loop.targeting.state(), State::Failed);
        EXPECT_EQ(loop.changes, 1);
        EXPECT_EQ(loop.display.presentations_received(), 0);
    }
}

TEST(RefreshTargeting, ChangedFiresWhenLearningEndsAndWhenTheRateAsShownChanges) {
    Loop loop(sixty_hz(kXvfbLead));
    loop.learn();
    ASSERT_EQ(loop.targeting.state(), State::Ready);
    EXPECT_EQ(loop.changes, 1);
    // Each trial's press asks the display of its next refresh, a second
    // apart; the moment to wake for its disc is a query that asks nothing.
    const auto trial_wake_up = [&loop] {
        EXPECT_EQ(loop.targeting.timing_event(loop.now()), TimingEventEffect::None);
        ASSERT_TRUE(loop.display.next_report_at().has_value());
        loop.run_until(loop.now() + kSecond);
        EXPECT_GT(loop.targeting.wake_at(loop.now() + kSecond / 2), loop.now());
        EXPECT_FALSE(loop.display.next_report_at().has_value());
    };
    for (int i = 0; i < 3; ++i) trial_wake_up();
    EXPECT_EQ(loop.changes, 1);  // on the line learnt: the rate as shown stays

    // The display changes mode to 50 Hz: the reports leave the line, and the
    // third in a row makes the rate learnt again.
    loop.display.change_interval(loop.display.first_refresh_at_or_after(loop.now() + 100'000), 20'000);
    loop.run_until(loop.now() + 200'000);
    trial_wake_up();
    trial_wake_up();
    EXPECT_EQ(loop.changes, 1);
    trial_wake_up();
    EXPECT_EQ(loop.changes, 2);
    EXPECT_NEAR(loop.targeting.refresh().rate_hz(), 50, 0.01);
    EXPECT_EQ(loop.targeting.state(), State::Ready);
}

// The rate shown to 0.1 Hz follows the fit once the fit has moved clear of
// the figure shown, and not while a rate near the middle of two figures
// wanders across it (each change would write the data file's lines again).
TEST(RefreshTargeting, TheRateShownFollowsTheFitOnlyOnceItMovedClearOfTheFigureShown) {
    struct Case {
        double shown;
        double fitted;
        double to_show;
    };
    for (const Case c : {Case{59.96, 59.94, 59.96}, Case{59.94, 59.96, 59.94}, Case{59.96, 60.04, 59.96},
                         Case{59.96, 60.06, 60.06}, Case{60.00, 60.06, 60.00}, Case{60.04, 60.12, 60.12},
                         Case{60.00, 50.00, 50.00}, Case{64.2, 60.0, 60.0}}) {
        EXPECT_DOUBLE_EQ(rate_to_show(c.shown, c.fitted), c.to_show) << c.shown << " " << c.fitted;
    }
}

TEST(RefreshTargeting, TheDiscGoesUpOnTheFirstRefreshAtOrAfterItsDueMomentOrReportsItsMiss) {
    struct Case {
        const char* name;
        double take_lead;
        MonoTime due_into_refresh;  // µs past the refresh before the target
        MonoTime woke_late;         // the loop woke this long after the moment asked for
        MonoTime report_latency;
        std::uint64_t refreshes_late;
        bool missed;
    };
    for (const Case& c : {
             Case{"on time", kXvfbLead, 1'000, 0, 0, 0, false},
             Case{"on time, flip", kFlipLead, 15'500, 0, 0, 0, false},
             Case{"on time, its report read 40 ms later", kXvfbLead, 8'000, 0, 40'000, 0, false},
             Case{"woke 12 ms late, still before the take", kXvfbLead, 1'000, 12'000, 0, 0, false},
             Case{"woke 12 ms late, after the take", kFlipLead, 1'000, 12'000, 0, 1, true},
             Case{"woke 65 ms late", kXvfbLead, 15'500, 65'000, 0, 3, true},
             Case{"woke 65 ms late, flip", kFlipLead, 1'000, 65'000, 0, 4, true},
             Case{"woke 65 ms late, its report read 40 ms later", kFlipLead, 8'000, 65'000, 40'000, 4, true},
         }) {
        SCOPED_TRACE(c.name);
        Loop loop(sixty_hz(c.take_lead));
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        loop.display.set_report_latency(c.report_latency);
        const MonoTime due = due_past_a_refresh(loop, c.due_into_refresh);
        const std::uint64_t target = loop.display.first_refresh_at_or_after(due);
        const std::uint64_t on = target + c.refreshes_late;
        ASSERT_TRUE(loop.present_due(due, c.woke_late));
        EXPECT_TRUE(loop.targeting.awaiting());

        loop.run_until(loop.display.refresh_at(on) + c.report_latency - 1);
        EXPECT_TRUE(loop.shown.empty());
        loop.run_until(loop.display.refresh_at(on) + c.report_latency + kSecond);
        ASSERT_EQ(loop.shown.size(), 1U);
        EXPECT_EQ(loop.shown[0],
                  (StimulusShown{loop.display.refresh_at(on), RefreshRecord{target, on, c.missed, {}}}));
        EXPECT_EQ(loop.strays, 0);
        EXPECT_FALSE(loop.targeting.awaiting());
        EXPECT_FALSE(hand_over_at(loop.targeting).has_value());
        EXPECT_FALSE(loop.targeting.next_check().has_value());
        // On the screen: the disc, from that refresh, where it was asked for.
        ASSERT_EQ(loop.display.screen().size(), 1U);
        const ScriptedDisplay::Showing& up = loop.display.screen()[0];
        EXPECT_EQ(up.msc, on);
        EXPECT_EQ(up.picture, loop.disc);
        EXPECT_EQ(std::pair(up.x, up.y), std::pair(kX, kY));
    }
}

TEST(RefreshTargeting, AReportThatDoesNotComeInTimeIsGivenUpAtTheNextCheck) {
    struct Case {
        const char* name;
        bool reporting;
        MonoTime report_latency;
        bool shown;
        int strays;
    };
    for (const Case& c : {
             Case{"the display stops reporting", false, 0, false, 0},
             Case{"the report comes 200 ms after the refresh", true, 200'000, true, 0},
             Case{"the report comes 400 ms after the refresh", true, 400'000, false, 1},
             // A heavily loaded X server: the disc that comes after all is a
             // stray, redrawn over, and no second answer.
             Case{"the report comes 1.2 s after the refresh", true, 1'200'000, false, 1},
         }) {
        SCOPED_TRACE(c.name);
        Loop loop(sixty_hz(kXvfbLead));
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        if (!c.reporting) loop.display.stop_reporting();
        loop.display.set_report_latency(c.report_latency);
        ASSERT_TRUE(loop.present_due(due_past_a_refresh(loop, 5'000)));
        const std::optional<MonoTime> give_up = loop.targeting.next_check();
        ASSERT_TRUE(give_up.has_value());
        loop.run_until(*give_up - 1);
        EXPECT_EQ(loop.shown.size(), c.shown ? 1U : 0U);
        loop.run_until(*give_up);
        ASSERT_EQ(loop.shown.size(), 1U);
        EXPECT_EQ(loop.shown[0].has_value(), c.shown);
        EXPECT_FALSE(loop.targeting.awaiting());
        EXPECT_FALSE(loop.targeting.next_check().has_value());
        // Whatever still comes is not a second answer.
        loop.run_until(*give_up + kSecond);
        EXPECT_EQ(loop.shown.size(), 1U);
        EXPECT_EQ(loop.strays, c.strays);
        EXPECT_EQ(loop.targeting.state(), State::Ready);
    }
}

// The release that ends a trial, at a moment near the disc's hand-over and
// refresh.
TEST(RefreshTargeting, AReleaseTakesTheDiscBackUntilItsHandOverAndThenWaitsForItsReport) {
    enum class From { HandOver, Refresh };
    struct Case {
        const char* name;
        From from;
        MonoTime offset;
        MonoTime report_latency;
        bool loop_read_before_release;  // false: the report waits unread when the release comes
        TimingEventEffect effect;
    };
    for (const double lead : {kXvfbLead, kFlipLead}) {
        for (const Case& c : {
                 Case{"5 ms before the hand-over", From::HandOver, -5'000, 0, true,
                      TimingEventEffect::Withdrawn},
                 Case{"at the hand-over", From::HandOver, 0, 0, true, TimingEventEffect::Withdrawn},
                 Case{"just after the hand-over", From::HandOver, 1, 0, true,
                      TimingEventEffect::AwaitingReport},
                 Case{"3 ms before the refresh", From::Refresh, -3'000, 0, true,
                      TimingEventEffect::AwaitingReport},
                 Case{"after the refresh, before its report came", From::Refresh, 2'000, 5'000, true,
                      TimingEventEffect::AwaitingReport},
                 Case{"after the refresh, its report unread", From::Refresh, 2'000, 0, false,
                      TimingEventEffect::None},
             }) {
            SCOPED_TRACE(::testing::Message() << c.name << ", lead " << lead);
            Loop loop(sixty_hz(lead));
            loop.learn();
            ASSERT_EQ(loop.targeting.state(), State::Ready);
            loop.display.set_report_latency(c.report_latency);
            const MonoTime due = due_past_a_refresh(loop, 6'000);
            const std::uint64_t target = loop.display.first_refresh_at_or_after(due);
            const MonoTime refresh = loop.display.refresh_at(target);
            ASSERT_TRUE(loop.present_due(due));
            ASSERT_TRUE(hand_over_at(loop.targeting).has_value());
            const MonoTime release =
                (c.from == From::HandOver ? *hand_over_at(loop.targeting) : refresh) + c.offset;
            if (c.loop_read_before_release) {
                loop.run_until(release);
            } else {
                loop.run_until(refresh - 1);
                loop.display.advance_to(release);
            }
            ASSERT_TRUE(loop.shown.empty());
            EXPECT_EQ(loop.targeting.timing_event(release), c.effect);
            // Told of the onset first, the caller judges the release against it.
            EXPECT_EQ(loop.shown.size(), c.effect == TimingEventEffect::None ? 1U : 0U);
            loop.run_until(refresh + kSecond);

            EXPECT_EQ(loop.strays, 0);
            EXPECT_FALSE(loop.targeting.awaiting());
            if (c.effect == TimingEventEffect::Withdrawn) {
                // The same square without the disc went up on the disc's refresh instead.
                EXPECT_TRUE(loop.shown.empty());
                EXPECT_FALSE(loop.display.on_screen_after(loop.disc, kStart));
                const ScriptedDisplay::Showing* instead = loop.showing_on(target);
                ASSERT_NE(instead, nullptr);
                EXPECT_EQ(instead->picture, loop.without);
                EXPECT_EQ(std::pair(instead->x, instead->y), std::pair(kX, kY));
            } else {
                // The disc was seen after the release; the trial has its onset.
                ASSERT_EQ(loop.shown.size(), 1U);
                EXPECT_EQ(loop.shown[0], (StimulusShown{refresh, RefreshRecord{target, target, false, {}}}));
                EXPECT_TRUE(loop.display.on_screen_after(loop.disc, release));
            }
        }
    }
}

// Whatever the moment of the release, the policy's word holds: a disc taken
// back never reaches the screen, and a release that waits for the report
// gets exactly one answer, even from a display that stopped reporting.
TEST(RefreshTargeting, ItsWordOnAReleaseHoldsForEveryMomentAroundTheRefresh) {
    struct Display {
        const char* name;
        MonoTime report_latency;
        bool reporting;
    };
    for (const double lead : {kXvfbLead, kFlipLead}) {
        for (const Display& d : {
                 Display{"reports at once", 0, true},
                 Display{"reports 3 ms after", 3'000, true},
                 Display{"stopped reporting", 0, false},
             }) {
            int withdrawn = 0;
            int awaiting = 0;
            for (MonoTime offset = -25'000; offset <= 8'000; offset += 500) {
                SCOPED_TRACE(::testing::Message() << d.name << ", lead " << lead << ", release " << offset);
                Loop loop(sixty_hz(lead));
                loop.learn();
                ASSERT_EQ(loop.targeting.state(), State::Ready);
                loop.display.set_report_latency(d.report_latency);
                if (!d.reporting) loop.display.stop_reporting();
                const MonoTime due = due_past_a_refresh(loop, 3'000);
                const MonoTime refresh = loop.display.refresh_at(loop.display.first_refresh_at_or_after(due));
                ASSERT_TRUE(loop.present_due(due));
                const MonoTime hand_over = hand_over_at(loop.targeting).value();
                const MonoTime release = refresh + offset;
                ASSERT_GE(release, loop.now());
                loop.run_until(release);
                const std::size_t answers_before = loop.shown.size();
                const TimingEventEffect effect = loop.targeting.timing_event(release);
                const std::size_t answers_at = loop.shown.size();
                loop.run_until(refresh + kSecond);

                EXPECT_EQ(effect == TimingEventEffect::Withdrawn, release <= hand_over);
                EXPECT_EQ(loop.strays, 0);
                switch (effect) {
                    case TimingEventEffect::Withdrawn:
                        ++withdrawn;
                        EXPECT_FALSE(loop.display.on_screen_after(loop.disc, kStart));
                        EXPECT_TRUE(loop.shown.empty());
                        break;
                    case TimingEventEffect::AwaitingReport:
                        ++awaiting;
                        EXPECT_EQ(answers_at, 0U);
                        EXPECT_EQ(loop.shown.size(), 1U);
                        EXPECT_TRUE(loop.display.on_screen_after(loop.disc, release));
                        break;
                    case TimingEventEffect::None:
                        // The report came first: the release follows the onset.
                        EXPECT_EQ(answers_before, 1U);
                        ASSERT_EQ(loop.shown.size(), 1U);
                        ASSERT_TRUE(loop.shown[0].has_value());
                        EXPECT_LE(loop.shown[0]->onset, release);
                        break;
                }
            }
            EXPECT_GT(withdrawn, 0);
            EXPECT_GT(awaiting, 0);
        }
    }
}

TEST(RefreshTargeting, ACancelTakesTheDiscBackUntilItsHandOverAndThenLeavesItAStray) {
    for (const double lead : {kXvfbLead, kFlipLead}) {
        for (const bool in_time : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "lead " << lead << (in_time ? ", in time" : ", too late"));
            Loop loop(sixty_hz(lead));
            loop.learn();
            ASSERT_EQ(loop.targeting.state(), State::Ready);
            const MonoTime due = due_past_a_refresh(loop, 9'000);
            const std::uint64_t target = loop.display.first_refresh_at_or_after(due);
            ASSERT_TRUE(loop.present_due(due));
            const MonoTime cancel = *hand_over_at(loop.targeting) + (in_time ? -3'000 : 3'000);
            loop.run_until(cancel);
            loop.targeting.cancel(cancel);
            EXPECT_FALSE(loop.targeting.awaiting());
            loop.run_until(loop.display.refresh_at(target) + kSecond);

            EXPECT_TRUE(loop.shown.empty());
            const ScriptedDisplay::Showing* up = loop.showing_on(target);
            ASSERT_NE(up, nullptr);
            EXPECT_EQ(up->picture, in_time ? loop.without : loop.disc);
            EXPECT_EQ(loop.strays, in_time ? 0 : 1);
            EXPECT_EQ(loop.withdrawn_shown, 0);  // no release was taken back
        }
    }
}

// A display that takes the picture for a refresh earlier than the policy
// allows for (Xvfb's simulated refresh under a compositing manager takes it a
// refresh and a half ahead): a release taken back in time by the policy's
// rule finds the disc on the screen all the same, and is told so, so that the
// data count the release as one the disc followed.
TEST(RefreshTargeting, ADiscTakenBackThatReachesTheScreenAllTheSameIsTold) {
    constexpr double kCompositedLead = 1.5;
    for (const double lead : {kFlipLead, kCompositedLead}) {
        SCOPED_TRACE(::testing::Message() << "lead " << lead);
        Loop loop(sixty_hz(lead));
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        const MonoTime due = due_past_a_refresh(loop, 9'000);
        const std::uint64_t target = loop.display.first_refresh_at_or_after(due);
        ASSERT_TRUE(loop.present_due(due));
        const MonoTime release = *hand_over_at(loop.targeting) - 1'000;
        loop.run_until(release);
        EXPECT_EQ(loop.targeting.timing_event(release), TimingEventEffect::Withdrawn);
        loop.run_until(loop.display.refresh_at(target) + kSecond);
        const bool shown_anyway = lead > kFlipLead;
        EXPECT_EQ(loop.display.on_screen_after(loop.disc, release), shown_anyway);
        EXPECT_EQ(loop.withdrawn_shown, shown_anyway ? 1 : 0);
        EXPECT_EQ(loop.strays, shown_anyway ? 1 : 0);
        EXPECT_TRUE(loop.shown.empty());
    }
}

TEST(RefreshTargeting, AConnectionThatBreaksMidTrialEndsTheTrialsRefreshTiming) {
    enum class Breaks { AfterHandOver, BeforeATakeBack, BeforeThePresentation };
    struct Case {
        const char* name;
        Breaks breaks;
        std::size_t answers;  // told the disc never came
    };
    for (const Case& c : {
             Case{"the loop sees it closed while the disc is awaited", Breaks::AfterHandOver, 1},
             Case{"the release's take-back finds it closed", Breaks::BeforeATakeBack, 0},
             Case{"the presentation finds it closed", Breaks::BeforeThePresentation, 0},
         }) {
        SCOPED_TRACE(c.name);
        Loop loop(sixty_hz(kXvfbLead));
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        const MonoTime due = due_past_a_refresh(loop, 4'000);
        const MonoTime refresh = loop.display.refresh_at(loop.display.first_refresh_at_or_after(due));
        if (c.breaks == Breaks::BeforeThePresentation) {
            const MonoTime wake = loop.targeting.wake_at(due);
            loop.run_until(wake);
            loop.display.break_connection();
            EXPECT_FALSE(loop.targeting.present(loop.disc, loop.without, kX, kY, due, wake));
        } else {
            ASSERT_TRUE(loop.present_due(due));
            const MonoTime hand_over = *hand_over_at(loop.targeting);
            if (c.breaks == Breaks::AfterHandOver) {
                loop.run_until(hand_over + 1'000);
                loop.display.break_connection();
                loop.run_until(hand_over + 2'000);
            } else {
                loop.run_until(hand_over - 3'000);
                loop.display.break_connection();
                EXPECT_EQ(loop.targeting.timing_event(hand_over - 3'000), TimingEventEffect::Withdrawn);
            }
        }
        EXPECT_EQ(loop.targeting.state(), State::Failed);
        EXPECT_FALSE(loop.targeting.why_failed().empty());
        EXPECT_EQ(loop.changes, 2);
        EXPECT_FALSE(loop.targeting.awaiting());
        loop.run_until(refresh + kSecond);
        EXPECT_EQ(loop.shown, std::vector<std::optional<StimulusShown>>(c.answers, std::nullopt));
        EXPECT_FALSE(loop.display.on_screen_after(loop.disc, kStart));
        // The next trial's disc is drawn at once.
        const MonoTime next_due = loop.now() + kSecond;
        EXPECT_EQ(loop.targeting.wake_at(next_due), next_due);
        EXPECT_FALSE(loop.targeting.present(loop.disc, loop.without, kX, kY, next_due, next_due));
    }
}

// The fit of the refresh lost while the targeting is in use: the display's
// count goes back (a mode change, another monitor) or its reports give no
// rate a display has. The targeting never times by a fit it has not: it goes
// back to learning, says so, and the disc is drawn at once meanwhile; a disc
// the display has already is still timed by its own report.
TEST(RefreshTargeting, AFitLostInUseSendsItBackToLearningAndTheDiscIsDrawnAtOnceMeanwhile) {
    enum class Lost { BetweenTrials, UnderADiscBeforeItsHandOver, UnderADiscTheDisplayHas };
    enum class Change { CountBack, NoDisplaysRate };
    struct Case {
        const char* name;
        Change change;
        Lost lost;
        State learnt_again;  // once the learning that follows has ended
    };
    for (const Case& c : {
             Case{"the count goes back between trials", Change::CountBack, Lost::BetweenTrials, State::Ready},
             Case{"the refresh slows to 5 Hz between trials", Change::NoDisplaysRate, Lost::BetweenTrials,
                  State::Failed},
             Case{"the count goes back while the disc can still be taken back", Change::CountBack,
                  Lost::UnderADiscBeforeItsHandOver, State::Ready},
             Case{"the count goes back under a disc the display has", Change::CountBack,
                  Lost::UnderADiscTheDisplayHas, State::Ready},
         }) {
        SCOPED_TRACE(c.name);
        Loop loop(sixty_hz(kXvfbLead));
        loop.learn();
        ASSERT_EQ(loop.targeting.state(), State::Ready);
        ASSERT_EQ(loop.changes, 1);
        // The count goes back to 10 (its display restarted it).
        std::uint64_t back = 0;
        const auto change = [&loop, &c, &back] {
            if (c.change == Change::CountBack) {
                back = loop.display.first_refresh_at_or_after(loop.now()) - 10;
                loop.display.count_back(back);
            } else {
                loop.display.change_interval(loop.display.first_refresh_at_or_after(loop.now() + 100'000),
                                             200'000);
            }
        };
        MonoTime due = 0;
        std::uint64_t target = 0;
        switch (c.lost) {
            case Lost::BetweenTrials: {
                change();
                // Between trials the display tells nothing; three reports off
                // the line (a few trials' presses) are what a rate change needs.
                for (int press = 0; press < 4 && loop.targeting.state() == State::Ready; ++press) {
                    loop.run_until(loop.now() + kSecond);
                    EXPECT_EQ(loop.targeting.timing_event(loop.now()), TimingEventEffect::None);
                    loop.run_until(loop.now() + 300'000);
                }
                break;
            }
            case Lost::UnderADiscBeforeItsHandOver: {
                due = due_past_a_refresh(loop, 6'000);
                const MonoTime wake = loop.targeting.wake_at(due);
                // The press's report of the next refresh, on the count gone
                // back, comes in after the disc was handed over and before
                // its hand-over ends.
                const std::uint64_t next = loop.display.first_refresh_at_or_after(wake - 200'000);
                loop.run_until(loop.display.refresh_at(next) - 1'000);
                change();
                loop.display.set_report_latency(wake + 4'000 - loop.display.refresh_at(next));
                EXPECT_EQ(loop.targeting.timing_event(loop.now()), TimingEventEffect::None);
                loop.run_until(loop.display.refresh_at(next) + 1);
                loop.display.set_report_latency(0);
                loop.run_until(wake);
                ASSERT_TRUE(loop.targeting.present(loop.disc, loop.without, kX, kY, due, loop.now()));
                ASSERT_EQ(loop.targeting.state(), State::Ready);
                const MonoTime hand_over = hand_over_at(loop.targeting).value();
                ASSERT_GT(hand_over, wake + 4'000);
                loop.run_until(hand_over);
                break;
            }
            case Lost::UnderADiscTheDisplayHas: {
                due = due_past_a_refresh(loop, 6'000);
                target = loop.display.first_refresh_at_or_after(due);
                ASSERT_TRUE(loop.present_due(due));
                loop.run_until(*hand_over_at(loop.targeting) + 1);
                change();
                loop.run_until(loop.display.refresh_at(target) + 1);
                break;
            }
        }
        // Back to learning, and told so: the disc is drawn at once.
        ASSERT_EQ(loop.targeting.state(), State::Learning);
        EXPECT_EQ(loop.changes, 2);
        EXPECT_FALSE(loop.targeting.awaiting());
        EXPECT_EQ(loop.strays, 0);
        if (c.lost == Lost::UnderADiscTheDisplayHas) {
            ASSERT_EQ(loop.shown.size(), 1U);
            EXPECT_EQ(loop.shown[0], (StimulusShown{loop.display.refresh_at(target),
                                                    RefreshRecord{target, target - back, false, {}}}));
        } else {
            EXPECT_TRUE(loop.shown.empty());
        }
        if (c.lost == Lost::UnderADiscBeforeItsHandOver) {
            // Taken back: it never reaches the screen, however far on the
            // count gone back its refresh lies.
            loop.run_until(loop.now() + 3 * kSecond);
            EXPECT_FALSE(loop.display.on_screen_after(loop.disc, kStart));
            EXPECT_EQ(loop.strays, 0);
        }
        const MonoTime next_due = loop.now() + 20'000;
        if (loop.targeting.state() == State::Learning) {
            EXPECT_EQ(loop.targeting.wake_at(next_due), next_due);
            loop.run_until(next_due);
            EXPECT_FALSE(loop.targeting.present(loop.disc, loop.without, kX, kY, next_due, next_due));
        }
        // The learning that follows ends as the display allows.
        loop.run_until(loop.now() + 10 * kSecond,
                       [&loop] { return loop.targeting.state() != State::Learning; });
        EXPECT_EQ(loop.targeting.state(), c.learnt_again) << loop.targeting.why_failed();
        EXPECT_EQ(loop.changes, 3);
        if (c.learnt_again != State::Ready) continue;
        EXPECT_NEAR(loop.targeting.refresh().rate_hz(), 60, 0.001);
        // A disc on the count as it is now.
        const std::size_t shown_before = loop.shown.size();
        const MonoTime later = due_past_a_refresh(loop, 6'000);
        const std::uint64_t on = loop.display.first_refresh_at_or_after(later);
        ASSERT_TRUE(loop.present_due(later));
        loop.run_until(loop.display.refresh_at(on) + kSecond);
        ASSERT_EQ(loop.shown.size(), shown_before + 1);
        EXPECT_EQ(loop.shown.back(), (StimulusShown{loop.display.refresh_at(on),
                                                    RefreshRecord{on - back, on - back, false, {}}}));
    }
}

// How long before the display takes a picture a take-back must leave is the
// presentation's to say: an X server's hold on a queued picture by default,
// less for a display whose pictures wait in the program until its commit.
TEST(RefreshTargeting, ATakeBackMayLeaveUpToThePresentationsMarginBeforeTheTake) {
    for (const std::optional<MonoTime> margin :
         {std::optional<MonoTime>(), std::optional<MonoTime>(0), std::optional<MonoTime>(5'000)}) {
        const MonoTime in_force = margin.value_or(2'000);  // an X server's
        for (const MonoTime past_hand_over : {MonoTime{0}, MonoTime{1}}) {
            SCOPED_TRACE(::testing::Message()
                         << "margin " << in_force << ", " << past_hand_over << " µs past the hand-over");
            ScriptedDisplay::Setup setup = sixty_hz(kXvfbLead);
            setup.take_back_margin_us = margin;
            Loop loop(setup);
            loop.learn();
            ASSERT_EQ(loop.targeting.state(), State::Ready);
            const MonoTime due = due_past_a_refresh(loop, 6'000);
            const std::uint64_t target = loop.display.first_refresh_at_or_after(due);
            ASSERT_TRUE(loop.present_due(due));
            // The policy's take of the picture: a whole refresh before it.
            const MonoTime taken = loop.targeting.refresh().expected_at(target) -
                                   static_cast<MonoTime>(loop.targeting.refresh().interval_us());
            ASSERT_EQ(hand_over_at(loop.targeting), taken - in_force);
            const MonoTime release = taken - in_force + past_hand_over;
            loop.run_until(release);
            const bool withdrawn = past_hand_over == 0;
            EXPECT_EQ(loop.targeting.timing_event(release),
                      withdrawn ? TimingEventEffect::Withdrawn : TimingEventEffect::AwaitingReport);
            loop.run_until(loop.display.refresh_at(target) + kSecond);
            EXPECT_EQ(loop.display.on_screen_after(loop.disc, kStart), !withdrawn);
            EXPECT_EQ(loop.shown.size(), withdrawn ? 0U : 1U);
        }
    }
}

}  // namespace
}  // namespace velantis
