// The main window under a real X server, driven by real X input.
#include <gdk/gdkkeysyms.h>

#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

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
    EXPECT_TRUE(view().run().is_open());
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

TEST_F(Trials, AWholeTrialWritesRowOneWithTheHoldTime) {
    run_trial(150, 120);
    EXPECT_EQ(view().cell(1, 0), "1");
    const double visual = std::stod(view().cell(1, 1));
    const double second = std::stod(view().cell(1, 2));
    EXPECT_NEAR(visual, 150, 30) << "visual time " << visual;
    EXPECT_NEAR(second, 120, 30) << "second-button time " << second;
    EXPECT_EQ(recorded(), 1);
    EXPECT_EQ(view().instructions(),
              reaction_times_caption(std::stod(view().cell(1, 1)), std::stod(view().cell(1, 2))));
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
    EXPECT_FALSE(view().run().is_open());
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

}  // namespace
}  // namespace velantis::testing
