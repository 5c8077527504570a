// The Options page with real key presses: filling, the key filter, the checks
// on leaving an edit, and the display switches.
#include <gdk/gdkkeysyms.h>

#include "platform/color_picker.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

class OptionsPage : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        form().PageControl1.set_current_page(2);
        pump(100);
        watch.start();
    }
    // Gives an edit the focus with a click and replaces its text by typing.
    void type_into(Gtk::Entry& edit, const std::string& text) {
        click_widget(edit);
        ASSERT_TRUE(pump_until([&edit] { return edit.has_focus(); }));
        edit.select_region(0, -1);
        tap_key(GDK_KEY_BackSpace);
        type_text(text);
    }
    DialogWatch watch;
};

TEST_F(OptionsPage, ShowsTheValuesInForceWhateverWasTypedBefore) {
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text(), "30");
    EXPECT_EQ(form().DelayForStimulusShowupStartEdit.get_text(), "1000");
    EXPECT_EQ(form().DelayForStimulusShowupEndEdit.get_text(), "10000");
    form().NumberOfMeasurementsEdit.set_text("77");  // typed but never confirmed
    form().PageControl1.set_current_page(0);
    pump(50);
    form().PageControl1.set_current_page(2);
    pump(50);
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text(), "30");
    EXPECT_EQ(watch.dialogs_seen, 0);
}

TEST_F(OptionsPage, TheKeyFilterLetsDigitsThroughOnly) {
    type_into(form().NumberOfMeasurementsEdit, "4a-b5");
    tap_key(GDK_KEY_7);
    tap_key(GDK_KEY_Left);
    tap_key(GDK_KEY_Delete);
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text(), "45");
    // At 62 bytes digits stop; Backspace still works.
    form().NumberOfMeasurementsEdit.set_text(std::string(62, '1'));
    form().NumberOfMeasurementsEdit.set_position(-1);
    tap_key(GDK_KEY_2);
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text().bytes(), 62u);
    tap_key(GDK_KEY_BackSpace);
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text().bytes(), 61u);
}

TEST_F(OptionsPage, EnterAcceptsAGoodValueAndKeepsTheFocus) {
    type_into(form().NumberOfMeasurementsEdit, "050");
    tap_key(GDK_KEY_Return);
    pump(100);
    EXPECT_EQ(shared().NUMBER_OF_MEASUREMENTS, 50);
    EXPECT_TRUE(form().NumberOfMeasurementsEdit.has_focus());
    EXPECT_EQ(watch.dialogs_seen, 0);
    // The next time the page is shown the edit reads the value in force.
    form().PageControl1.set_current_page(1);
    pump(50);
    form().PageControl1.set_current_page(2);
    pump(50);
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text(), "50");
}

TEST_F(OptionsPage, AValueAcceptedWithEnterIsTheOneABadValueGivesBack) {
    type_into(form().DelayForStimulusShowupStartEdit, "3000");
    tap_key(GDK_KEY_Return);
    pump(100);
    EXPECT_EQ(shared().DELAY_FOR_STIMULUS_SHOWUP_START, 3000);
    form().DelayForStimulusShowupStartEdit.select_region(0, -1);
    tap_key(GDK_KEY_BackSpace);
    type_text("0");
    tap_key(GDK_KEY_Return);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    pump(200);
    EXPECT_EQ(form().DelayForStimulusShowupStartEdit.get_text(), "3000");
    EXPECT_EQ(shared().DELAY_FOR_STIMULUS_SHOWUP_START, 3000);
}

TEST_F(OptionsPage, ClosingChecksTheValueBeingTyped) {
    type_into(form().NumberOfMeasurementsEdit, "12");
    EXPECT_TRUE(form().FormClose());  // a good value is taken, and saved
    EXPECT_EQ(shared().NUMBER_OF_MEASUREMENTS, 12);
    type_into(form().NumberOfMeasurementsEdit, "5000");
    EXPECT_FALSE(form().FormClose());  // a bad one keeps the window open with its message
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    pump(200);
    EXPECT_EQ(watch.last_text, "Please enter value from 1 to 1000");
    EXPECT_EQ(form().NumberOfMeasurementsEdit.get_text(), "12");
    EXPECT_EQ(shared().NUMBER_OF_MEASUREMENTS, 12);
}

TEST_F(OptionsPage, ABadValueLeftWithTabIsAnsweredOnceAndPutBack) {
    type_into(form().DelayForStimulusShowupStartEdit, "200000");
    tap_key(GDK_KEY_Tab);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen > 0; }));
    pump(300);
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(watch.last_text, "'from' time must be less than 'to' time");
    EXPECT_EQ(shared().DELAY_FOR_STIMULUS_SHOWUP_START, 1000);
    EXPECT_EQ(form().DelayForStimulusShowupStartEdit.get_text(), "1000");
    EXPECT_TRUE(pump_until([this] { return form().DelayForStimulusShowupStartEdit.has_focus(); }));
    int start = 0;
    int end = 0;
    EXPECT_TRUE(form().DelayForStimulusShowupStartEdit.get_selection_bounds(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4);
}

TEST_F(OptionsPage, RangeMessagesAndTheSilentDefault) {
    struct Case {
        Gtk::Entry* edit;
        const char* typed;
        const char* message;  // nullptr: accepted
        std::int32_t SharedState::*value;
        std::int32_t in_force;
    };
    const std::vector<Case> cases = {
        {&form().NumberOfMeasurementsEdit, "1001", "Please enter value from 1 to 1000",
         &SharedState::NUMBER_OF_MEASUREMENTS, 30},
        {&form().NumberOfMeasurementsEdit, "0", "Please enter value from 1 to 1000",
         &SharedState::NUMBER_OF_MEASUREMENTS, 30},
        {&form().NumberOfMeasurementsEdit, "999999999999", nullptr, &SharedState::NUMBER_OF_MEASUREMENTS, 30},
        {&form().DelayForStimulusShowupStartEdit, "", "Please enter value from 1 to 100000",
         &SharedState::DELAY_FOR_STIMULUS_SHOWUP_START, 1000},
        {&form().DelayForStimulusShowupEndEdit, "1000001", "Please enter value from 1 to 1000000",
         &SharedState::DELAY_FOR_STIMULUS_SHOWUP_END, 10000},
        {&form().DelayForStimulusShowupEndEdit, "1000000", nullptr,
         &SharedState::DELAY_FOR_STIMULUS_SHOWUP_END, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        const int seen = watch.dialogs_seen;
        type_into(*c.edit, c.typed);
        tap_key(GDK_KEY_Return);
        pump(200);
        if (c.message == nullptr) {
            EXPECT_EQ(watch.dialogs_seen, seen);
            EXPECT_EQ(c.edit->get_text(), c.typed);
        } else {
            ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == seen + 1; }));
            EXPECT_EQ(watch.last_text, c.message);
        }
        EXPECT_EQ(shared().*c.value, c.in_force);
    }
}

TEST_F(OptionsPage, AnotherWindowTakingTheFocusChecksNothing) {
    type_into(form().DelayForStimulusShowupStartEdit, "0");
    Gtk::Window other;
    other.set_title("Another program");
    other.set_default_size(200, 100);
    other.show();
    other.present();
    ASSERT_TRUE(pump_until([&other] { return other.is_active(); }));
    pump(300);
    EXPECT_EQ(watch.dialogs_seen, 0);
    EXPECT_EQ(shared().DELAY_FOR_STIMULUS_SHOWUP_START, 1000);
    other.hide();
    form().present();
    pump_until([this] { return form().is_active(); });
    pump(200);
    EXPECT_EQ(watch.dialogs_seen, 0);
    EXPECT_EQ(form().DelayForStimulusShowupStartEdit.get_text(), "0");
}

TEST_F(OptionsPage, LeavingThePageWithABadValueAsksOnceAndComesBack) {
    type_into(form().DelayForStimulusShowupStartEdit, "0");
    click_widget(*form().PageControl1.get_tab_label(form().TabItemData));
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen > 0; }));
    pump(400);
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(watch.last_text, "Please enter value from 1 to 100000");
    EXPECT_EQ(form().PageControl1.get_current_page(), 2);
    EXPECT_TRUE(form().DelayForStimulusShowupStartEdit.has_focus());
    EXPECT_EQ(form().DelayForStimulusShowupStartEdit.get_text(), "1000");
    EXPECT_EQ(shared().DELAY_FOR_STIMULUS_SHOWUP_START, 1000);
}

TEST_F(OptionsPage, TabMovesThroughTheControlsInTheirOrder) {
    click_widget(form().DelayForStimulusShowupStartEdit);
    ASSERT_TRUE(pump_until([this] { return form().DelayForStimulusShowupStartEdit.has_focus(); }));
    const std::vector<Gtk::Widget*> order = {
        &form().DelayForStimulusShowupEndEdit,  &form().AutoViewDataTableCheckBox,
        &form().ShowInstructionsCheckBox,       &form().ShowFixationPointCheckBox,
        form().StimulurSLHColorPicker.get(),    &form().NumberOfMeasurementsEdit,
        &form().ShowVirtualMouseButtonsCheckBox};
    for (Gtk::Widget* next : order) {
        tap_key(GDK_KEY_Tab);
        EXPECT_TRUE(pump_until([next] { return next->has_focus(); }, 1000)) << next->get_name();
    }
    tap_key(GDK_KEY_Tab, GDK_KEY_Shift_L);
    EXPECT_TRUE(pump_until([this] { return form().NumberOfMeasurementsEdit.has_focus(); }, 1000));
    EXPECT_EQ(watch.dialogs_seen, 0);
}

TEST_F(OptionsPage, SwitchesChangeTheExperimentPageAtOnce) {
    click_widget(form().ShowInstructionsCheckBox);
    EXPECT_FALSE(form().InstructionsLabel.is_visible());
    click_widget(form().ShowFixationPointCheckBox);
    EXPECT_FALSE(form().FixationPointImage.is_visible());
    click_widget(form().ShowVirtualMouseButtonsCheckBox);
    EXPECT_TRUE(shared().SHOW_VIRTUAL_MOUSE_BUTTONS);
    EXPECT_TRUE(form().LeftButtonRoundImage.is_visible());
    EXPECT_TRUE(form().RightButtonRoundImage.is_visible());
    click_widget(form().ShowInstructionsCheckBox);
    EXPECT_TRUE(form().InstructionsLabel.is_visible());
    // The page reflects what the Experiment page shows.
    form().PageControl1.set_current_page(0);
    pump(50);
    form().PageControl1.set_current_page(2);
    pump(50);
    EXPECT_TRUE(form().ShowInstructionsCheckBox.get_active());
    EXPECT_FALSE(form().ShowFixationPointCheckBox.get_active());
}

}  // namespace
}  // namespace velantis::testing
