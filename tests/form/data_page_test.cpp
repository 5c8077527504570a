// The Data page with the real clipboard: copying, a new measurement, and
// never losing recorded trials without asking.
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
        return form().data_cell(row, 0) + "\t" + form().data_cell(row, 1) + "\t" + form().data_cell(row, 2) +
               " \n";
    }
    DialogWatch watch;
};

TEST_F(DataPage, TheTableHasItsTitlesAndWidths) {
    const char* titles[] = {"Number", "Stimulus", "2nd button"};
    const int widths[] = {60, 80, 80};
    ASSERT_EQ(form().DataStringGrid.get_n_columns(), 3u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(form().DataStringGrid.get_column(c)->get_title(), titles[c]);
        EXPECT_EQ(form().DataStringGrid.get_column(c)->get_fixed_width(), widths[c]);
    }
    EXPECT_EQ(form().data_row_count(), 3);
}

TEST_F(DataPage, CopyPutsTheRecordedRowsOnTheClipboardByteForByte) {
    form().PageControl1.set_current_page(1);
    pump(100);
    click_widget(form().CopyDataToClipboardButton);
    EXPECT_EQ(read_clipboard_from_another_client(), "");
    form().PageControl1.set_current_page(0);
    pump(100);
    run_trial(120, 90);
    run_trial(150, 80);
    form().PageControl1.set_current_page(1);
    pump(100);
    click_widget(form().CopyDataToClipboardButton);
    const std::string text = read_clipboard_from_another_client();
    EXPECT_EQ(text, expected_line(1) + expected_line(2));
    EXPECT_EQ(text.substr(0, 2), "1\t");
    EXPECT_EQ(form().uncopied_rows(), 0);
}

TEST_F(DataPage, NewMeasurementEmptiesTheTableAndStartsAgainAtRowOne) {
    run_trial(100, 100);
    form().PageControl1.set_current_page(1);
    pump(100);
    click_widget(form().CopyDataToClipboardButton);
    click_widget(form().ClearDataTableButton);
    EXPECT_EQ(watch.dialogs_seen, 0);  // nothing uncopied: nothing asked
    EXPECT_EQ(form().PageControl1.get_current_page(), 0);
    EXPECT_EQ(form().data_cell(1, 0), "");
    EXPECT_EQ(form().data_cell(1, 1), "");
    EXPECT_EQ(form().DataStringGrid.get_column(1)->get_title(), "Stimulus");
    EXPECT_EQ(form().InstructionsLabel.get_text(), kNewMeasurementInstructions);
    run_trial(100, 100);
    EXPECT_EQ(form().data_cell(1, 0), "1");
}

TEST_F(DataPage, AfterACompletedRunANewMeasurementReopensTheRun) {
    for (int trial = 0; trial < 3; ++trial) run_trial(80, 80);
    EXPECT_FALSE(form().timer1_enabled());
    EXPECT_EQ(form().PageControl1.get_current_page(), 1);
    click_widget(form().CopyDataToClipboardButton);
    click_widget(form().ClearDataTableButton);
    EXPECT_TRUE(form().timer1_enabled());
    // The right button alone records nothing; the next trial is row 1.
    press_button(3);
    release_button(3);
    pump(100);
    EXPECT_EQ(form().data_cell(1, 0), "");
    run_trial(80, 80);
    EXPECT_EQ(form().data_cell(1, 0), "1");
    EXPECT_EQ(form().data_cell(2, 0), "");
}

TEST_F(DataPage, UncopiedTrialsAreNotDroppedWithoutAsking) {
    run_trial(100, 100);
    run_trial(100, 100);
    form().PageControl1.set_current_page(1);
    pump(100);
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    click_widget(form().ClearDataTableButton);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    pump(100);
    EXPECT_EQ(watch.last_text, "Discard 2 recorded trials that were not copied?");
    EXPECT_EQ(form().data_cell(2, 0), "2");  // Cancel keeps them
    EXPECT_EQ(shared().STEP_DATA_POINT, 3);
    // Copy first: the rows reach the clipboard, then the table empties.
    const std::string expected = expected_line(1) + expected_line(2);
    watch.respond_with = 1;
    click_widget(form().ClearDataTableButton);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 2; }));
    pump(100);
    EXPECT_EQ(read_clipboard_from_another_client(), expected);
    EXPECT_EQ(form().data_cell(1, 0), "");
    EXPECT_EQ(shared().STEP_DATA_POINT, 1);
    // Closing with uncopied rows asks too; Cancel keeps the window open.
    form().PageControl1.set_current_page(0);
    pump(100);
    run_trial(100, 100);
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    EXPECT_FALSE(form().FormClose());
    EXPECT_EQ(watch.dialogs_seen, 3);
    EXPECT_EQ(form().data_cell(1, 0), "1");
}

TEST_F(DataPage, CopyFirstOnCloseKeepsTheWindowUntilTheRowsArePasted) {
    run_trial(100, 100);
    const std::string expected = expected_line(1);
    watch.respond_with = 1;  // Copy first
    EXPECT_FALSE(form().FormClose());  // no clipboard manager here: the copy would end with the program
    EXPECT_EQ(watch.dialogs_seen, 2);  // the question, then where the data are
    EXPECT_EQ(read_clipboard_from_another_client(), expected);
    EXPECT_TRUE(form().FormClose());  // nothing uncopied now: nothing asked
    EXPECT_EQ(watch.dialogs_seen, 2);
}

TEST_F(DataPage, ARunLongerThanTheTableGrowsItAndCopiesEveryRow) {
    shared().NUMBER_OF_MEASUREMENTS = 4;  // raised after start-up
    for (int trial = 0; trial < 4; ++trial) run_trial(60, 60);
    EXPECT_EQ(form().data_row_count(), 4);
    EXPECT_EQ(form().data_cell(4, 0), "4");
    click_widget(form().CopyDataToClipboardButton);
    const std::string text = read_clipboard_from_another_client();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.rfind("4\t", 0) == std::string::npos, true);
    EXPECT_NE(text.find("\n4\t"), std::string::npos);
}

}  // namespace
}  // namespace velantis::testing
