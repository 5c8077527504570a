// The Options page with real key presses: filling, the key filter, the checks
// on leaving an edit, and the display switches.
#include <gdk/gdkkeysyms.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/settings/settings_rules.h"
#include "platform/color/color_picker.h"
#include "platform/text/ini_document.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

// Starts its tests on the Options page, page index 2 of the notebook, with a DialogWatch already
// counting message dialogs. The tests send real clicks and keys to the edits, then compare what
// the edit shows, what view().run().options() holds and what the watch counted. Typed text and the
// option in force are separate: text becomes the option when it is confirmed by Enter or by a
// close, and rejected text gives way to the option. A test that expects no dialog therefore has to
// let pending events run out before it reads the count.
class OptionsPage : public FormTest {
  protected:
    // The base set-up goes first because view() is used straight after it. The watch starts before
    // the test body, so its count covers whatever the test does.
    void SetUp() override {
        FormTest::SetUp();
        view().widget<Gtk::Notebook>("pages").set_current_page(2);
        watch.start();
    }
    // Gives an edit the focus with a click and replaces its text by typing.
    void type_into(Gtk::Entry& edit, const std::string& text) {
        // The click gives the focus as a user would. Keys go to the widget that has the focus, so
        // typing before has_focus() holds could land in another control. ASSERT_TRUE returns from
        // the function it stands in, which is why this helper has to return void.
        click_widget(edit);
        ASSERT_TRUE(pump_until([&edit] { return edit.has_focus(); }));
        // Selecting from 0 to -1 takes the whole text, so one BackSpace clears it whatever its
        // length. With an empty text argument the edit is simply left empty, which the range cases
        // use.
        edit.select_region(0, -1);
        tap_key(GDK_KEY_BackSpace);
        type_text(text);
    }
    DialogWatch watch;
};

// 77 lies within the allowed 1 to 1000, so its disappearance shows that the page is refilled from
// the options when it is shown again, not that a check turned the number down.
TEST_F(OptionsPage, ShowsTheValuesInForceWhateverWasTypedBefore) {
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text(), "30");
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_from_edit").get_text(), "1000");
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_to_edit").get_text(), "10000");
    view().widget<Gtk::Entry>("trial_count_edit").set_text("77");  // typed but never confirmed
    view().widget<Gtk::Notebook>("pages").set_current_page(0);
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text(), "30");
    EXPECT_EQ(watch.dialogs_seen, 0);
}

// The filter drops a, - and b, so "4a-b5" leaves "45". The 7 makes it "457", Left puts the caret
// before the 7, and Delete removes it, giving "45" again: the editing keys pass the filter as well
// as the digits.
TEST_F(OptionsPage, TheKeyFilterLetsDigitsThroughOnly) {
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "4a-b5");
    tap_key(GDK_KEY_7);
    tap_key(GDK_KEY_Left);
    tap_key(GDK_KEY_Delete);
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text(), "45");
    // At 62 bytes digits stop; Backspace still works.
    view().widget<Gtk::Entry>("trial_count_edit").set_text(std::string(62, '1'));
    // set_text() puts the 62 characters in without any key press. The caret then has to stand at
    // the end, or the BackSpace below would have no character before it to remove.
    view().widget<Gtk::Entry>("trial_count_edit").set_position(-1);
    tap_key(GDK_KEY_2);
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text().bytes(), 62u);
    tap_key(GDK_KEY_BackSpace);
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text().bytes(), 61u);
}

// "050" has to be read as decimal 50; read as octal it would be 40. The edit is compared only
// after the page has been shown again, when the leading zero is gone.
TEST_F(OptionsPage, EnterAcceptsAGoodValueAndKeepsTheFocus) {
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "050");
    tap_key(GDK_KEY_Return);
    EXPECT_EQ(view().run().options().trial_count, 50);
    EXPECT_TRUE(view().widget<Gtk::Entry>("trial_count_edit").has_focus());
    EXPECT_EQ(watch.dialogs_seen, 0);
    // The next time the page is shown the edit reads the value in force.
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text(), "50");
}

// 3000 is below the 'to' time of 10000 and is accepted; 0 is below the lowest allowed 1 and is
// refused. The text put back must be 3000, not the 1000 the test began with, although the focus
// never left the edit in between.
TEST_F(OptionsPage, AValueAcceptedWithEnterIsTheOneABadValueGivesBack) {
    type_into(view().widget<Gtk::Entry>("delay_from_edit"), "3000");
    tap_key(GDK_KEY_Return);
    EXPECT_EQ(view().run().options().delay_from_ms, 3000);
    // The text is replaced by keys alone, without the click of type_into(), so the edit keeps the
    // focus it had when Enter accepted 3000.
    view().widget<Gtk::Entry>("delay_from_edit").select_region(0, -1);
    tap_key(GDK_KEY_BackSpace);
    type_text("0");
    tap_key(GDK_KEY_Return);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_from_edit").get_text(), "3000");
    EXPECT_EQ(view().run().options().delay_from_ms, 3000);
}

// request_close() answers whether the close may go on; the window is still there after a true
// answer, so the second half can use it. The good 12 has to come first: it is then the value in
// force that the refused 5000 gives way to.
TEST_F(OptionsPage, ClosingChecksTheValueBeingTyped) {
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "12");
    EXPECT_TRUE(view().request_close());  // a good value is taken, and saved
    EXPECT_EQ(view().run().options().trial_count, 12);
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "5000");
    EXPECT_FALSE(view().request_close());  // a bad one keeps the window open with its message
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_EQ(watch.last_text, "Please enter value from 1 to 1000");
    EXPECT_EQ(view().widget<Gtk::Entry>("trial_count_edit").get_text(), "12");
    EXPECT_EQ(view().run().options().trial_count, 12);
}

// Every end with nobody left to answer takes a value being typed as a close
// does: a good one is saved; one its check rejects gives way to the value in
// force, without a message.
TEST_F(OptionsPage, AValueBeingTypedIsSavedWhenASignalEndsTheSession) {
    // The value is only typed, with no Enter or Tab, so nothing but end_session() can have taken
    // it. The file is read right after the call with no events run in between: the save has to be
    // finished when the call returns.
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "12");
    window().end_session();  // what SIGTERM, SIGHUP and SIGINT call
    std::ifstream settings(settings_path());
    const std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    // The line break is part of the text looked for, so a value such as 120 would not pass for 12.
    EXPECT_NE(text.find("number_of_measurements=12\n"), std::string::npos) << text;
    EXPECT_EQ(watch.dialogs_seen, 0);
}

TEST_F(OptionsPage, AValueBeingTypedIsSavedWhenTheDisplayGoes) {
    // Opens the file anew at each call, because the test compares its contents after each of the
    // two endings.
    const auto saved = [] {
        std::ifstream settings(settings_path());
        return std::string((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    };
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "12");
    window().end_without_display();
    EXPECT_NE(saved().find("number_of_measurements=12\n"), std::string::npos) << saved();
    // 5000 is above the limit of 1000. The file must still say 12, the value saved by the first
    // ending, and not the rejected number or the default 30.
    type_into(view().widget<Gtk::Entry>("trial_count_edit"), "5000");
    window().end_without_display();
    EXPECT_NE(saved().find("number_of_measurements=12\n"), std::string::npos) << saved();
    // Lets any message already on its way appear, so that a count of 0 means that none was asked
    // for.
    settle_events();
    EXPECT_EQ(watch.dialogs_seen, 0);
}

// 200000 breaks two rules at once: it is above the 'from' limit of 100000 and not below the 'to'
// time of 10000. The message expected is the one about the order of the two times, so that rule is
// answered ahead of the range.
TEST_F(OptionsPage, ABadValueLeftWithTabIsAnsweredOnceAndPutBack) {
    type_into(view().widget<Gtk::Entry>("delay_from_edit"), "200000");
    tap_key(GDK_KEY_Tab);
    // Waits for at least one dialog, not exactly one, and counts only after the input has settled:
    // a second message raised by the focus moving back would otherwise come too late to be
    // noticed.
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen > 0; }));
    settle_input();  // whatever a second message would come from has been handled
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(watch.last_text, "'from' time must be less than 'to' time");
    EXPECT_EQ(view().run().options().delay_from_ms, 1000);
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_from_edit").get_text(), "1000");
    // The focus returns through the event loop, so it is waited for. The selection from 0 to 4
    // covers all four characters of "1000": the next key typed replaces the value that was put
    // back.
    EXPECT_TRUE(pump_until([this] { return view().widget<Gtk::Entry>("delay_from_edit").has_focus(); }));
    int start = 0;
    int end = 0;
    EXPECT_TRUE(view().widget<Gtk::Entry>("delay_from_edit").get_selection_bounds(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 4);
}

TEST_F(OptionsPage, RangeMessagesAndANumberPast32Bits) {
    // The pointer to member names the option that belongs to the edit, so one loop can check
    // different fields of Options.
    struct Case {
        Gtk::Entry* edit;
        const char* typed;
        const char* message;  // nullptr: accepted
        std::int32_t Options::*value;
        std::int32_t in_force;
    };
    // The cases share one window and run in order, so the accepted 1000000 comes last: it changes
    // the 'to' time for whatever follows. 1001 and 1000001 are one past their limits and 0 is one
    // below. 999999999999 does not fit in 32 bits, whose signed maximum is 2147483647, and must
    // get the range message like the others. An empty edit counts as out of range too.
    const std::vector<Case> cases = {
        {&view().widget<Gtk::Entry>("trial_count_edit"), "1001", "Please enter value from 1 to 1000",
         &Options::trial_count, 30},
        {&view().widget<Gtk::Entry>("trial_count_edit"), "0", "Please enter value from 1 to 1000",
         &Options::trial_count, 30},
        {&view().widget<Gtk::Entry>("trial_count_edit"), "999999999999", "Please enter value from 1 to 1000",
         &Options::trial_count, 30},
        {&view().widget<Gtk::Entry>("delay_from_edit"), "", "Please enter value from 1 to 100000",
         &Options::delay_from_ms, 1000},
        {&view().widget<Gtk::Entry>("delay_to_edit"), "1000001", "Please enter value from 1 to 1000000",
         &Options::delay_to_ms, 10000},
        {&view().widget<Gtk::Entry>("delay_to_edit"), "1000000", nullptr, &Options::delay_to_ms, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        // The watch counts across the whole loop, so each case compares with the count it started
        // from.
        const int seen = watch.dialogs_seen;
        type_into(*c.edit, c.typed);
        tap_key(GDK_KEY_Return);
        if (c.message == nullptr) {
            // The key was handled to its end: no message is on its way.
            EXPECT_EQ(watch.dialogs_seen, seen);
            EXPECT_EQ(c.edit->get_text(), c.typed);
        } else {
            ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == seen + 1; }));
            EXPECT_EQ(watch.last_text, c.message);
        }
        // For a refused case this is the value from before the typing; for the accepted one it is
        // the new value.
        EXPECT_EQ(view().run().options().*c.value, c.in_force);
    }
}

// The 0 left in the edit is a bad value on purpose: if losing the focus to another window ran the
// check, a message would appear. On return the edit must still show "0", neither checked nor put
// back.
TEST_F(OptionsPage, AnotherWindowTakingTheFocusChecksNothing) {
    type_into(view().widget<Gtk::Entry>("delay_from_edit"), "0");
    Gtk::Window other;
    other.set_title("Another program");
    other.set_default_size(200, 100);
    other.show();
    other.present();
    // Activation goes through the window manager and takes effect later, so the test waits until
    // the other window really is active; otherwise it could pass without the focus ever having
    // moved.
    ASSERT_TRUE(pump_until([&other] { return other.is_active(); }));
    settle_input();
    EXPECT_EQ(watch.dialogs_seen, 0);
    EXPECT_EQ(view().run().options().delay_from_ms, 1000);
    other.hide();
    window().present();
    ASSERT_TRUE(pump_until([this] { return window().is_active(); }));
    settle_input();
    EXPECT_EQ(watch.dialogs_seen, 0);
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_from_edit").get_text(), "0");
}

TEST_F(OptionsPage, LeavingThePageWithABadValueAsksOnceAndComesBack) {
    // 0 is below the 'to' time, so the rule about the order holds and the range message is the one
    // that comes up.
    type_into(view().widget<Gtk::Entry>("delay_from_edit"), "0");
    // A real click on the tab of page 1 takes the focus from the edit and asks for another page in
    // one action. Both could lead to a check, yet only one message may come, and the notebook must
    // end on page 2.
    click_widget(*view().widget<Gtk::Notebook>("pages").get_tab_label(
        *view().widget<Gtk::Notebook>("pages").get_nth_page(1)));
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen > 0; }));
    settle_input();  // whatever a second message would come from has been handled
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(watch.last_text, "Please enter value from 1 to 100000");
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 2);
    EXPECT_TRUE(view().widget<Gtk::Entry>("delay_from_edit").has_focus());
    EXPECT_EQ(view().widget<Gtk::Entry>("delay_from_edit").get_text(), "1000");
    EXPECT_EQ(view().run().options().delay_from_ms, 1000);
}

// Down the left column, then down the right one, and back with Shift+Tab.
TEST_F(OptionsPage, TabMovesThroughTheControlsInTheirOrder) {
    click_widget(view().widget<Gtk::Entry>("delay_from_edit"));
    ASSERT_TRUE(pump_until([this] { return view().widget<Gtk::Entry>("delay_from_edit").has_focus(); }));
    const std::vector<Gtk::Widget*> order = {&view().widget<Gtk::Entry>("delay_to_edit"),
                                             &view().widget<Gtk::Entry>("trial_count_edit"),
                                             &view().widget<Gtk::CheckButton>("auto_view_data_table_check"),
                                             &view().widget<Gtk::CheckButton>("show_instructions_check"),
                                             &view().widget<Gtk::CheckButton>("show_fixation_point_check"),
                                             &view().widget<Gtk::CheckButton>("show_virtual_buttons_check"),
                                             &view().widget<Gtk::Button>("data_folder_button"),
                                             &view().color_picker(),
                                             &view().widget<Gtk::Entry>("stimulus_color_entry")};
    for (Gtk::Widget* next : order) {
        tap_key(GDK_KEY_Tab);
        EXPECT_TRUE(pump_until([next] { return next->has_focus(); }, 1000)) << next->get_name();
    }
    for (auto back = order.rbegin() + 1; back != order.rend(); ++back) {
        Gtk::Widget* previous = *back;
        tap_key(GDK_KEY_Tab, GDK_KEY_Shift_L);
        EXPECT_TRUE(pump_until([previous] { return previous->has_focus(); }, 1000)) << previous->get_name();
    }
    EXPECT_EQ(watch.dialogs_seen, 0);
}

// is_visible() looks at the visible flags of a widget and its parents, not at which notebook page
// is in front. The Experiment page's widgets can therefore be checked while the Options page is
// showing.
TEST_F(OptionsPage, SwitchesChangeTheExperimentPageAtOnce) {
    click_widget(view().widget<Gtk::CheckButton>("show_instructions_check"));
    EXPECT_FALSE(view().widget<Gtk::Label>("instructions_label").is_visible());
    click_widget(view().widget<Gtk::CheckButton>("show_fixation_point_check"));
    EXPECT_FALSE(view().widget<Gtk::Image>("fixation_point_image").is_visible());
    click_widget(view().widget<Gtk::CheckButton>("show_virtual_buttons_check"));
    EXPECT_TRUE(view().run().options().show_virtual_buttons);
    EXPECT_TRUE(view().widget<Gtk::Image>("left_button_image").is_visible());
    EXPECT_TRUE(view().widget<Gtk::Image>("right_button_image").is_visible());
    // A second click turns the instructions on again while the fixation point stays off, so the
    // check boxes read at the end have to show two different states.
    click_widget(view().widget<Gtk::CheckButton>("show_instructions_check"));
    EXPECT_TRUE(view().widget<Gtk::Label>("instructions_label").is_visible());
    // The page reflects what the Experiment page shows.
    view().widget<Gtk::Notebook>("pages").set_current_page(0);
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    EXPECT_TRUE(view().widget<Gtk::CheckButton>("show_instructions_check").get_active());
    EXPECT_FALSE(view().widget<Gtk::CheckButton>("show_fixation_point_check").get_active());
}

// The settings file keeps each option on a line of its own: a folder whose
// name holds a line break is refused with a message and the folder in force
// stays; one whose name ends in a blank is kept as it is and comes back so.
TEST_F(OptionsPage, TheChosenFolderIsOneTheSettingsFileCanKeep) {
    const std::string in_force = view().widget<Gtk::Label>("data_folder_value").get_text();
    const std::string broken = test_home() + "/lab\nruns";
    const std::string blank_at_end = test_home() + "/lab runs ";
    // Both folders really exist, so the refusal below can only come from the name and not from a
    // missing folder.
    std::filesystem::create_directories(broken);
    std::filesystem::create_directories(blank_at_end);

    choose_folder(broken);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; })) << "the folder was not refused";
    EXPECT_EQ(watch.last_text, "The folder " + broken +
                                   " cannot be the data folder: its name holds a line break, which the "
                                   "settings file cannot keep. Please choose a folder whose name has none.");
    EXPECT_EQ(view().run().options().data_folder, "");
    EXPECT_EQ(view().widget<Gtk::Label>("data_folder_value").get_text(), in_force);

    // The blank at the end is part of the name. The option, the label and the file must all keep
    // it, and the dialog count must stay at the 1 from the refused folder.
    choose_folder(blank_at_end);
    ASSERT_TRUE(
        pump_until([this, &blank_at_end] { return view().run().options().data_folder == blank_at_end; }));
    EXPECT_EQ(view().widget<Gtk::Label>("data_folder_value").get_text(), blank_at_end);
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_TRUE(view().request_close());
    std::ifstream settings(settings_path());
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    // Reads the file back through the parser and load_options() instead of searching its text, so
    // a blank lost on writing or on reading would both show up here.
    EXPECT_EQ(load_options(IniDocument::parse(saved)).data_folder, blank_at_end) << saved;
}

// Types a colour into the colour field: '#' with Shift, hexadecimal digits in
// lower case (the field ignores letter case).
void type_color(const std::string& text) {
    for (const char c : text) {
        if (c == '#') {
            tap_key(GDK_KEY_numbersign, GDK_KEY_Shift_L);
        } else if (c == ' ') {
            tap_key(GDK_KEY_space);
        } else {
            tap_key(static_cast<unsigned char>(c));
        }
    }
}

// The colour field takes a colour by Enter or by leaving it, and shows it as
// "#RRGGBB"; the picker, the label beside it and the options follow.
TEST_F(OptionsPage, TheColourFieldTakesHexAndNamesOnEnterAndOnLeaving) {
    Gtk::Entry& field = view().widget<Gtk::Entry>("stimulus_color_entry");
    EXPECT_EQ(field.get_text(), hex_text(view().run().options().stimulus_color));
    struct Case {
        const char* typed;
        guint leave_with;  // Return, or Tab to the next control
        ColorValue expected;
    };
    const std::vector<Case> cases = {
        {"#1f5fbf", GDK_KEY_Return, make_color(0x1F, 0x5F, 0xBF)},
        {"clskyblue", GDK_KEY_Tab, make_color(0xA6, 0xCA, 0xF0)},
        {"navy", GDK_KEY_Return, make_color(0, 0, 128)},
        {" #00ff80 ", GDK_KEY_Tab, make_color(0, 255, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type_into(field, "");
        type_color(c.typed);
        tap_key(c.leave_with);
        EXPECT_EQ(hex_text(view().run().options().stimulus_color), hex_text(c.expected));
        EXPECT_EQ(hex_text(view().color_picker().get_selected_color()), hex_text(c.expected));
        EXPECT_EQ(view().widget<Gtk::Label>("stimulus_color_value").get_text(), hex_text(c.expected));
        EXPECT_EQ(field.get_text(), hex_text(c.expected));
    }
    EXPECT_EQ(watch.dialogs_seen, 0);
    // The field follows the picker's keys.
    click_widget(view().color_picker());
    const ColorValue clicked = view().color_picker().get_selected_color();
    tap_key(GDK_KEY_Up);
    ASSERT_NE(view().color_picker().get_selected_color(), clicked);
    EXPECT_EQ(field.get_text(), hex_text(view().color_picker().get_selected_color()));
    EXPECT_EQ(view().run().options().stimulus_color, view().color_picker().get_selected_color());
}

// What is no colour is refused in words, as a wrong number is: the message,
// the colour in force back in the field, selected, with the focus.
TEST_F(OptionsPage, TheColourFieldRefusesWhatIsNoColourAndPutsTheColourInForceBack) {
    Gtk::Entry& field = view().widget<Gtk::Entry>("stimulus_color_entry");
    const std::string in_force = hex_text(view().run().options().stimulus_color);
    struct Case {
        const char* typed;
        guint leave_with;
    };
    for (const Case& c :
         std::vector<Case>{{"#12345", GDK_KEY_Return}, {"purplish", GDK_KEY_Tab}, {"", GDK_KEY_Tab}}) {
        SCOPED_TRACE(c.typed);
        const int seen = watch.dialogs_seen;
        type_into(field, "");
        type_color(c.typed);
        tap_key(c.leave_with);
        ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == seen + 1; }));
        EXPECT_EQ(watch.last_text, "Please enter a color as #RRGGBB or by its name, such as clRed");
        EXPECT_TRUE(pump_until([&field] { return field.has_focus(); }));
        EXPECT_EQ(field.get_text(), in_force);
        int start = 0;
        int end = 0;
        EXPECT_TRUE(field.get_selection_bounds(start, end));
        EXPECT_EQ(end - start, 7);
        EXPECT_EQ(hex_text(view().run().options().stimulus_color), in_force);
        EXPECT_EQ(hex_text(view().color_picker().get_selected_color()), in_force);
    }
    // A close with a wrong colour in the field keeps the window open.
    type_into(field, "");
    type_color("x");
    const int seen = watch.dialogs_seen;
    EXPECT_FALSE(view().request_close());
    ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == seen + 1; }));
    EXPECT_EQ(field.get_text(), in_force);
}

// The colour typed is kept in the settings file as the picker's always was.
TEST_F(OptionsPage, AColourTypedIsSavedAsAPickedOne) {
    Gtk::Entry& field = view().widget<Gtk::Entry>("stimulus_color_entry");
    type_into(field, "");
    type_color("#ff8000");
    EXPECT_TRUE(view().request_close());
    std::ifstream settings(settings_path());
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_EQ(load_options(IniDocument::parse(saved)).stimulus_color, make_color(0xFF, 0x80, 0x00)) << saved;
}

}  // namespace
}  // namespace velantis::testing
