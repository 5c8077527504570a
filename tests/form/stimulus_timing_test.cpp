// How the disc reaches the screen. With the display's refresh reports (X
// Present) it goes up on a refresh and its onset is the moment the display
// reported for that refresh; with VELANTIS_REFRESH_REPORTS=0 it is drawn at
// once. The suite runs both ways. And the full-screen field for compositing
// desktops.
#include <X11/keysym.h>

#include <algorithm>
#include <optional>

#include "app/experiment/trial_timing.h"
#include "platform/display/mono_time.h"
#include "platform/display/x_present_refresh.h"
#include "platform/gtk_util.h"
#include "tests/form/form_fixture.h"
#include "tests/support/display_timing_test_view.h"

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
    // The environment turned the display's refresh reports off on purpose.
    static bool reports_turned_off() {
        const char* setting = g_getenv("VELANTIS_REFRESH_REPORTS");
        return setting != nullptr && std::string(setting) == "0";
    }
    // Where the disc's centre is on the screen, shown or not: a hidden disc
    // has no place of its own, its holder in the field has.
    Gdk::Point disc_centre_on_screen() {
        Gtk::Fixed& field = view().widget<Gtk::Fixed>("experiment_field_layout");
        Gtk::Widget& holder = view().widget<Gtk::Widget>("disc_box");
        int width = 0;
        int height = 0;
        view().widget<Gtk::Widget>("disc_image").get_size_request(width, height);
        int x = 0;
        int y = 0;
        field.translate_coordinates(window(), field.child_property_x(holder) + width / 2,
                                    field.child_property_y(holder) + height / 2, x, y);
        int origin_x = 0;
        int origin_y = 0;
        window().get_window()->get_origin(origin_x, origin_y);
        return Gdk::Point(origin_x + x, origin_y + y);
    }
    // A connection of the test's own that hears the display's reports for the window.
    std::unique_ptr<XPresentRefresh> watch_refresh_reports(std::string& why_not) {
        auto gdk_window = window().get_window();
        return XPresentRefresh::connect(
            gdk_display_get_name(window().get_display()->gobj()),
            static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window->gobj())), why_not);
    }
};

TEST_F(StimulusTiming, TheOnsetIsWhatTheDisplayReportedOrTheDrawingWhenItReportsNothing) {
    if (reports_turned_off()) {
        SCOPED_TRACE("refresh reports turned off on purpose");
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
    // The test's X server reports its refreshes: the disc must go by them.
    std::string why_not;
    const std::unique_ptr<XPresentRefresh> reports = watch_refresh_reports(why_not);
    ASSERT_TRUE(reports) << why_not;
    ASSERT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh) << timing_line();
    EXPECT_NE(timing_line().find("Hz, stimulus timed by the display's refresh report"), std::string::npos)
        << timing_line();
    // Under a compositing manager the line says what the report then means.
    EXPECT_EQ(timing_line().find("A compositing manager is running") != std::string::npos,
              window().get_screen()->is_composited())
        << timing_line();
    for (int i = 0; i < 3; ++i) run_trial(150, 100);
    ASSERT_EQ(recorded(), 3);
    // Without a compositing manager each trial's disc went to the screen by X Present alone.
    if (!window().get_screen()->is_composited()) {
        for (const Trial& trial : view().run().trials()) {
            ASSERT_TRUE(trial.refresh.has_value());
            EXPECT_EQ(trial.refresh->presentation, "x_present");
        }
    }
    // Every report the display sent for the window, the program's own presentations among them.
    std::vector<PresentCompletion> seen;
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

// The pictures the display reported for the window: the disc's and the one
// that took it back.
std::vector<PresentCompletion> pictures_reported(XPresentRefresh& reports) {
    std::vector<PresentCompletion> pictures;
    std::optional<std::uint64_t> after;  // a refresh after every picture, once asked for
    pump_until([&] {
        for (const PresentCompletion& c : reports.take_completions()) {
            if (c.of_picture) pictures.push_back(c);
            if (!c.of_picture && after && c.refresh.msc > *after) return true;
        }
        if (!pictures.empty() && !after) {
            // Whatever else goes up on the pictures' refresh is reported by the
            // one after it.
            after = pictures.back().refresh.msc;
            reports.notify_at(*after + 1);
            reports.flush();
        }
        return false;
    });
    // In the order they were asked for: the disc first.
    std::sort(pictures.begin(), pictures.end(),
              [](const PresentCompletion& a, const PresentCompletion& b) { return a.serial < b.serial; });
    return pictures;
}

// A release handled while the display can still replace the disc takes it
// back: the field without it goes up on that refresh instead and the display
// skips the disc, so the participant does not see a disc after letting go.
// Later, the disc stays on its way, and the release, counted early, is marked
// as one after which the disc was seen. The display's reports, not the
// program's, say which happened, and the data must agree with them.
TEST_F(StimulusTiming, AnEarlyReleaseTakesTheDiscBackWhileItCanAndOtherwiseCountsItAsSeen) {
    if (reports_turned_off()) GTEST_SKIP() << "refresh reports turned off: the disc is drawn at once";
    std::string why_not;
    const std::unique_ptr<XPresentRefresh> reports = watch_refresh_reports(why_not);
    ASSERT_TRUE(reports) << why_not;
    ASSERT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh);
    struct Case {
        const char* name;
        bool after_hand_over;  // the release waits until the display has taken the disc
    };
    for (const Case& c : {Case{"released at once", false}, Case{"released after the hand-over", true}}) {
        SCOPED_TRACE(c.name);
        const int trials_before = recorded();
        ASSERT_TRUE(settle_events());
        reports->take_completions();  // those of the trials before
        press_on_field();
        ASSERT_TRUE(
            pump_until([this] { return DisplayTimingTestView(*timing_).awaiting_presentation(); }, 3000));
        const MonoTime hand_over = *DisplayTimingTestView(*timing_).hand_over_at();
        if (c.after_hand_over) pump_until([hand_over] { return monotonic_now() > hand_over; });
        const MonoTime before = monotonic_now();
        release_button(1);
        settle_input();
        const MonoTime handled = monotonic_now();
        ASSERT_TRUE(pump_until([this] { return view().instructions() == kEarlyReleaseInstructions; }))
            << view().instructions();
        EXPECT_FALSE(DisplayTimingTestView(*timing_).awaiting_presentation());
        const std::vector<PresentCompletion> pictures = pictures_reported(*reports);
        ASSERT_FALSE(pictures.empty()) << "the disc's presentation never completed";
        const bool disc_seen = !pictures[0].skipped;
        if (!disc_seen) {
            // The field without the disc went up in its place.
            ASSERT_GE(pictures.size(), 2u) << "the picture that took the disc back never completed";
            EXPECT_FALSE(pictures[1].skipped) << "neither the disc nor the field without it was shown";
        }
        if (handled <= hand_over) {
            EXPECT_FALSE(disc_seen) << "a release in time did not take the disc back";
        }
        if (before > hand_over) {
            EXPECT_TRUE(disc_seen) << "a release after the hand-over withdrew the disc";
        }
        if (disc_seen) {
            EXPECT_GT(pictures[0].refresh.ust, before - kMs) << "the disc was up before the release";
        }
        // The window is drawn anew without the disc.
        EXPECT_FALSE(view().disc_shown());
        const Gdk::Point centre = disc_centre_on_screen();
        EXPECT_TRUE(pump_until([&] {
            const Pixel pixel = screen_pixel(centre.get_x(), centre.get_y() - 40);
            return pixel.r + pixel.g + pixel.b == 0;
        })) << "a disc stayed on the screen";
        EXPECT_EQ(recorded(), trials_before);
        run_trial(120, 90);  // and the next trial goes as ever, telling what came before
        ASSERT_EQ(recorded(), trials_before + 1);
        const Trial& next = view().run().trials().back();
        EXPECT_EQ(next.early_releases_before, 1);
        EXPECT_EQ(next.early_releases_seen, disc_seen ? 1 : 0);
    }
}

// A right (or middle) click while holding left is a common slip: it must
// leave the disc on its way, even inside the last moments before its refresh.
TEST_F(StimulusTiming, AnotherButtonsClickWhileTheDiscIsOnItsWayLeavesItAlone) {
    if (reports_turned_off()) GTEST_SKIP() << "refresh reports turned off: the disc is drawn at once";
    ASSERT_EQ(view().stimulus_path(), StimulusPath::DisplayRefresh);
    for (const unsigned slip : {3u, 2u}) {
        SCOPED_TRACE("button " + std::to_string(slip));
        const int trials_before = recorded();
        press_on_field();
        ASSERT_TRUE(
            pump_until([this] { return DisplayTimingTestView(*timing_).awaiting_presentation(); }, 3000));
        const MonoTime hand_over = *DisplayTimingTestView(*timing_).hand_over_at();
        press_button(slip);
        settle_input();
        // The release comes inside the window where a left release could no
        // longer take the disc back.
        pump_until([hand_over] { return monotonic_now() > hand_over; });
        release_button(slip);
        ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000)) << "the disc never came";
        pump(150);
        release_button(1);
        pump(90);
        press_button(3);
        ASSERT_TRUE(pump_until([&] { return recorded() == trials_before + 1; }, 3000))
            << "the trial was not recorded";
        release_button(3);
        EXPECT_EQ(view().run().trials().back().early_releases_before, 0);
        EXPECT_GT(view().run().trials().back().visual_ms(), 100.0);
    }
}

// Nobody can see a disc in a window taken off the screen (minimised, or
// withdrawn as here: to the program both are a window that is not viewable;
// a window manager's minimise with the button held would leave the virtual
// server's pointer grabbed for the tests after this one). The trial ends
// without a row, counted as abandoned in the next one, and the next press
// starts cleanly.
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
    EXPECT_EQ(view().run().trials()[0].abandoned_before, 1);
}

// Under a compositing manager a window that does not cover the screen is drawn into it by the
// compositor: its trials say so, and so does the timing line. Full screen the compositor hands the
// screen to the window, and the next trial says that. (A maximised window that covers the whole
// screen, as on this desk without a panel, is handed the screen too.)
TEST_F(StimulusTiming, EachTrialSaysWhetherACompositingManagerStoodBetweenTheDiscAndTheScreen) {
    if (!window().get_screen()->is_composited() || reports_turned_off()) {
        GTEST_SKIP() << "needs a compositing manager and refresh reports (the compositor pass)";
    }
    window().unmaximize();
    window().resize(800, 600);
    ASSERT_TRUE(pump_until([this] { return !window().is_maximized() && window().get_width() < 1000; }))
        << "the window did not leave its maximised size";
    ASSERT_TRUE(pump_until([this] { return scene_placed_for_window(); })) << "the scene was never placed";
    run_trial(150, 100);
    ASSERT_EQ(recorded(), 1);
    ASSERT_TRUE(view().run().trials()[0].refresh.has_value());
    EXPECT_EQ(view().run().trials()[0].refresh->presentation, "x_present+composited");
    EXPECT_NE(timing_line().find("The last stimulus went through a compositing manager"), std::string::npos)
        << timing_line();

    tap_key(XK_F11);
    ASSERT_TRUE(pump_until([this] {
        return (window().get_window()->get_state() & Gdk::WINDOW_STATE_FULLSCREEN) != 0;
    })) << "F11 did not make the window full screen";
    ASSERT_TRUE(pump_until([this] { return scene_placed_for_window(); })) << "the scene was never placed";
    run_trial(150, 100);
    ASSERT_EQ(recorded(), 2);
    ASSERT_TRUE(view().run().trials()[1].refresh.has_value());
    EXPECT_EQ(view().run().trials()[1].refresh->presentation, "x_present");
    EXPECT_NE(timing_line().find("the last stimulus went to the screen without it"), std::string::npos)
        << timing_line();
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
    // A trial works there as anywhere, and its disc goes to the screen without a compositing
    // manager in between: one that runs hands the screen to the full-screen window.
    run_trial(150, 100);
    ASSERT_EQ(recorded(), 1);
    if (!reports_turned_off()) {
        const Trial& trial = view().run().trials()[0];
        ASSERT_TRUE(trial.refresh.has_value());
        EXPECT_EQ(trial.refresh->presentation, "x_present");
        EXPECT_EQ(timing_line().find("the last stimulus went to the screen without it") != std::string::npos,
                  window().get_screen()->is_composited())
            << timing_line();
    }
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
