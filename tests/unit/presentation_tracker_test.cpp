#include "app/experiment/presentation_tracker.h"

#include <gtest/gtest.h>

namespace velantis {
namespace {

using Outcome = PresentationTracker::Outcome;

constexpr double kInterval = 16'667;
constexpr RefreshTarget kTarget{1200, 50'000'000};
constexpr MonoTime kAskedAt = kTarget.expected_at - 25'000;  // in good time

PresentCompletion picture(std::uint32_t serial, std::uint64_t msc, MonoTime ust, bool skipped = false) {
    return PresentCompletion{serial, true, skipped, RefreshReport{msc, ust}, skipped ? "" : "x_present"};
}

TEST(PresentationTracker, TheAwaitedPictureGivesItsOnsetAndWhetherItMissedItsRefresh) {
    struct Case {
        double interval_us;  // the refresh interval when the picture was asked for
        PresentCompletion completion;
        StimulusShown shown;
    };
    for (const Case& c : {
             // How the picture was presented goes with it.
             Case{kInterval,
                  picture(7, 1200, 50'000'210),
                  {50'000'210, RefreshRecord{1200, 1200, false, "x_present"}}},
             Case{kInterval,
                  picture(7, 1201, 50'016'900),
                  {50'016'900, RefreshRecord{1200, 1201, true, "x_present"}}},  // a refresh late
             Case{kInterval,
                  picture(7, 1200, 50'009'000),
                  {50'009'000, RefreshRecord{1200, 1200, true, "x_present"}}},  // late on its own count
             // Judged by the interval it was asked with: 9 ms is early in a 20 Hz refresh.
             Case{1e6 / 20,
                  picture(7, 1200, 50'009'000),
                  {50'009'000, RefreshRecord{1200, 1200, false, "x_present"}}},
         }) {
        PresentationTracker tracker;
        tracker.asked(7, kTarget, c.interval_us, kAskedAt);
        ASSERT_TRUE(tracker.awaiting());
        // Reports of other presentations, and of refreshes, are not it.
        EXPECT_EQ(tracker.completed(picture(6, 1199, 49'983'000)).outcome, Outcome::Other);
        EXPECT_EQ(tracker.completed(PresentCompletion{7, false, false, {1200, 50'000'100}, {}}).outcome,
                  Outcome::Other);
        const PresentationTracker::Completed done = tracker.completed(c.completion);
        EXPECT_EQ(done.outcome, Outcome::Shown);
        EXPECT_EQ(done.shown, std::optional<StimulusShown>(c.shown));
        EXPECT_FALSE(tracker.awaiting());
        // The same report again means nothing more.
        EXPECT_EQ(tracker.completed(c.completion).outcome, Outcome::Other);
    }
}

TEST(PresentationTracker, GivesUpInTimeAndTakesWhatComesLaterAsAStrayPicture) {
    PresentationTracker tracker;
    // At least 250 ms past the target, or six refreshes of a slow display.
    EXPECT_EQ(tracker.asked(7, kTarget, 1e6 / 144, kAskedAt), kTarget.expected_at + 250'000);
    // Asked only after its refresh (a loop held up): the patience runs from
    // the asking, as the display shows it on a later refresh.
    EXPECT_EQ(tracker.asked(7, kTarget, 1e6 / 144, kTarget.expected_at + 400'000),
              kTarget.expected_at + 650'000);
    EXPECT_EQ(tracker.asked(8, kTarget, 1e6 / 20, kAskedAt), kTarget.expected_at + 300'000);
    // Asking again gave the earlier one up: its picture is a stray one.
    EXPECT_EQ(tracker.completed(picture(7, 1200, 50'000'100)).outcome, Outcome::Stray);
    // The display never answered for 8 (the window went away): given up, the
    // trial is not timed, and a late report of it is a stray picture.
    tracker.give_up();
    EXPECT_FALSE(tracker.awaiting());
    EXPECT_EQ(tracker.completed(picture(8, 1209, 50'150'000)).outcome, Outcome::Stray);
    // A dropped picture drew nothing, awaited or not.
    tracker.asked(9, kTarget, kInterval, kAskedAt);
    EXPECT_EQ(tracker.completed(picture(9, 1200, 50'000'000, true)).outcome, Outcome::NeverShown);
    tracker.asked(10, kTarget, kInterval, kAskedAt);
    tracker.give_up();
    EXPECT_EQ(tracker.completed(picture(10, 1200, 50'000'000, true)).outcome, Outcome::Other);
}

}  // namespace
}  // namespace velantis
