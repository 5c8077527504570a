// How the disc reaches the screen. With the display's refresh reports (X
// Present) it goes up on a refresh and its onset is the moment the display
// reported for that refresh; without them (or with VELANTIS_REFRESH_REPORTS=0)
// it is drawn at once. The suite runs both ways. And the full-screen field for
// compositing desktops.
#include <X11/keysym.h>

#include "app/experiment/trial_timing.h"
#include "platform/x_present.h"
#include "tests/form/form_fixture.h"

// X11 last: its headers define macros such as Status.
#include <gdk/gdkx.h>

namespace velantis::testing {
namespace {

constexpr MonoTime kMs = 1000;

class StimulusTiming : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=10\ndelay_for_stimulus_showup_start=300\n"
               "delay_for_stimulus_showup_end=301\nshow_fixation_point=1\n";
    }
    std::string timing_line() { return view().widget<Gtk::Label>("timing_line").get_text(); }
    // A connection of the test's own that hears the display's reports for the window.
    std::unique_ptr<XPresent> watch_refresh_reports(std::string& why_not) {
        auto gdk_window = window().get_window();
        return XPresent::connect(gdk_display_get_name(window().get_display()->gobj()),
                                 static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window->gobj())),
                                 why_not);
    }
};

TEST_F(StimulusTiming, TheOnsetIsWhatTheDisplayReportedOrTheDrawingWhenItReportsNothing) {
    std::string why_not = "refresh reports turned off";
    const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS");
    const bool turned_off = setting != nullptr && std::string(setting) == "0";
    const std::unique_ptr<XPresent> reports = turned_off ? nullptr : watch_refresh_reports(why_not);
    if (!reports) {
        SCOPED_TRACE("a display without refresh reports: " + why_not);
        EXPECT_EQ(view().stimulus_path(), StimulusPath::DrawAtDeadline);
        EXPECT_NE(timing_line().find("the stimulus is drawn at once"), std::string::npos) << timing_line();
        run_trial(150, 100);
        ASSERT_EQ(recorded(), 1);
        const Trial& trial = view().run().trials()[0];
        EXPECT_FALSE(trial.refresh.has_value());
        EXPECT_GE(trial.onset_at, trial.pressed_at + 300 * kMs);
        EXPECT_LT(trial.onset_at, trial.released_at);
        return;
    }
    EXPECT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh);
    EXPECT_NE(timing_line().find("Hz, stimulus timed by the display's refresh report"), std::string::npos)
        << timing_line();
    // Under a compositing manager the line says what the report then means.
    EXPECT_EQ(timing_line().find("A compositing manager is running") != std::string::npos,
              window().get_screen()->is_composited())
        << timing_line();
    for (int i = 0; i < 3; ++i) run_trial(150, 100);
    ASSERT_EQ(recorded(), 3);
    // Every report the display sent for the window, the program's own presentations among them.
    std::vector<PresentCompletion> seen;
    while (reports->wait_for_event(0)) {
    }
    for (const PresentCompletion& c : reports->take_completions()) seen.push_back(c);
    for (const Trial& trial : view().run().trials()) {
        SCOPED_TRACE("trial " + std::to_string(trial.number));
        ASSERT_TRUE(trial.refresh.has_value()) << timing_line();
        const auto report = std::find_if(seen.begin(), seen.end(), [&trial](const PresentCompletion& c) {
            return c.of_picture && c.refresh.ust == trial.onset_at;
        });
        ASSERT_NE(report, seen.end()) << "no picture shown at the onset " << trial.onset_at;
        EXPECT_EQ(report->refresh.msc, trial.refresh->shown);
        EXPECT_FALSE(report->skipped);
        EXPECT_LE(trial.refresh->target, trial.refresh->shown);
        // The onset came after the press and before the release, about the drawn delay on.
        EXPECT_GT(trial.delay_actual_ms(), trial.delay_drawn_ms - 20.0);
        EXPECT_LT(trial.onset_at, trial.released_at);
    }
}

// A release that comes while the disc waits for its refresh takes the disc
// back: the field without it goes up on that refresh instead and the display
// skips the disc, so the participant does not see a disc after letting go.
// (When the refresh came first after all, the field without the disc follows
// on the next one.)
TEST_F(StimulusTiming, AReleaseBeforeTheRefreshTakesTheDiscBack) {
    std::string why_not;
    const std::unique_ptr<XPresent> reports = watch_refresh_reports(why_not);
    if (!reports || view().stimulus_path() != StimulusPath::DisplayRefresh) GTEST_SKIP() << why_not;
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return timing_->awaiting_presentation(); }, 3000));
    release_button(1);  // at once: the refresh is about three quarters of one away
    ASSERT_TRUE(pump_until([this] { return view().instructions() == kEarlyReleaseInstructions; }));
    EXPECT_FALSE(timing_->awaiting_presentation());
    // The disc's presentation and the one that took it back both completed.
    std::vector<PresentCompletion> pictures;
    ASSERT_TRUE(pump_until([&] {
        for (const PresentCompletion& c : reports->take_completions()) {
            if (c.of_picture) pictures.push_back(c);
        }
        return pictures.size() == 2;
    })) << pictures.size()
        << " of 2 presentations completed";
    const PresentCompletion& disc = pictures[0];
    const PresentCompletion& field = pictures[1];
    if (disc.skipped) {
        EXPECT_FALSE(field.skipped) << "neither the disc nor the field without it was shown";
    }
    // Otherwise the refresh beat the release's handling: the disc was up for
    // that refresh, and the window is drawn anew without it.
    EXPECT_FALSE(view().disc_shown());
    ASSERT_TRUE(settle_events());
    const Gdk::Point centre = screen_centre(view().widget<Gtk::Image>("disc_image"));
    const Pixel pixel = screen_pixel(centre.get_x(), centre.get_y() - 40);
    EXPECT_EQ(pixel.r + pixel.g + pixel.b, 0) << "a disc stayed on the screen";
    EXPECT_EQ(recorded(), 0);
    run_trial(120, 90);  // and the next trial goes as ever
    EXPECT_EQ(recorded(), 1);
}

// Nobody can see a disc in a window taken off the screen (minimised, or
// withdrawn as here: to the program both are a window that is not viewable;
// a window manager's minimise with the button held would leave the virtual
// server's pointer grabbed for the tests after this one). The trial ends
// without a row and the next press starts cleanly.
TEST_F(StimulusTiming, AWindowTakenOffTheScreenWhileATrialWaitsEndsTheTrial) {
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().run().trial_in_progress(); }));
    window().hide();
    const bool ended = pump_until([this] { return !view().run().trial_in_progress(); }, 3000);
    window().show();
    ASSERT_TRUE(pump_until([this] { return laid_out_maximised(); }));
    release_button(1);
    settle_input();
    ASSERT_TRUE(ended) << "the trial went on in a window off the screen";
    EXPECT_FALSE(view().disc_shown());
    EXPECT_EQ(view().instructions(), kOpeningInstructions);
    EXPECT_EQ(recorded(), 0);
    run_trial(120, 90);
    ASSERT_EQ(recorded(), 1);
    EXPECT_EQ(view().cell(1, 0), "1");
}

TEST_F(StimulusTiming, F11PutsTheFieldOnTheWholeScreenAndEscapeBringsTheWindowBack) {
    Gtk::Notebook& pages = view().widget<Gtk::Notebook>("pages");
    const auto full_screen = [this] {
        return (window().get_window()->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
    };
    tap_key(XK_F11);
    ASSERT_TRUE(pump_until(full_screen)) << "F11 did not make the window full screen";
    EXPECT_FALSE(pages.get_show_tabs());
    EXPECT_EQ(view().current_page(), Page::Experiment);
    // A trial works there as anywhere.
    run_trial(150, 100);
    EXPECT_EQ(recorded(), 1);
    tap_key(XK_Escape);
    ASSERT_TRUE(pump_until([&] { return !full_screen(); })) << "Escape did not leave full screen";
    EXPECT_TRUE(pages.get_show_tabs());
    // Escape outside full screen, and keys on other pages, change nothing of it.
    tap_key(XK_Escape);
    ASSERT_TRUE(settle_events());
    EXPECT_FALSE(full_screen());
}

}  // namespace
}  // namespace velantis::testing
