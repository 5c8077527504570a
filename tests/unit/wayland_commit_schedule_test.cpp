#include "platform/display/wayland_commit_schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velantis {
namespace {

constexpr MonoTime kMs = 1000;
constexpr MonoTime kT0 = 7'000'000 * kMs;

using Commit = WaylandCommitSchedule::Commit;

Commit picture(std::uint32_t serial, std::uint64_t msc, MonoTime at) {
    return Commit{serial, /*buffer=*/serial * 10, msc, at, at};
}

std::vector<std::uint32_t> serials(const WaylandCommitSchedule::Due& due) {
    std::vector<std::uint32_t> out;
    for (const Commit& c : due.pictures) out.push_back(c.serial);
    return out;
}

// A picture for a refresh that already has one waiting takes its place, and
// neither leaves: the disc taken back before its commit is never committed,
// however close to the commit the take-back came. Once committed, a later one
// for the same refresh leaves at its own moment.
TEST(WaylandCommitSchedule, AReplacementBeforeTheCommitDropsBothAndOneAfterItLeaves) {
    struct Case {
        const char* what;
        MonoTime replaced_at;  // when the replacement is asked
        bool first_committed;  // the first left before it
    };
    for (const Case c :
         {Case{"long before the commit", kT0 + 1 * kMs, false},
          Case{"at the very moment of the commit, before the worker's turn", kT0 + 20 * kMs, false},
          Case{"after the commit", kT0 + 20 * kMs + 1, true}}) {
        WaylandCommitSchedule schedule;
        EXPECT_FALSE(schedule.ask(picture(1, 100, kT0 + 20 * kMs)));
        // The worker's turns up to the replacement.
        std::vector<std::uint32_t> left = serials(schedule.take_due(kT0));
        if (c.first_committed) left = serials(schedule.take_due(c.replaced_at));
        const std::optional<Commit> replaced = schedule.ask(picture(2, 100, kT0 + 20 * kMs));
        EXPECT_EQ(replaced.has_value(), !c.first_committed) << c.what;
        if (replaced) {
            EXPECT_EQ(replaced->serial, 1u) << c.what;
            EXPECT_FALSE(schedule.holds(10)) << c.what;
            EXPECT_FALSE(schedule.holds(20)) << c.what;
        }
        for (const std::uint32_t s : serials(schedule.take_due(kT0 + 40 * kMs))) left.push_back(s);
        EXPECT_EQ(left, c.first_committed ? std::vector<std::uint32_t>({1, 2}) : std::vector<std::uint32_t>())
            << c.what;
        EXPECT_TRUE(schedule.empty()) << c.what;
    }
}

TEST(WaylandCommitSchedule, PicturesLeaveAtTheirMomentsFirstDueFirstAndWaitForANewPosition) {
    WaylandCommitSchedule schedule;
    schedule.ask(picture(1, 200, kT0 + 30 * kMs));
    schedule.ask(picture(2, 199, kT0 + 10 * kMs));
    EXPECT_TRUE(schedule.holds(10));
    EXPECT_EQ(schedule.wake_at(), kT0 + 10 * kMs);
    EXPECT_TRUE(serials(schedule.take_due(kT0 + 10 * kMs - 1)).empty());
    // The position waits for the toolkit's commit: so does the picture, and
    // the worker sleeps until then.
    schedule.position_set();
    EXPECT_EQ(schedule.wake_at(), std::nullopt);
    EXPECT_TRUE(serials(schedule.take_due(kT0 + 50 * kMs)).empty());
    EXPECT_TRUE(schedule.position_taken());
    EXPECT_FALSE(schedule.position_taken());
    EXPECT_EQ(serials(schedule.take_due(kT0 + 50 * kMs)), std::vector<std::uint32_t>({2, 1}));
    EXPECT_FALSE(schedule.holds(10));
}

// A probe (a refresh asked to be reported) is held back while a committed
// picture's report is pending, since its commit would replace the picture
// before the compositor painted it; a discarded probe is made again 5 ms
// later.
TEST(WaylandCommitSchedule, AProbeWaitsForAPicturesReportAndAfterADiscardForItsRetry) {
    WaylandCommitSchedule schedule;
    schedule.ask(picture(1, 300, kT0));
    EXPECT_EQ(serials(schedule.take_due(kT0)), std::vector<std::uint32_t>({1}));
    schedule.probe_asked();
    EXPECT_FALSE(schedule.take_due(kT0 + 1 * kMs).probe);
    schedule.picture_reported();
    EXPECT_TRUE(schedule.take_due(kT0 + 2 * kMs).probe);
    // One at a time.
    schedule.probe_asked();
    EXPECT_FALSE(schedule.take_due(kT0 + 3 * kMs).probe);
    schedule.probe_presented();
    EXPECT_TRUE(schedule.take_due(kT0 + 3 * kMs).probe);
    schedule.probe_discarded(kT0 + 4 * kMs);
    EXPECT_EQ(schedule.wake_at(), kT0 + 4 * kMs + WaylandCommitSchedule::kProbeRetryUs);
    EXPECT_FALSE(schedule.take_due(kT0 + 4 * kMs + WaylandCommitSchedule::kProbeRetryUs - 1).probe);
    EXPECT_TRUE(schedule.take_due(kT0 + 4 * kMs + WaylandCommitSchedule::kProbeRetryUs).probe);
    schedule.probe_presented();
    EXPECT_EQ(schedule.wake_at(), std::nullopt) << "nothing more is wanted";
}

// The worker sleeps until wake_at(): when that moment has come, something
// must leave, or it wakes again at once, over and over (a spin while, say, a
// disc shown with no delay waits for its report and a probe is wanted).
TEST(WaylandCommitSchedule, TheWorkerWakesOnlyWhenSomethingLeaves) {
    struct Case {
        const char* what;
        std::function<void(WaylandCommitSchedule&)> make;
    };
    const std::vector<Case> cases = {
        {"a probe wanted while a picture's report is pending",
         [](WaylandCommitSchedule& s) {
             s.ask(picture(1, 10, kT0));
             s.take_due(kT0);
             s.probe_asked();
         }},
        {"a probe wanted while a picture's report is pending and another picture waits",
         [](WaylandCommitSchedule& s) {
             s.ask(picture(1, 10, kT0));
             s.take_due(kT0);
             s.ask(picture(2, 11, kT0 + 16 * kMs));
             s.probe_asked();
         }},
        {"a probe discarded while a picture's report is pending",
         [](WaylandCommitSchedule& s) {
             s.probe_asked();
             s.take_due(kT0);
             s.ask(picture(1, 10, kT0));
             s.take_due(kT0);
             s.probe_discarded(kT0);
         }},
        {"a picture waiting for its position and a probe in flight",
         [](WaylandCommitSchedule& s) {
             s.probe_asked();
             s.take_due(kT0);
             s.position_set();
             s.ask(picture(1, 10, kT0));
         }},
    };
    for (const Case& c : cases) {
        WaylandCommitSchedule schedule;
        c.make(schedule);
        // The worker's loop: wake when told, commit what is due; a few turns.
        MonoTime now = kT0 + 1;
        for (int turn = 0; turn < 3; ++turn) {
            const std::optional<MonoTime> wake = schedule.wake_at();
            if (!wake) break;
            now = std::max(now, *wake);
            const WaylandCommitSchedule::Due due = schedule.take_due(now);
            EXPECT_TRUE(due.probe || !due.pictures.empty())
                << c.what << ": woken at " << now - kT0 << " µs with nothing to commit";
        }
    }
}

}  // namespace
}  // namespace velantis
