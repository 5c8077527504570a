// A trial that is interrupted (a new run, a question, another page, a key)
// ends without a row, and the field goes back to its opening state.
#include <gdk/gdkkeysyms.h>

#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

class InterruptedTrial : public FormTest {
  protected:
    std::string initial_settings() const override {
        return "[Velantis]\nnumber_of_measurements=5\ndelay_for_stimulus_showup_start=200\n"
               "delay_for_stimulus_showup_end=201\n";
    }
    void SetUp() override {
        FormTest::SetUp();
        watch.start();
    }
    // Left held until the disc shows.
    void hold_until_disc() {
        press_on_field();
        ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    }
    // A right press on the field, after which nothing more may happen.
    void press_right_and_settle() {
        press_button(3);
        release_button(3);
        settle_input();
    }
    DialogWatch watch;
};

TEST_F(InterruptedTrial, ANewRunNeverTakesATrialBegunBeforeIt) {
    hold_until_disc();
    release_button(1);  // released after the disc: the trial waits for its right press
    ASSERT_TRUE(pump_until([this] { return !view().disc_shown(); }));
    click_widget(*view().widget<Gtk::Notebook>("pages").get_tab_label(
        *view().widget<Gtk::Notebook>("pages").get_nth_page(1)));
    ASSERT_TRUE(pump_until([this] { return view().current_page() == Page::Data; }));
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    ASSERT_TRUE(pump_until([this] { return view().current_page() == Page::Experiment; }));
    EXPECT_EQ(view().instructions(), kNewRunInstructions);
    press_on_field();  // moves the pointer onto the field; this press starts a fresh trial
    release_button(1);
    ASSERT_TRUE(pump_until([this] { return view().instructions() == kEarlyReleaseInstructions; }));
    press_right_and_settle();
    EXPECT_EQ(recorded(), 0);
    EXPECT_EQ(view().cell(1, 0), "");
    run_trial(80, 80);  // the next whole trial is row 1
    EXPECT_EQ(view().cell(1, 0), "1");
}

TEST_F(InterruptedTrial, ACloseAnsweredWithCancelEndsTheTrialWithoutARow) {
    run_trial(80, 80);  // one uncopied trial: the close asks
    hold_until_disc();
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    window().close();  // as the window manager's close button does
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_EQ(watch.last_text, "Discard 1 recorded trial that was not copied?");
    EXPECT_TRUE(window().get_visible());
    EXPECT_FALSE(view().disc_shown());
    EXPECT_EQ(view().instructions(), kOpeningInstructions);
    release_button(1);
    press_right_and_settle();
    EXPECT_EQ(recorded(), 1);
    EXPECT_EQ(view().cell(2, 0), "");
}

TEST_F(InterruptedTrial, LeavingThePageEndsTheTrialAndClearsTheField) {
    for (const Page page : {Page::Data, Page::Options, Page::About}) {
        SCOPED_TRACE(static_cast<int>(page));
        hold_until_disc();
        view().show_page(page);
        view().show_page(Page::Experiment);
        EXPECT_FALSE(view().disc_shown());
        EXPECT_EQ(view().instructions(), kOpeningInstructions);
        release_button(1);
        press_right_and_settle();
        EXPECT_EQ(recorded(), 0);
        EXPECT_EQ(view().instructions(), kOpeningInstructions);
    }
}

TEST_F(InterruptedTrial, KeysOnTheExperimentPageNeverSwitchPages) {
    press_on_field();
    release_button(1);
    ASSERT_TRUE(pump_until([this] { return view().instructions() == kEarlyReleaseInstructions; }));
    for (const unsigned key : {GDK_KEY_End, GDK_KEY_Home, GDK_KEY_Right, GDK_KEY_Left, GDK_KEY_Page_Down}) {
        tap_key(key);
        tap_key(key, GDK_KEY_Control_L);
        EXPECT_EQ(view().current_page(), Page::Experiment) << "key " << key;
    }
    // Keys while the left button is held: the trial goes on and is recorded.
    press_on_field();
    tap_key(GDK_KEY_Right);
    ASSERT_TRUE(pump_until([this] { return view().disc_shown(); }, 3000));
    tap_key(GDK_KEY_End);
    EXPECT_EQ(view().current_page(), Page::Experiment);
    release_button(1);
    press_button(3);
    release_button(3);
    ASSERT_TRUE(pump_until([this] { return recorded() == 1; }));
    EXPECT_EQ(view().cell(1, 0), "1");
}

}  // namespace
}  // namespace velantis::testing
