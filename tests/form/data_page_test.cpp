// The Data page with the real clipboard: copying, a new measurement, and
// never losing recorded trials without asking.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "app/dialog_answers.h"
#include "tests/form/form_fixture.h"
#include "tests/support/run_test_view.h"

extern char** environ;

namespace velantis::testing {
namespace {

// Another X client's copy: xclip takes the clipboard with `text` and serves
// it until the copy is dropped (it is ended then).
class AnotherClientsCopy {
  public:
    explicit AnotherClientsCopy(const std::string& text) {
        std::array<int, 2> input{-1, -1};
        if (::pipe2(input.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // In the foreground (-quiet), so that it stays this process's child.
        const char* argv[] = {"xclip", "-quiet", "-i", "-selection", "clipboard", nullptr};
        const int spawned =
            ::posix_spawnp(&pid_, "xclip", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        if (spawned != 0) {
            ::close(input[1]);
            throw std::runtime_error(std::string("Cannot run xclip: ") + std::strerror(spawned));
        }
        const bool written = ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(input[1]);  // xclip takes the clipboard at the end of its input
        if (!written) {
            end();
            throw std::runtime_error("Cannot hand the text to xclip");
        }
    }
    ~AnotherClientsCopy() { end(); }
    AnotherClientsCopy(const AnotherClientsCopy&) = delete;
    AnotherClientsCopy& operator=(const AnotherClientsCopy&) = delete;

  private:
    void end() {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_t pid_ = -1;
};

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
    EXPECT_FALSE(RunTestView(view().run()).is_open());
    EXPECT_EQ(view().widget<Gtk::Notebook>("pages").get_current_page(), 1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    EXPECT_TRUE(RunTestView(view().run()).is_open());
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

// The note under the participant's name: it says when the data file's name
// takes only a part of the name, and when a new name counts only from the
// next run; the run's data files bear both out.
TEST_F(DataPage, TheNoteUnderTheParticipantSaysWhatTheNameCountsFor) {
    Gtk::Entry& participant = view().widget<Gtk::Entry>("participant_entry");
    Gtk::Label& note = view().widget<Gtk::Label>("participant_note");
    const auto said = [&note] { return note.get_visible() ? note.get_text().raw() : std::string(); };
    const std::string cut = "Only the first 64 characters go into the data file's name.";
    const std::string next_run = "The new name counts from the next run.";
    view().show_page(Page::Data);

    // Before the run's first trial: only a name longer than the file's name
    // takes, counted in characters, is noted.
    std::string two_byte_characters;
    for (int i = 0; i < 64; ++i) two_byte_characters += "ü";
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no name", "", ""},
        {"a short name", "P07", ""},
        {"the 64 characters the file's name takes", std::string(64, 'a'), ""},
        {"one character more", std::string(65, 'a'), cut},
        {"64 characters of two bytes each", two_byte_characters, ""},
        {"65 of them", two_byte_characters + "ü", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        participant.set_text(c.name);
        ASSERT_EQ(participant.get_text().raw(), c.name) << "the entry does not take the whole name";
        EXPECT_EQ(said(), c.expected);
        // Screen readers hear it with the entry.
        EXPECT_EQ(participant.get_accessible()->get_description(), c.expected);
        if (!c.expected.empty()) {
            ASSERT_TRUE(finish_layout(note));
            EXPECT_GT(note.get_allocated_height(), 1) << "the note takes no room on the page";
        }
    }

    // The run's data file is named at its first trial; a name changed after
    // it is noted, and the file keeps its name.
    participant.set_text("P07");
    view().show_page(Page::Experiment);
    run_trial(100, 100);
    Gtk::Label& file = view().widget<Gtk::Label>("data_file_label");
    const std::string first_file = file.get_text();
    EXPECT_NE(first_file.find("/velantis-P07-"), std::string::npos) << first_file;
    EXPECT_EQ(said(), "") << "the name of the run's file";
    participant.set_text("P08");
    EXPECT_EQ(said(), next_run);
    participant.set_text("P07");
    EXPECT_EQ(said(), "") << "back to the name of the run's file";
    participant.set_text(std::string(65, 'b'));
    EXPECT_EQ(said(), cut + " " + next_run);
    participant.set_text("P08");
    run_trial(100, 100);
    EXPECT_EQ(file.get_text(), first_file) << "the run went on in another file";
    EXPECT_EQ(said(), next_run);

    // The next run takes the new name, and the note goes.
    view().show_page(Page::Data);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    EXPECT_EQ(said(), "");
    run_trial(100, 100);
    EXPECT_NE(file.get_text().find("/velantis-P08-"), std::string::npos) << file.get_text();
    EXPECT_EQ(said(), "");
}

TEST_F(DataPage, TabMovesThroughTheControlsInTheirOrder) {
    view().show_page(Page::Data);
    Gtk::TreeView& table = view().widget<Gtk::TreeView>("trials_table");
    click_widget(table);
    ASSERT_TRUE(pump_until([&table] { return table.has_focus(); }));
    const std::vector<Gtk::Widget*> order = {
        &view().widget<Gtk::Button>("new_run_button"), &view().widget<Gtk::Button>("copy_button"),
        &view().widget<Gtk::Entry>("participant_entry"), &view().widget<Gtk::Button>("open_folder_button")};
    for (Gtk::Widget* next : order) {
        tap_key(GDK_KEY_Tab);
        EXPECT_TRUE(pump_until([next] { return next->has_focus(); }, 1000)) << next->get_name();
    }
    tap_key(GDK_KEY_Tab, GDK_KEY_Shift_L);
    EXPECT_TRUE(
        pump_until([this] { return view().widget<Gtk::Entry>("participant_entry").has_focus(); }, 1000));
    EXPECT_EQ(watch.dialogs_seen, 0);
}

// No data file holds the run: the data folder is under a file, and so is
// the state folder a run goes to when its own folder fails.
class DataPageWithoutFile : public DataPage {
  protected:
    void prepare_settings() override {
        const std::string file = test_home() + "/not-a-folder";
        std::ofstream(file) << "a file";
        if (const char* state = std::getenv("XDG_STATE_HOME")) state_home_ = state;
        ::setenv("XDG_STATE_HOME", file.c_str(), 1);
        write_settings(initial_settings() + "data_folder=" + file + "/runs\n");
    }
    void TearDown() override {
        DataPage::TearDown();
        if (state_home_) {
            ::setenv("XDG_STATE_HOME", state_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
    }
    std::optional<std::string> state_home_;
};

// Copied trials that another program's copy replaced are no longer on the
// clipboard: a new measurement and a close ask before they are dropped. A
// second copy of the program's own keeps them copied.
TEST_F(DataPageWithoutFile, TrialsAnotherProgramReplacedOnTheClipboardCountAsNotCopied) {
    run_trial(100, 100);
    run_trial(100, 100);
    ASSERT_EQ(view().widget<Gtk::Label>("data_file_label").get_text().find("This run is not being saved"),
              0u);
    view().widget<Gtk::Notebook>("pages").set_current_page(1);
    click_widget(view().widget<Gtk::Button>("copy_button"));
    click_widget(view().widget<Gtk::Button>("copy_button"));
    settle_input();
    EXPECT_EQ(view().run().uncopied(), 0);
    Gtk::Label& copy_state = view().widget<Gtk::Label>("copy_state_label");
    EXPECT_EQ(copy_state.get_text(), "2 trials copied to the clipboard");

    const AnotherClientsCopy other("x");
    ASSERT_TRUE(pump_until([this] { return view().run().uncopied() == 2; }));
    EXPECT_EQ(read_clipboard_from_another_client(), "x");
    EXPECT_EQ(copy_state.get_text(), "The copied trials are no longer on the clipboard");

    const std::string question = "Discard 2 recorded trials that are not on the clipboard?";
    const std::string why =
        "The copy made earlier is no longer on the clipboard: another program has put something else "
        "there. The times live only in the data table until they are copied to the clipboard.";
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    click_widget(view().widget<Gtk::Button>("new_run_button"));
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_EQ(watch.last_text, question);
    EXPECT_EQ(watch.last_secondary_text, why);
    EXPECT_EQ(recorded(), 2);
    EXPECT_EQ(view().cell(2, 0), "2");
    // The close asks the same, not whether to let a copy go with the program.
    EXPECT_FALSE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 2);
    EXPECT_EQ(watch.last_text, question);
    EXPECT_EQ(watch.last_secondary_text, why);
    EXPECT_EQ(recorded(), 2);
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
