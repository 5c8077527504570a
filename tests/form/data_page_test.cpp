// The Data page with the real clipboard: copying, a new measurement, and
// never losing recorded trials without asking.
#include <gdk/gdkkeysyms.h>

#include "app/dialog_answers.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

class DataPage : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=3\ndelay_for_stimulus_showup_start=200\n"
               "delay_for_stimulus_showup_end=201\n";
    }
    void SetUp() override {
        FormTest::SetUp();
        watch.start();
    }
    std::string expected_line(int row) {
        return view().cell(row, 0) + "\t" + view().cell(row, 1) + "\t" + view().cell(row, 2) + " \n";
    }
    DialogWatch watch;
};

TEST_F(DataPage, TheTableHasItsTitlesAndWidths) {
    const char* titles[] = {"Number", "Stimulus", "2nd button"};
    const int widths[] = {60, 80, 80};
    ASSERT_EQ(view().widget<Gtk::TreeView>("trials_table").get_n_columns(), 3u);
    view().show_page(Page::Data);
    ASSERT_TRUE(finish_layout(view().widget<Gtk::TreeView>("trials_table")));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(view().widget<Gtk::TreeView>("trials_table").get_column(c)->get_title(), titles[c]);
        // As wide as the layout says, and wide enough for the title in the font in use.
        Gtk::TreeViewColumn* column = view().widget<Gtk::TreeView>("trials_table").get_column(c);
        int minimum = 0;
        int natural = 0;
        column->get_button()->get_preferred_width(minimum, natural);
        EXPECT_GE(column->get_fixed_width(), widths[c]);
        EXPECT_GE(column->get_fixed_width(), natural) << titles[c];
        EXPECT_GE(column->get_width(), natural) << titles[c];
    }
    // The unit is in what assistive technologies read of the two times' titles.
    for (int c : {1, 2}) {
        Gtk::Widget* header = view().widget<Gtk::TreeView>("trials_table").get_column(c)->get_button();
        ASSERT_NE(header, nullptr);
        const std::string description = header->get_accessible()->get_description();
        EXPECT_NE(description.find(", in ms"), std::string::npos) << description;
    }
    EXPECT_EQ(view().row_count(), 3);
}

TEST_F(DataPage, CopyPutsTheRecordedRowsOnTheClipboardByteForByte) {
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    EXPECT_EQ(read_clipboard_from_another_client(), "");
    Gtk::Label& copy_state = view().widget<Gtk::Label>("copy_state_label");
    EXPECT_EQ(copy_state.get_text(), "0 trials copied to the clipboard");
    view().widget<Gtk::Notebook>("pages").set_current_page(0);
    run_trial(120, 90);
    EXPECT_EQ(copy_state.get_text(), "");  // no longer what the run holds
    run_trial(150, 80);
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    const std::string text = read_clipboard_from_another_client();
    EXPECT_EQ(text, expected_line(1) + expected_line(2));
    EXPECT_EQ(text.substr(0, 2), "1\t");
    EXPECT_EQ(view().run().uncopied(), 0);
    EXPECT_EQ(copy_state.get_text(), "2 trials copied to the clipboard");
}

TEST_F(DataPage, NewMeasurementEmptiesTheTableAndStartsAgainAtRowOne) {
    run_trial(100, 100);
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    EXPECT_EQ(watch.dialogs_seen, 0);  // nothing uncopied: nothing asked
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 0);
    EXPECT_EQ(view().cell(1, 0), "");
    EXPECT_EQ(view().cell(1, 1), "");
    EXPECT_EQ(view().widget<Gtk::TreeView>("trials_table").get_column(1)->get_title(), "Stimulus");
    EXPECT_EQ(view().instructions(), kNewRunInstructions);
    run_trial(100, 100);
    EXPECT_EQ(view().cell(1, 0), "1");
}

TEST_F(DataPage, AfterACompletedRunANewMeasurementReopensTheRun) {
    for (int trial = 0; trial < 3; ++trial) run_trial(80, 80);
    EXPECT_FALSE(view().run().is_open());
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    EXPECT_TRUE(view().run().is_open());
    // The right button alone records nothing; the next trial is row 1.
    press_button(3);
    release_button(3);
    settle_input();
    EXPECT_EQ(view().cell(1, 0), "");
    run_trial(80, 80);
    EXPECT_EQ(view().cell(1, 0), "1");
    EXPECT_EQ(view().cell(2, 0), "");
}

TEST_F(DataPage, UncopiedTrialsAreNotDroppedWithoutAsking) {
    run_trial(100, 100);
    run_trial(100, 100);
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_EQ(watch.last_text, "Discard 2 recorded trials that were not copied?");
    EXPECT_EQ(view().cell(2, 0), "2");  // Cancel keeps them
    EXPECT_EQ(recorded(), 2);
    // Copy first: the rows reach the clipboard, then the table empties.
    const std::string expected = expected_line(1) + expected_line(2);
    watch.respond_with = dialog_answer::kCopyFirst;
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 2; }));
    EXPECT_EQ(read_clipboard_from_another_client(), expected);
    EXPECT_EQ(view().cell(1, 0), "");
    EXPECT_EQ(recorded(), 0);
    // Closing with uncopied rows asks too; Cancel keeps the window open.
    view().widget<Gtk::Notebook>("pages").set_current_page(0);
    run_trial(100, 100);
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    EXPECT_FALSE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 3);
    EXPECT_EQ(view().cell(1, 0), "1");
}

TEST_F(DataPage, CopyFirstOnCloseClosesWhenTheRunIsInItsFile) {
    run_trial(100, 100);
    const std::string expected = expected_line(1);
    watch.respond_with = dialog_answer::kCopyFirst;
    EXPECT_TRUE(view().request_close());  // the copy ends with the program, but the file holds the run
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(read_clipboard_from_another_client(), expected);
}

TEST_F(DataPage, ARunLongerThanTheTableGrowsItAndCopiesEveryRow) {
    // Raised on the Options page after the run opened with a table of three rows.
    view().show_page(Page::Options);
    Gtk::Entry& trial_count = view().widget<Gtk::Entry>("trial_count_edit");
    click_widget(trial_count);
    ASSERT_TRUE(pump_until([&trial_count] { return trial_count.has_focus(); }));
    trial_count.select_region(0, -1);
    type_text("4");
    tap_key(GDK_KEY_Return);
    ASSERT_TRUE(pump_until([this] { return view().run().options().trial_count == 4; }));
    view().show_page(Page::Experiment);
    for (int trial = 0; trial < 4; ++trial) run_trial(60, 60);
    EXPECT_EQ(view().row_count(), 4);
    EXPECT_EQ(view().cell(4, 0), "4");
    click_widget(view().widget<Gtk::Button>("copy_button"));
    const std::string text = read_clipboard_from_another_client();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.rfind("4\t", 0) == std::string::npos, true);
    EXPECT_NE(text.find("\n4\t"), std::string::npos);
}

}  // namespace
}  // namespace velantis::testing
