// The main window under a real X server, driven by real X input.
#include <gdk/gdkkeysyms.h>

#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

// Checks the main window's opening state, then runs reaction-time trials on it with real button
// presses and reads the results back from the data cells, the instruction label and the step
// counter. FormTest's SetUp gives each test a fresh, maximised window, so rows count from 1 again.
// StartUp keeps the empty initial settings, so no settings file exists and the defaults show;
// Trials writes its own file before the window is created.
class StartUp : public FormTest {};

TEST_F(StartUp, OpensMaximisedOnTheExperimentPageWithTheDefaults) {
    EXPECT_EQ(form().get_title(), "Velantis");
    EXPECT_EQ(form().PageControl1.get_current_page(), 0);
    EXPECT_TRUE(form().is_maximized());
    EXPECT_TRUE(form().AutoViewDataTableCheckBox.get_active());
    EXPECT_TRUE(form().ShowInstructionsCheckBox.get_active());
    EXPECT_TRUE(form().ShowFixationPointCheckBox.get_active());
    EXPECT_FALSE(form().ShowVirtualMouseButtonsCheckBox.get_active());
    EXPECT_FALSE(form().LeftButtonRoundImage.is_visible());
    EXPECT_FALSE(form().RightButtonRoundImage.is_visible());
    EXPECT_TRUE(form().MainMenu.get_children().empty());
    EXPECT_FALSE(form().CircleImage.is_visible());
    EXPECT_TRUE(form().InstructionsLabel.is_visible());
    EXPECT_EQ(form().InstructionsLabel.get_text(), kOpeningInstructions);
    EXPECT_EQ(form().PageControl1.get_n_pages(), 4);
    const char* captions[] = {"Experiment", "Data", "Options", "About"};
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(form().PageControl1.get_tab_label_text(*form().PageControl1.get_nth_page(page)),
                  captions[page]);
    }
    EXPECT_EQ(form().data_row_count(), 30);
    // The counter names the row the next trial fills: the tests below find 2 once row 1 is
    // written, and still 1 after an early release.
    EXPECT_EQ(shared().STEP_DATA_POINT, 1);
    EXPECT_TRUE(form().timer1_enabled());
}

// Trials of a known delay, timed by the test with real button presses.
class Trials : public FormTest {
  protected:
    // Two trials make a whole run, and the narrow 300 to 301 range lets the tests choose waits
    // that surely end before or after the disc is due.
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=2\ndelay_for_stimulus_showup_start=300\n"
               "delay_for_stimulus_showup_end=301\n";
    }
};

TEST_F(Trials, AWholeTrialWritesRowOneWithTheHoldTime) {
    run_trial(150, 120);
    EXPECT_EQ(form().data_cell(1, 0), "1");
    const double visual = std::stod(form().data_cell(1, 1));
    const double second = std::stod(form().data_cell(1, 2));
    // The hold is counted from when the main loop notices the disc, and pump can overrun, so 150
    // passes from 120 to 180.
    EXPECT_NEAR(visual, 150, 30) << "visual time " << visual;
    EXPECT_NEAR(second, 120, 30) << "second-button time " << second;
    EXPECT_EQ(shared().STEP_DATA_POINT, 2);
    EXPECT_EQ(form().InstructionsLabel.get_text(),
              reaction_times_caption(std::stod(form().data_cell(1, 1)), std::stod(form().data_cell(1, 2))));
    EXPECT_FALSE(form().CircleImage.is_visible());
    EXPECT_EQ(form().PageControl1.get_current_page(), 0);
}

TEST_F(Trials, AnEarlyReleaseShowsTheTextAndWritesNothing) {
    press_on_field();
    // 100 ms is well short of the 300 ms delay, so the release comes before the disc.
    pump(100);
    release_button(1);
    pump(100);
    EXPECT_EQ(form().InstructionsLabel.get_text(), kEarlyReleaseInstructions);
    press_button(3);
    release_button(3);
    pump(100);
    EXPECT_EQ(form().data_cell(1, 0), "");
    EXPECT_EQ(shared().STEP_DATA_POINT, 1);
    // Waits past the moment the disc was due, so a delay left running after the release would show
    // it here.
    pump(400);
    EXPECT_FALSE(form().CircleImage.is_visible());
}

TEST_F(Trials, TheLastTrialCompletesTheRunAndShowsTheData) {
    run_trial(100, 100);
    // Trial 2 of 2 ends the run, which stops the timer and brings page 1 to the front.
    run_trial(100, 100);
    EXPECT_EQ(form().data_cell(2, 0), "2");
    EXPECT_EQ(form().InstructionsLabel.get_text(), kCompletedInstructions);
    EXPECT_FALSE(form().timer1_enabled());
    EXPECT_EQ(form().PageControl1.get_current_page(), 1);
    // The run is closed: a press on the field starts nothing.
    form().PageControl1.set_current_page(0);
    pump(100);
    press_on_field();
    // Longer than the 300 ms delay, so a trial wrongly started would have time to reach its disc.
    pump(500);
    release_button(1);
    pump(50);
    EXPECT_EQ(form().InstructionsLabel.get_text(), kCompletedInstructions);
}

TEST_F(Trials, TheMiddleButtonOnTheFieldDoesNothing) {
    // Repeats the position press_on_field uses, because that helper presses button 1 only.
    const Gdk::Point field = screen_centre(form().BackgroundBlackPanel);
    move_pointer(field.get_x() - 200, field.get_y() - 150);
    press_button(2);
    pump(600);
    release_button(2);
    pump(50);
    EXPECT_FALSE(form().CircleImage.is_visible());
    EXPECT_EQ(form().InstructionsLabel.get_text(), kOpeningInstructions);
}

}  // namespace
}  // namespace velantis::testing
