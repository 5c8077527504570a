// The program in a session like GNOME's (headless mutter with XWayland beside
// it, see scripts/with-mutter.sh): it chooses the Wayland backend, because
// mutter reports when each frame reached the screen, and its trials, made
// with real pointer input through mutter's RemoteDesktop service, are timed
// by those reports.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/experiment/display_timing.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/run/instructions.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"
#include "tests/support/display_timing_test_view.h"
#include "tests/support/main_loop.h"
#include "tests/support/remote_desktop_pointer.h"
#include "tests/support/session_window.h"
#include "tests/support/wayland_present_refresh_test_view.h"
#include "tests/support/window_test_view.h"

// The toolkit's backend last.
#include <gdk/gdkwayland.h>

namespace velantis::testing {
namespace {

constexpr int kWaitMs = 60'000;
constexpr MonoTime kMs = 1000;

std::string& home() {
    static std::string folder;
    return folder;
}

// The backend the test program chose as it opened the display, as the
// program's start hands it on to its timing.
DisplayChoice& display_choice() {
    static DisplayChoice choice;
    return choice;
}

void wait_ms(int ms) {
    const MonoTime until = monotonic_now() + ms * kMs;
    run_loop_until([until] { return monotonic_now() >= until; }, ms + 1000);
}

class VelantisUnderMutter : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ =
            std::make_unique<SessionWindow>(home(), SessionSettings{20, 400, 700, ""}, 7, display_choice());
        view_ = std::make_unique<WindowTestView>(session_->window());
        ASSERT_TRUE(session_->wait_shown(true, kWaitMs)) << "the window was never shown maximised";
        ASSERT_TRUE(session_->wait_timing_line(kWaitMs))
            << "the About page never got its timing line: " << timing_line();
    }
    void TearDown() override {
        view_.reset();
        session_.reset();
    }

    MainWindow& window() const { return session_->window(); }
    DisplayTiming& timing() const { return session_->timing(); }
    std::string timing_line() const { return session_->timing_line(); }

    // One trial: the left button held until 180 ms after the disc showed,
    // the right one pressed 120 ms after its release.
    void trial(RemoteDesktopPointer& pointer) {
        const std::size_t before = view_->run().trials().size();
        pointer.press(RemoteDesktopPointer::kLeftButton);
        ASSERT_TRUE(run_loop_until([this] { return view_->disc_shown(); }, kWaitMs))
            << "the disc never showed";
        wait_ms(180);
        pointer.release(RemoteDesktopPointer::kLeftButton);
        wait_ms(120);
        pointer.press(RemoteDesktopPointer::kRightButton);
        ASSERT_TRUE(
            run_loop_until([this, before] { return view_->run().trials().size() == before + 1; }, kWaitMs))
            << "the trial was not recorded";
        pointer.release(RemoteDesktopPointer::kRightButton);
        wait_ms(150);
    }

    // Where the window last heard the pointer, in its own coordinates.
    std::optional<Gdk::Point> pointer_in_window() {
        const auto seat = window().get_display()->get_default_seat();
        const auto device = seat ? seat->get_pointer() : Glib::RefPtr<Gdk::Device>();
        if (!device) return std::nullopt;
        int x = 0;
        int y = 0;
        Gdk::ModifierType mask{};
        window().get_window()->get_device_position(device, x, y, mask);
        return Gdk::Point(x, y);
    }

    // Moves the pointer onto the field and waits until the window has it
    // there (its stamps are judged by the first events). A move mutter took
    // before its seat had the new pointer may be lost on a slow machine: the
    // pointer is then put in its corner and moved again.
    void pointer_on_field(RemoteDesktopPointer& pointer) {
        // The maximised window's coordinates are the screen's.
        const Gdk::Point spot = session_->point_on_field();
        bool there = false;
        for (int attempt = 0; attempt < 3 && !there; ++attempt) {
            if (attempt > 0) pointer.home();
            pointer.move_to(spot.get_x() - 5, spot.get_y());
            pointer.move_to(spot.get_x(), spot.get_y());
            there = run_loop_until(
                [&] {
                    const std::optional<Gdk::Point> at = pointer_in_window();
                    return at && at->get_x() == spot.get_x() && at->get_y() == spot.get_y();
                },
                5000);
        }
        ASSERT_TRUE(there) << "the window never had the pointer at " << spot.get_x() << "," << spot.get_y();
        wait_ms(100);
    }

    std::unique_ptr<SessionWindow> session_;
    std::unique_ptr<WindowTestView> view_;
};

TEST_F(VelantisUnderMutter, TheWindowIsAWaylandClientAndTheAboutLineSaysWhy) {
    const auto display = window().get_display();
    EXPECT_TRUE(GDK_IS_WAYLAND_DISPLAY(display->gobj())) << "the window is not a Wayland client";
    EXPECT_TRUE(GDK_IS_WAYLAND_WINDOW(window().get_window()->gobj()));
    // XWayland was there to be had.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    EXPECT_EQ(view_->stimulus_path(), StimulusPath::DisplayRefresh);
    const std::string line = timing_line();
    std::printf("timing line: %s\n", line.c_str());
    // The rate as learnt from the reports of the 60 Hz virtual monitor, whose
    // frames come when mutter paints, not on a fixed beat.
    const std::string lead = "display refresh ";
    const auto rate_at = line.find(lead);
    ASSERT_NE(rate_at, std::string::npos);
    EXPECT_NEAR(std::atof(line.c_str() + rate_at + lead.size()), 60.0, 3.0) << line;
    for (const char* says : {"stimulus timed by the compositor (mutter)'s report of the frame that showed it",
                             "on the monotonic clock",
                             "A native Wayland client, chosen because the Wayland compositor reports when "
                             "each frame reached the "
                             "screen."}) {
        EXPECT_NE(line.find(says), std::string::npos) << says;
    }
    EXPECT_EQ(line.find("XWayland"), std::string::npos);
}

TEST_F(VelantisUnderMutter, TrialsAreTimedByTheCompositorsPresentationReports) {
    RemoteDesktopPointer pointer;
    ASSERT_NO_FATAL_FAILURE(pointer_on_field(pointer));
    constexpr int kTrials = 4;
    for (int i = 0; i < kTrials; ++i) ASSERT_NO_FATAL_FAILURE(trial(pointer)) << "trial " << i + 1;
    // The button stamps were found on the program's clock.
    EXPECT_NE(timing_line().find("button times from the Wayland compositor's event stamps"),
              std::string::npos)
        << timing_line();
    const double refresh_ms = 1000.0 / timing().refresh_rate_hz();
    for (const Trial& trial : view_->run().trials()) {
        // The onset is a presentation time the compositor reported: the
        // record of the refresh comes with it, naming the report's flags.
        ASSERT_TRUE(trial.refresh.has_value()) << "the disc was not timed by a presentation report";
        EXPECT_FALSE(trial.refresh->presentation.empty());
        EXPECT_EQ(trial.refresh->presentation.find("x_present"), std::string::npos);
        EXPECT_NEAR(trial.delay_actual_ms(), trial.delay_drawn_ms, 2 * refresh_ms);
        EXPECT_LT(trial.onset_at, trial.released_at);
        // Visual times as the pointer made them: released 180 ms after the
        // loop saw the disc, which comes after its presentation.
        EXPECT_GE(trial.released_at - trial.onset_at, 180 * kMs);
        std::printf("drawn %d ms, actual %.3f ms, refresh %llu for %llu, presentation %s, visual %.3f ms\n",
                    trial.delay_drawn_ms, trial.delay_actual_ms(),
                    static_cast<unsigned long long>(trial.refresh->shown),
                    static_cast<unsigned long long>(trial.refresh->target),
                    trial.refresh->presentation.c_str(), (trial.released_at - trial.onset_at) / 1000.0);
    }
}

// In full screen the About line says whether the compositor took the direct
// path to the screen (zero_copy) for the last stimulus, and the data file
// knows where on the screen the disc is.
TEST_F(VelantisUnderMutter, FullScreenSaysWhetherTheLastStimulusWentToTheScreenWithoutACopy) {
    window().fullscreen();
    ASSERT_TRUE(run_loop_until(
        [this] { return (window().get_window()->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0; },
        kWaitMs));
    wait_ms(300);
    RemoteDesktopPointer pointer;
    ASSERT_NO_FATAL_FAILURE(pointer_on_field(pointer));
    ASSERT_NO_FATAL_FAILURE(trial(pointer));
    const Trial& trial = view_->run().trials().back();
    ASSERT_TRUE(trial.refresh.has_value());
    const std::string line = timing_line();
    std::printf("after a trial in full screen: %s\n", line.c_str());
    EXPECT_NE(line.find("The last stimulus's report (" + trial.refresh->presentation + ")"),
              std::string::npos)
        << line;
    const bool zero_copy = trial.refresh->presentation.find("zero_copy") != std::string::npos;
    EXPECT_EQ(line.find("went to the screen without a copy (zero_copy)") != std::string::npos, zero_copy)
        << line;
    EXPECT_EQ(line.find("was copied by the compositor on its way to the screen, even in full screen") !=
                  std::string::npos,
              !zero_copy)
        << line;
    const std::optional<DisplayFacts> facts = view_->display_facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_GE(facts->disc_centre_row, 0) << "a full-screen window's disc row is known";
}

TEST_F(VelantisUnderMutter, AnEarlyReleaseTakesTheDiscBackAndGivesNoRow) {
    RemoteDesktopPointer pointer;
    ASSERT_NO_FATAL_FAILURE(pointer_on_field(pointer));
    bool disc_seen = false;
    pointer.press(RemoteDesktopPointer::kLeftButton);
    wait_ms(100);
    pointer.release(RemoteDesktopPointer::kLeftButton);
    // Well past the latest moment the disc could have come.
    const MonoTime until = monotonic_now() + 900 * kMs;
    run_loop_until(
        [&] {
            disc_seen = disc_seen || view_->disc_shown();
            return monotonic_now() >= until;
        },
        2000);
    EXPECT_FALSE(disc_seen);
    EXPECT_TRUE(view_->run().trials().empty());
    EXPECT_EQ(view_->instructions(), kEarlyReleaseInstructions);
}

// A release while the disc waits for its frame: taken back while it is held
// in the program, so that the compositor never reports it, or, too late for
// that, judged against the reported onset and counted as a release the disc
// followed. Either way no row, and the next trial's row says which.
TEST_F(VelantisUnderMutter, AReleaseWhileTheDiscWaitsForItsFrameTakesItBackOrCountsItSeen) {
    RemoteDesktopPointer pointer;
    ASSERT_NO_FATAL_FAILURE(pointer_on_field(pointer));
    const DisplayTimingTestView timing(session_->timing());
    pointer.press(RemoteDesktopPointer::kLeftButton);
    ASSERT_TRUE(run_loop_until([&timing] { return timing.awaiting_presentation(); }, kWaitMs))
        << "the disc was never handed over";
    ASSERT_NE(timing.wayland(), nullptr);
    const WaylandPresentRefreshTestView wayland(*timing.wayland());
    const std::uint64_t committed_before = wayland.pictures_committed();
    pointer.release(RemoteDesktopPointer::kLeftButton);
    wait_ms(500);
    EXPECT_TRUE(view_->run().trials().empty());
    // The disc went up when it left the program: a take-back in time keeps
    // it, and the picture that replaces it, from ever being committed.
    const bool disc_reported = wayland.pictures_committed() > committed_before;
    std::printf("the disc was %s\n", disc_reported ? "shown (released after its hand-over)" : "taken back");
    ASSERT_NO_FATAL_FAILURE(trial(pointer));
    const Trial& row = view_->run().trials().front();
    EXPECT_EQ(row.early_releases_before, 1);
    EXPECT_EQ(row.early_releases_seen, disc_reported ? 1 : 0);
}

}  // namespace
}  // namespace velantis::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    char home_pattern[] = "/tmp/velantis-mutter-XXXXXX";
    if (::mkdtemp(home_pattern) == nullptr) return 1;
    velantis::testing::home() = home_pattern;
    // The program's own choice of backend, as it makes it when it starts.
    int gtk_argc = 1;
    const std::optional<velantis::DisplayChoice> choice = velantis::open_display(gtk_argc, argv);
    if (!choice) {
        std::fprintf(stderr, "cannot open a display (run the tests under scripts/with-mutter.sh)\n");
        return 1;
    }
    velantis::testing::display_choice() = *choice;
    auto app = Gtk::Application::create("org.velantis.VelantisUnderMutter", Gio::APPLICATION_NON_UNIQUE);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(velantis::testing::home());
    return result;
}
