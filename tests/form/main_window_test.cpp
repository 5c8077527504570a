// The main window under a real X server, driven by real X input.
#include <gdk/gdkkeysyms.h>

#include <iostream>
#include <optional>
#include <string>

#include "app/dialog_answers.h"
#include "tests/form/form_fixture.h"
#include "tests/support/clipboard_rows.h"
#include "tests/support/monotonic_clock.h"
#include "tests/support/run_test_view.h"

namespace velantis::testing {
namespace {

// The X server stamps button events in whole milliseconds, and the table shows times to three
// decimals: a recorded time may fall short of the truth by no more than this.
constexpr double kLowestTimeErrorMs = -(1.0 + 0.0005);

class StartUp : public FormTest {};

TEST_F(StartUp, OpensMaximisedOnTheExperimentPageWithTheDefaults) {
    EXPECT_EQ(window().get_title(), "Velantis");
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 0);
    EXPECT_TRUE(window().is_maximized());
    EXPECT_TRUE(view().widget<Gtk::CheckButton>("auto_view_data_table_check").get_active());
    EXPECT_TRUE(view().widget<Gtk::CheckButton>("show_instructions_check").get_active());
    EXPECT_TRUE(view().widget<Gtk::CheckButton>("show_fixation_point_check").get_active());
    EXPECT_FALSE(view().widget<Gtk::CheckButton>("show_virtual_buttons_check").get_active());
    EXPECT_FALSE(view().widget<Gtk::Image>("left_button_image").is_visible());
    EXPECT_FALSE(view().widget<Gtk::Image>("right_button_image").is_visible());
    EXPECT_TRUE(view().widget<Gtk::MenuBar>("main_menu").get_children().empty());
    EXPECT_FALSE(view().disc_shown());
    EXPECT_TRUE(view().widget<Gtk::Label>("instructions_label").is_visible());
    EXPECT_EQ(view().instructions(), kOpeningInstructions);
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_n_pages(), 4);
    const char* captions[] = {"Experiment", "Data", "Options", "About"};
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_tab_label_text(
                      *view().widget<Gtk::Notebook>("pages").get_nth_page(page)),
                  captions[page]);
    }
    EXPECT_EQ(view().row_count(), 30);
    EXPECT_EQ(recorded(), 0);
    EXPECT_TRUE(RunTestView(view().run()).is_open());
    // The scene's pictures carry no text: a screen reader says their names.
    const std::pair<const char*, const char*> names[] = {{"disc_image", "Stimulus"},
                                                         {"fixation_point_image", "Fixation point"},
                                                         {"left_button_image", "Left mouse button"},
                                                         {"right_button_image", "Right mouse button"}};
    for (const auto& [id, name] : names) {
        EXPECT_EQ(view().widget<Gtk::Image>(id).get_accessible()->get_name(), name) << id;
    }
}

// Trials of a known delay, timed by the test with real button presses.
class Trials : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=2\ndelay_for_stimulus_showup_start=300\n"
               "delay_for_stimulus_showup_end=301\n";
    }
};

// A whole trial timed by the test with real button events and the disc seen
// on the screen. How close the recorded times come to what the test made
// depends on how busy the machine is; what holds on any machine is that the
// visual time is never shorter than the hold the test made, counted from
// before the disc was on the screen, by more than the X server's stamps allow,
// and that the row is well formed.
TEST_F(Trials, AWholeTrialWritesRowOneNeverShorterThanTheHoldMade) {
    // Inside the disc, outside the fixation point at its centre.
    const Gdk::Point centre = screen_centre(view().widget<Gtk::Image>("fixation_point_image"));
    const Gdk::Point inside(centre.get_x(), centre.get_y() - 40);
    const auto disc_on_screen = [&inside] {
        const Pixel pixel = screen_pixel(inside.get_x(), inside.get_y());
        return pixel.r + pixel.g + pixel.b > 0;
    };
    ASSERT_FALSE(disc_on_screen()) << "the disc shows before the trial";

    const Micros pressed = press_on_field();
    // The first read of the screen that shows the disc: it was there at the latest when the read
    // came back.
    std::optional<Micros> seen;
    const bool shown = pump_until(
        [&] {
            if (disc_on_screen()) seen = now_us();
            return seen.has_value();
        },
        3000);
    if (!shown) release_button(1);
    ASSERT_TRUE(shown) << "the disc never reached the screen while the left button was held";
    ASSERT_TRUE(pump_until([&] { return now_us() >= *seen + 150'000; }));
    const Micros released = release_button(1);
    ASSERT_TRUE(pump_until([&] { return now_us() >= released + 120'000; }));
    const Micros second_pressed = press_button(3);
    ASSERT_TRUE(pump_until([this] { return recorded() == 1; }, 3000)) << "the trial was not recorded";
    // The right press has been handled: every moment of the trial lies before this.
    const Micros handled = now_us();
    release_button(3);
    settle_input();

    // The row as the table shows it, read as a line of the copied table.
    const std::string line = view().cell(1, 0) + "\t" + view().cell(1, 1) + "\t" + view().cell(1, 2) + " \n";
    const ClipboardTable table = parse_clipboard_rows(line);
    ASSERT_TRUE(table.in_order()) << (table.first_malformed ? table.first_malformed->describe()
                                                            : "row 1 is numbered " + view().cell(1, 0));
    ASSERT_EQ(table.rows.size(), 1u) << visible_text(line);
    const ClipboardRow& row = table.rows.front();
    EXPECT_EQ(view().cell(2, 0), "") << "a second row for one trial";
    EXPECT_EQ(recorded(), 1);

    // The release and the right press were made at or after the moments taken before them, and
    // the disc was on the screen at the latest when it was seen: neither the visual time nor
    // the sum of the two times falls short of what the test made by more than a stamp's
    // millisecond. (How the release's stamp splits the sum depends on when the server took the
    // release, so the second-button time alone has no such bound.) And the disc came after the
    // press: the two times together fit between the press and the handled right press.
    const double made_hold = us_to_ms(released - *seen);
    const double made_sum = us_to_ms(second_pressed - *seen);
    std::cout << "Visual time: recorded " << row.visual_text << " ms, held at least " << made_hold
              << " ms; with the second-button time " << row.visual_ms + row.second_ms << " ms, made at least "
              << made_sum << " ms\n";
    EXPECT_GE(row.visual_ms - made_hold, kLowestTimeErrorMs)
        << "visual time " << row.visual_text << " ms for a hold of at least " << made_hold << " ms";
    EXPECT_GE(row.visual_ms + row.second_ms - made_sum, kLowestTimeErrorMs)
        << "visual time " << row.visual_text << " ms and second-button time " << row.second_text
        << " ms for at least " << made_sum << " ms from the disc to the right press";
    EXPECT_GE(row.second_ms, 0.0);
    EXPECT_LE(row.visual_ms + row.second_ms, us_to_ms(handled - pressed) - kLowestTimeErrorMs)
        << "the times reach back before the left press";

    EXPECT_EQ(view().instructions(), reaction_times_caption(row.visual_ms, row.second_ms));
    EXPECT_FALSE(view().disc_shown());
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 0);
}

TEST_F(Trials, AnEarlyReleaseShowsTheTextAndWritesNothing) {
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().instructions() == kHoldInstructions; }));
    release_button(1);  // long before the disc is due
    settle_input();
    EXPECT_EQ(view().instructions(), kEarlyReleaseInstructions);
    press_button(3);
    release_button(3);
    settle_input();
    EXPECT_EQ(view().cell(1, 0), "");
    EXPECT_EQ(recorded(), 0);
    // Past the moment the disc would have been due, it never showed.
    EXPECT_FALSE(pump_until([this] { return view().disc_shown(); }, 400));
    EXPECT_FALSE(view().disc_shown());
}

TEST_F(Trials, TheLastTrialCompletesTheRunAndShowsTheData) {
    run_trial(100, 100);
    run_trial(100, 100);
    EXPECT_EQ(view().cell(2, 0), "2");
    EXPECT_EQ(view().instructions(), kCompletedInstructions);
    EXPECT_FALSE(RunTestView(view().run()).is_open());
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 1);
    // The run is closed: a press on the field starts nothing.
    view().widget<Gtk::Notebook>("pages").set_current_page(0);
    press_on_field();
    // Held past the trials' delay: no disc comes.
    EXPECT_FALSE(pump_until([this] { return view().disc_shown(); }, 500));
    release_button(1);
    settle_input();
    EXPECT_EQ(view().instructions(), kCompletedInstructions);
}

TEST_F(Trials, TheMiddleButtonOnTheFieldDoesNothing) {
    const Gdk::Point field = screen_centre(view().widget<Gtk::EventBox>("experiment_field"));
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    press_button(2);
    // Held past the trials' delay: no disc comes.
    EXPECT_FALSE(pump_until([this] { return view().disc_shown(); }, 600));
    release_button(2);
    settle_input();
    EXPECT_FALSE(view().disc_shown());
    EXPECT_EQ(view().instructions(), kOpeningInstructions);
}

// Ctrl+Q closes the window from every page, as the window manager's close
// does: with a trial not copied, the close asks first, and Cancel keeps the
// window; Discard lets it close.
TEST_F(Trials, CtrlQClosesTheWindowFromEveryPageAfterTheUsualQuestion) {
    bool closed = false;
    // Heard only when the window's own handler lets the close go on; keeps the window for the fixture.
    sigc::connection heard = window().signal_delete_event().connect([&closed](GdkEventAny*) {
        closed = true;
        return true;
    });
    run_trial(150, 100);
    DialogWatch watch;
    watch.start();
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    int asked = 0;
    for (const Page page : {Page::Experiment, Page::Data, Page::Options, Page::About}) {
        SCOPED_TRACE(static_cast<int>(page));
        view().show_page(page);
        ASSERT_TRUE(settle_events());
        tap_key(GDK_KEY_q, GDK_KEY_Control_L);
        ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == asked + 1; })) << "Ctrl+Q asked nothing";
        ++asked;
        EXPECT_EQ(watch.last_text, "Discard 1 recorded trial that was not copied?");
        EXPECT_FALSE(closed);
    }
    // A q without Ctrl is no close.
    tap_key(GDK_KEY_q);
    ASSERT_TRUE(settle_events());
    EXPECT_EQ(watch.dialogs_seen, asked);
    watch.respond_with = dialog_answer::kDiscard;
    tap_key(GDK_KEY_q, GDK_KEY_Control_L);
    ASSERT_TRUE(pump_until([&closed] { return closed; })) << "Discard did not let the window close";
    heard.disconnect();
}

}  // namespace
}  // namespace velantis::testing
