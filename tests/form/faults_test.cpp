// Faults the program must survive without crashing and without losing
// recorded trials unasked.
#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "app/dialog_answers.h"
#include "platform/display/mono_time.h"
#include "platform/gtk_util.h"
#include "tests/form/form_fixture.h"
#include "tests/support/run_test_view.h"

namespace velantis::testing {
namespace {

class Faults : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=5\ndelay_for_stimulus_showup_start=150\n"
               "delay_for_stimulus_showup_end=151\nshow_virtual_mouse_buttons=1\n";
    }
    void SetUp() override {
        FormTest::SetUp();
        watch.start();
    }
    // The rows of the recorded trials are filled in order with sane times; the rest are empty.
    void expect_table_consistent() {
        const int count = recorded();
        for (int row = 1; row <= view().row_count(); ++row) {
            SCOPED_TRACE(row);
            if (row <= count) {
                EXPECT_EQ(view().cell(row, 0), std::to_string(row));
                EXPECT_GE(std::stod(view().cell(row, 1)), 0.0);
                EXPECT_GE(std::stod(view().cell(row, 2)), 0.0);
            } else {
                EXPECT_EQ(view().cell(row, 0), "");
            }
        }
    }
    DialogWatch watch;
};

TEST_F(Faults, ClosingWhileTheLeftButtonIsHeldMidTrial) {
    run_trial(80, 80);  // one recorded, uncopied trial
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().run().stimulus_due_at().has_value(); }));
    const MonoTime due = *view().run().stimulus_due_at();
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    window().close();  // as the window manager's close button does
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    settle_input();
    EXPECT_EQ(watch.dialogs_seen, 1);  // asked: the trial is not lost unasked
    EXPECT_TRUE(window().get_visible());
    EXPECT_EQ(view().cell(1, 0), "1");
    watch.respond_with = dialog_answer::kDiscard;
    window().close();
    ASSERT_TRUE(pump_until([this] { return !window().get_visible(); }));
    release_button(1);
    // The stimulus deadline passes with the window closed.
    ASSERT_TRUE(pump_until([due] { return monotonic_now() > due; }));
    settle_input();
    view_.reset();
    window_.reset();
    settle_input();
}

TEST_F(Faults, StartNewMeasurementMidTrial) {
    run_trial(80, 80);
    press_on_field();
    ASSERT_TRUE(pump_until([this] { return view().run().trial_in_progress(); }));
    view().widget<Gtk::Button>("copy_button").clicked();
    view().widget<Gtk::Button>("new_run_button").clicked();  // while the left button is held
    // Held past the delay of the trial begun before the new run: its disc never comes.
    EXPECT_FALSE(pump_until([this] { return view().disc_shown(); }, 400));
    release_button(1);
    settle_input();
    press_button(3);
    release_button(3);
    settle_input();
    expect_table_consistent();
    run_trial(80, 80);
    expect_table_consistent();
    EXPECT_GE(recorded(), 1);
}

TEST_F(Faults, AStormOfPressesOnEveryControlOfTheField) {
    const int buttons = pointer_button_count();
    std::vector<unsigned> available = {1, 2, 3};
    for (unsigned extra : {8u, 9u}) {
        if (static_cast<int>(extra) <= buttons) available.push_back(extra);
    }
    std::vector<Gtk::Widget*> targets = {
        &view().widget<Gtk::EventBox>("experiment_field"), &view().widget<Gtk::Label>("instructions_label"),
        &view().widget<Gtk::Image>("fixation_point_image"), &view().widget<Gtk::Image>("left_button_image"),
        &view().widget<Gtk::Image>("right_button_image")};
    std::mt19937 random(20261216);
    std::vector<bool> down(16, false);
    for (int event = 0; event < 3000; ++event) {
        if (event % 25 == 0) {
            Gtk::Widget& target = *targets[random() % targets.size()];
            if (target.get_visible()) {
                const Gdk::Point p = screen_centre(target);
                move_pointer(p.get_x() + static_cast<int>(random() % 9) - 4,
                             p.get_y() + static_cast<int>(random() % 9) - 4);
            }
        }
        const unsigned button = available[random() % available.size()];
        if (down[button]) {
            release_button(button);
        } else {
            press_button(button);
        }
        down[button] = !down[button];
        if (event % 10 == 0) pump(1 + static_cast<int>(random() % 6));
    }
    for (unsigned button : available) {
        if (down[button]) release_button(button);
    }
    settle_input();
    // A stimulus the storm left due has come.
    ASSERT_TRUE(pump_until([this] { return !view().run().stimulus_due_at().has_value(); }));
    expect_table_consistent();
    EXPECT_LE(recorded(), view().row_count());
    // The field still works after the storm, in a run started afresh (the storm may have ended
    // its own run). Trials the storm recorded are dropped when the question asks.
    watch.respond_with = dialog_answer::kDiscard;
    view().show_page(Page::Data);
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    ASSERT_TRUE(pump_until([this] { return view().current_page() == Page::Experiment; }))
        << "\"Start new measurement\" did not bring the Experiment page back";
    ASSERT_TRUE(RunTestView(view().run()).is_open());
    ASSERT_EQ(recorded(), 0);
    EXPECT_EQ(view().instructions(), kNewRunInstructions);
    run_trial(80, 80);
    EXPECT_EQ(recorded(), 1);
    EXPECT_EQ(view().cell(1, 0), "1");
    expect_table_consistent();
}

TEST_F(Faults, ResizedManyTimesDuringATrial) {
    window().unmaximize();
    ASSERT_TRUE(pump_until([this] { return !window().is_maximized(); }));
    press_on_field();
    for (int i = 0; i < 30; ++i) {
        window().resize(700 + (i % 5) * 90, 500 + (i % 3) * 120);
        pump(10);
    }
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    pump(100);  // the participant's reaction
    release_button(1);
    pump(80);  // and the way to the right button
    press_button(3);
    release_button(3);
    ASSERT_TRUE(pump_until([this] { return recorded() == 1; }));
    EXPECT_EQ(view().cell(1, 0), "1");
    expect_table_consistent();
}

TEST_F(Faults, TheClipboardTakenByAnotherProgramBetweenTwoCopies) {
    run_trial(80, 80);
    view().widget<Gtk::Button>("copy_button").clicked();
    const std::string first = read_clipboard_from_another_client();
    ASSERT_FALSE(first.empty());
    // Another program takes the clipboard.
    Glib::spawn_command_line_sync("sh -c 'printf other | xclip -selection clipboard -i'");
    // The server names another program's window as the owner.
    ASSERT_TRUE(pump_until([] {
        GdkWindow* owner =
            gdk_selection_owner_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
        return owner != nullptr && gdk_window_get_window_type(owner) == GDK_WINDOW_FOREIGN;
    }));
    EXPECT_EQ(read_clipboard_from_another_client(), "other");
    run_trial(80, 80);
    view().widget<Gtk::Button>("copy_button").clicked();
    const std::string second = read_clipboard_from_another_client();
    EXPECT_EQ(second.substr(0, first.size()), first);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2);
}

TEST_F(Faults, TheSettingsFileCannotBeWrittenAtClose) {
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    click_widget(view().widget<Gtk::CheckButton>("show_fixation_point_check"));  // something to save
    // Between start and close the file's place becomes unwritable: a folder
    // now stands where the file would be replaced.
    remove_settings();
    ASSERT_EQ(mkdir(settings_path().c_str(), 0755), 0);
    window().close();
    ASSERT_TRUE(pump_until([this] { return !window().get_visible(); }));
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_NE(watch.last_text.find(settings_path()), std::string::npos) << watch.last_text;
    EXPECT_NE(watch.last_text.find("not saved"), std::string::npos) << watch.last_text;
    rmdir((settings_path() + "/").c_str());
    rmdir(settings_path().c_str());
}

// A settings file made read-only is left as it is, even though its folder
// would let it be replaced; the close says once why the options were not saved.
TEST_F(Faults, AReadOnlySettingsFileIsLeftAsItIs) {
    const std::string kept = "[Velantis]\n; the lab's options\nshow_fixation_point=1\n";
    write_settings(kept);
    ASSERT_EQ(chmod(settings_path().c_str(), 0444), 0);
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    click_widget(view().widget<Gtk::CheckButton>("show_fixation_point_check"));  // something to save
    window().close();
    ASSERT_TRUE(pump_until([this] { return !window().get_visible(); }));
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_NE(watch.last_text.find(settings_path() + " is read-only"), std::string::npos) << watch.last_text;
    EXPECT_NE(watch.last_text.find("not saved"), std::string::npos) << watch.last_text;
    std::ifstream file(settings_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), kept);
    chmod(settings_path().c_str(), 0644);
}

}  // namespace
}  // namespace velantis::testing
