#include "platform/display/compositor_frames.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/experiment/presentation_tracker.h"
#include "platform/display/event_clock.h"

namespace velantis {
namespace {

constexpr MonoTime kMs = 1000;
constexpr std::uint32_t kInterval60Ns = 16'666'667;
constexpr MonoTime kInterval60Us = 16'666;

// Whether the frames take the latest report for one on vertical sync: a
// commit then leaves after the refresh before its own, not when it is due.
bool commits_follow_refreshes(const CompositorFrames& frames) {
    const MonoTime target = 5'000'000 * kMs;
    return frames.commit_at(target, target) != target;
}

TEST(PresentationFlags, AreWrittenByNameJoinedWithPlus) {
    using namespace presentation_flag;
    struct Case {
        std::uint32_t flags;
        const char* text;
    };
    for (const Case c :
         {Case{0, "none"}, Case{kVsync, "vsync"}, Case{kHwCompletion, "hw_completion"},
          Case{kVsync | kHwClock | kHwCompletion, "vsync+hw_clock+hw_completion"},
          Case{kZeroCopy | kVsync, "vsync+zero_copy"},
          Case{kVsync | kHwClock | kHwCompletion | kZeroCopy, "vsync+hw_clock+hw_completion+zero_copy"},
          // A flag of a later protocol version is not named.
          Case{0x10 | kHwClock, "hw_clock"}}) {
        EXPECT_EQ(presentation_flags_text(c.flags), c.text) << c.flags;
    }
}

// A compositor on vertical sync counts the display's refreshes: a commit for
// a refresh leaves just after the one before it, whenever in that interval
// the picture is due.
TEST(CompositorFrames, OnVerticalSyncTheCompositorsCountIsKeptAndACommitFollowsThePreviousRefresh) {
    using namespace presentation_flag;
    CompositorFrames frames;
    const MonoTime t0 = 1'000'000 * kMs;
    EXPECT_EQ(frames.add(t0, kInterval60Ns, 5000, kVsync | kHwClock | kHwCompletion), 5000u);
    EXPECT_EQ(frames.add(t0 + 3 * kInterval60Us, kInterval60Ns, 5003, kVsync | kHwClock), 5003u);
    EXPECT_TRUE(commits_follow_refreshes(frames));
    const MonoTime target = frames.expected_at(5006);
    EXPECT_NEAR(static_cast<double>(target - (t0 + 6 * kInterval60Us)), 0, 2);
    const MonoTime after_previous = target - kInterval60Us + CompositorFrames::kAfterRefreshUs;
    EXPECT_EQ(frames.commit_at(target, target - 10 * kMs), after_previous);
    EXPECT_EQ(frames.commit_at(target, target), after_previous);
}

// A compositor that paints whenever it is given something (headless ones)
// counts painted frames, or nothing: refreshes are counted from the reports'
// moments, and a commit leaves when its picture is due, as a frame is
// presented after the commits it carries.
TEST(CompositorFrames, WithoutVerticalSyncRefreshesAreCountedByTimeAndACommitLeavesWhenDue) {
    using namespace presentation_flag;
    CompositorFrames frames;
    const MonoTime t0 = 2'000'000 * kMs;
    struct Report {
        MonoTime presented;
        std::uint64_t counter;  // painted frames, one by one
        std::uint32_t flags;
        std::uint64_t msc;
    };
    for (const Report r :
         {Report{t0, 1, kHwCompletion, 0}, Report{t0 + 17 * kMs, 2, kHwCompletion, 1},
          Report{t0 + 55 * kMs, 3, kHwCompletion, 3}, Report{t0 + 101 * kMs, 4, kHwCompletion, 6},
          // weston's headless output: no counter, no flags
          Report{t0 + 140 * kMs, 0, 0, 8}}) {
        EXPECT_EQ(frames.add(r.presented, kInterval60Ns, r.counter, r.flags), r.msc) << r.presented - t0;
    }
    EXPECT_FALSE(commits_follow_refreshes(frames));
    const MonoTime target = t0 + 200 * kMs;
    EXPECT_EQ(frames.commit_at(target, target - 9 * kMs), target - 9 * kMs);
    // A vsync flag with no counter is no count to keep.
    EXPECT_EQ(frames.add(t0 + 150 * kMs, kInterval60Ns, 0, kVsync), 9u);
    EXPECT_FALSE(commits_follow_refreshes(frames));
    // A new interval counts from the latest report on: 20 ms at 50 Hz is one.
    EXPECT_EQ(frames.add(t0 + 170 * kMs, 20'000'000, 0, 0), 10u);
    // The compositor's own count, once it presents on vertical sync.
    EXPECT_EQ(frames.add(t0 + 190 * kMs, 20'000'000, 7000, kVsync), 7000u);
    EXPECT_TRUE(commits_follow_refreshes(frames));
    EXPECT_EQ(frames.expected_at(7002), t0 + 230 * kMs);
}

// Frames painted closer together than the refresh (a headless compositor's
// timer) are counted by their time from the first, not frame by frame, so
// that the rate learnt from the count is the refresh's.
TEST(CompositorFrames, RefreshesCountedByTimeDoNotAddUpTheirRounding) {
    CompositorFrames frames;
    const MonoTime t0 = 3'000'000 * kMs;
    for (int i = 0; i <= 10; ++i) {
        const MonoTime presented = t0 + i * 12'700;
        EXPECT_EQ(frames.add(presented, kInterval60Ns, 0, 0),
                  static_cast<std::uint64_t>(std::llround(i * 12'700 / 16'666.667)))
            << i;
    }
}

// The refresh a picture was shown on: the compositor's count on vertical
// sync; without it, counted from the moment the picture was due, so that a
// picture that came up with the first frame after its commit is on its
// target, whatever the compositor's frame clock's phase, and one that came a
// frame later is not.
TEST(CompositorFrames, APicturesRefreshOffVerticalSyncIsCountedFromItsDueMoment) {
    using namespace presentation_flag;
    const MonoTime due = 4'000'000 * kMs;
    constexpr std::uint64_t kTarget = 240;
    struct Case {
        const char* what;
        std::uint64_t counter;
        std::uint32_t flags;
        MonoTime after_due;
        std::uint64_t shown;
    };
    for (const Case c : {
             Case{"vsync: the compositor's count", 7003, kVsync, 500, 7003},
             Case{"vsync: the compositor's count, however late", 7009, kVsync, 40 * kMs, 7009},
             Case{"no vsync: presented when due", 0, 0, 0, kTarget},
             Case{"no vsync: 0.99 ms after", 0, 0, 990, kTarget},
             Case{"no vsync: 11.75 ms after (a frame clock's late phase)", 0, kHwCompletion, 11'750, kTarget},
             Case{"no vsync: one whole interval after", 0, 0, kInterval60Us, kTarget},
             Case{"no vsync: just over one interval after", 0, 0, kInterval60Us + 200, kTarget + 1},
             Case{"no vsync: three and a half intervals after", 0, 0, 3 * kInterval60Us + 8 * kMs,
                  kTarget + 3},
         }) {
        CompositorFrames frames;
        frames.add(due - 100 * kMs, kInterval60Ns, c.counter == 0 ? 0 : c.counter - 6, c.flags);
        const std::uint64_t reported = frames.add(due + c.after_due, kInterval60Ns, c.counter, c.flags);
        EXPECT_EQ(frames.picture_refresh(reported, kTarget, due, due + c.after_due), c.shown) << c.what;
    }
}

// Which reports count their refresh from the picture's due moment: those of
// a compositor's flags without vsync, and no other display's.
TEST(CompositorFrames, OnlyACompositorsReportWithoutVsyncIsCountedFromTheDueMoment) {
    struct Case {
        const char* how;
        bool without_vsync;
    };
    for (const Case c :
         {Case{"none", true}, Case{"hw_completion", true}, Case{"hw_clock+hw_completion", true},
          Case{"hw_completion+zero_copy", true}, Case{"vsync", false},
          Case{"vsync+hw_clock+hw_completion", false}, Case{"x_present", false},
          Case{"x_present+composited", false}, Case{"", false}, Case{"hw_completion+", false}}) {
        EXPECT_EQ(reported_without_vsync(c.how), c.without_vsync) << '"' << c.how << '"';
    }
}

// The missed flag of a shown disc: off vertical sync by the count from the
// due moment alone, whatever the fitted refresh's moment; elsewhere also a
// presentation long after the refresh meant.
TEST(CompositorFrames, AReportWithoutVsyncIsMissedByItsCountAloneOthersAlsoByTheirLateness) {
    const RefreshTarget target{500, 8'000'000 * kMs};
    struct Case {
        const char* how;
        std::uint64_t shown_msc;
        MonoTime after_expected;
        bool missed;
    };
    for (const Case c : {Case{"hw_completion", 500, 11'750, false}, Case{"hw_completion", 501, 990, true},
                         Case{"none", 500, 16 * kMs, false}, Case{"vsync+hw_clock", 500, 11'750, true},
                         Case{"x_present", 500, 11'750, true}, Case{"x_present", 500, 990, false},
                         Case{"vsync", 501, 990, true}}) {
        PresentationTracker tracker;
        tracker.asked(7, target, kInterval60Us, target.expected_at - 20 * kMs);
        PresentCompletion completion{
            7, true, false, {c.shown_msc, target.expected_at + c.after_expected}, c.how};
        const PresentationTracker::Completed done = tracker.completed(completion);
        ASSERT_TRUE(done.shown.has_value()) << c.how;
        ASSERT_TRUE(done.shown->refresh.has_value()) << c.how;
        EXPECT_EQ(done.shown->refresh->missed, c.missed)
            << c.how << " " << c.shown_msc << " " << c.after_expected;
    }
}

TEST(CompositorFrames, AssumesSixtyHertzUntilAReportGivesTheInterval) {
    CompositorFrames frames;
    EXPECT_FALSE(frames.known());
    EXPECT_NEAR(frames.interval_us(), 16'666.7, 0.1);
    frames.add(1'000'000, 0, 0, 0);
    EXPECT_TRUE(frames.known());
    EXPECT_NEAR(frames.interval_us(), 16'666.7, 0.1);
    frames.add(1'020'000, 6'944'444, 0, 0);  // 144 Hz
    EXPECT_NEAR(frames.interval_us(), 6'944.4, 0.1);
}

// The stamps of a compositor one cannot ask for its time are judged by the
// first events: handled shortly after their stamps on the same clock, or not.
TEST(EventStampCheck, JudgesTheStampsByTheFirstEventsHandled) {
    const MonoTime now = 9'000'000 * kMs + 400;
    const auto ms = [](MonoTime t) { return static_cast<std::uint32_t>(t / 1000); };
    using Verdict = EventStampCheck::Verdict;
    struct Case {
        const char* what;
        std::vector<MonoTime> lags;  // how long before its handling each event was stamped
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"the same clock, one event handled at once", {30 * kMs, 2 * kMs, 45 * kMs}, Verdict::OnClock},
        {"the same clock, a busy loop", {20 * kMs, 25 * kMs, 60 * kMs}, Verdict::OnClock},
        {"the raw monotonic clock, 176 ms behind", {176 * kMs, 177 * kMs, 180 * kMs}, Verdict::OffClock},
        {"a clock ahead of the program's", {2 * kMs, -3 * kMs}, Verdict::OffClock},
        {"stamps rounded to the nearest millisecond", {-1 * kMs, 3 * kMs, 4 * kMs}, Verdict::OnClock},
        {"too few events yet", {1 * kMs, 1 * kMs}, Verdict::Checking},
    };
    for (const Case& c : cases) {
        EventStampCheck check;
        MonoTime handled = now;
        for (const MonoTime lag : c.lags) {
            check.observe(ms(handled - lag), handled);
            handled += 100 * kMs;
        }
        EXPECT_EQ(check.verdict(), c.verdict) << c.what;
    }
    // A verdict stands; the 32-bit stamps wrap after 49.7 days.
    EventStampCheck check;
    const MonoTime wrap = (static_cast<MonoTime>(0xFFFFFFFFu) + 1) * 1000 + 500;
    for (int i = 0; i < EventStampCheck::kEventsJudged; ++i) check.observe(0xFFFFFFFFu, wrap);
    EXPECT_EQ(check.verdict(), Verdict::OnClock);
    check.observe(ms(wrap) + 50, wrap);
    EXPECT_EQ(check.verdict(), Verdict::OnClock);
}

}  // namespace
}  // namespace velantis
