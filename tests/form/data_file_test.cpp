// The run in its data file as it goes, and the run at a glance on the Data
// page: real files in a temporary folder, real trials through X input.
#include "app/data/data_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/data/clipboard_text.h"
#include "app/dialog_answers.h"
#include "app/run/data_folder_option.h"
#include "tests/form/form_fixture.h"

namespace velantis::testing {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DataFile : public FormTest {
  protected:
    void prepare_settings() override {
        folder_ =
            test_home() + "/lab runs " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        write_settings(
            "[Velantis]\nnumber_of_measurements=5\ndelay_for_stimulus_showup_start=200\n"
            "delay_for_stimulus_showup_end=201\ndata_folder=" +
            data_folder() + "\n");
    }
    virtual std::string data_folder() const { return folder_; }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        if (!fs::exists(folder_)) return found;
        for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path());
        return found;
    }
    std::string label(const char* id) { return view().widget<Gtk::Label>(id).get_text(); }
    std::string folder_;
};

TEST_F(DataFile, EachTrialIsInTheRunsFileWhenItIsRecordedAndThePageSumsTheRunUp) {
    view().widget<Gtk::Entry>("participant_entry").set_text("P/07 ü");
    EXPECT_TRUE(files().empty());  // no trial, no file
    EXPECT_EQ(label("summary_visual_label"), "Visual stimulus: n 0");
    run_trial(150, 100);
    ASSERT_EQ(files().size(), 1u);
    const fs::path file = files()[0];
    EXPECT_EQ(file.filename().string().rfind("velantis-P_07__-", 0), 0u) << file;
    EXPECT_EQ(label("data_file_label"), "Data file: " + file.string());
    // The row is on the disk already, with the table's very numbers.
    const DataRow first = row_of(view().run().trials()[0]);
    std::string text = text_of(file);
    EXPECT_NE(text.find("# participant: P/07 ü\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("# timing: button times from the X server's event stamps, each placed within its "
                  "stamp's millisecond by the moment the event reached a reader of the program's own; "),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(kDataFileColumns) + "\n1," + first.visual + "," + first.second + ",200,"),
              std::string::npos)
        << text;

    run_trial(120, 90);
    text = text_of(file);
    EXPECT_NE(text.find("\n2," + view().cell(2, 1) + "," + view().cell(2, 2) + ",200,"), std::string::npos)
        << text;
    EXPECT_EQ(label("summary_visual_label").rfind("Visual stimulus: n 2 · mean ", 0), 0u)
        << label("summary_visual_label");
    EXPECT_EQ(label("summary_second_label").rfind("Second button: n 2 · mean ", 0), 0u);
    EXPECT_EQ(label("summary_early_label"), "Early releases: 0");
    // The plot says the same in words.
    const std::string description =
        view().widget<Gtk::DrawingArea>("run_plot").get_accessible()->get_description();
    EXPECT_NE(description.find(label("summary_visual_label")), std::string::npos) << description;

    // A new run goes into a new file once it records a trial. The question
    // before the table is emptied says where the trials are kept.
    DialogWatch watch;
    watch.respond_with = dialog_answer::kDiscard;
    watch.start();
    view().show_page(Page::Data);
    view().widget<Gtk::Button>("new_run_button").clicked();
    ASSERT_TRUE(pump_until([this] { return view().current_page() == Page::Experiment; }));
    EXPECT_EQ(watch.last_text, "Discard 2 recorded trials that were not copied?");
    EXPECT_EQ(watch.last_secondary_text, "They are kept in the data file " + file.string() + ".");
    EXPECT_EQ(files().size(), 1u);
    run_trial(110, 80);
    EXPECT_EQ(files().size(), 2u);
}

// The Options page chooses the folder with the desktop's folder chooser (a
// file chooser dialog where no portal runs); the next file goes there, the
// close saves it, and the Data page opens it in the file manager.
TEST_F(DataFile, TheFolderIsChosenOnTheOptionsPageAndOpenedFromTheDataPage) {
    const std::string chosen = test_home() + "/chosen runs";
    fs::create_directories(chosen);
    view().show_page(Page::Options);
    EXPECT_EQ(label("data_folder_value"), folder_);
    choose_folder(chosen);
    ASSERT_TRUE(pump_until([this, &chosen] { return label("data_folder_value") == chosen; }));

    view().show_page(Page::Experiment);
    run_trial(150, 100);
    EXPECT_TRUE(files().empty());
    ASSERT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1);
    EXPECT_EQ(label("data_file_label").rfind("Data file: " + chosen + "/velantis-", 0), 0u);

    // The tests' home has a file manager of its own that notes what it opens.
    const std::string opened = test_home() + "/opened";
    view().show_page(Page::Data);
    click_widget(view().widget<Gtk::Button>("open_folder_button"));
    ASSERT_TRUE(pump_until([&opened] { return text_of(opened).find('\n') != std::string::npos; }))
        << "the file manager was never started";
    // The desktop hands a local folder over as its path or as its address.
    std::string line = text_of(opened);
    line.pop_back();
    EXPECT_EQ(line.rfind("file:", 0) == 0 ? Glib::filename_from_uri(line) : line, chosen);
    fs::remove(opened);

    view().widget<Gtk::Button>("copy_button").clicked();
    EXPECT_TRUE(view().request_close());
    std::ifstream settings(settings_path());
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\ndata_folder=" + chosen + "\n"), std::string::npos) << saved;
}

// A folder written into the settings by hand: a leading "~" is the home
// folder, as in a shell; without its full path it is taken from the folder the
// program was started in, and shown and opened in full.
TEST(DataFolder, AFolderWrittenByHandIsTakenAsAShellWouldTakeIt) {
    const std::string home = g_get_home_dir();
    const std::string started_in = fs::current_path().string();
    struct Case {
        const char* written;
        std::string in_force;
    };
    const std::vector<Case> cases = {
        {"~", home},
        {"~/", home},
        {"~/VelantisData", home + "/VelantisData"},
        {"~/lab runs/2026", home + "/lab runs/2026"},
        {"~lab/runs", started_in + "/~lab/runs"},
        {"runs/~", started_in + "/runs/~"},
        {"/srv/~/runs", "/srv/~/runs"},
        {"lab runs", started_in + "/lab runs"},
        {"/srv/lab", "/srv/lab"},
    };
    for (const Case& c : cases) {
        Options options;
        options.data_folder = c.written;
        EXPECT_EQ(data_folder_in_force(options), c.in_force) << c.written;
    }
}

TEST(DataFolder, TheHomeFolderStandsForALeadingTildeOnly) {
    struct Case {
        const char* written;
        const char* home;
        const char* expanded;
    };
    const std::vector<Case> cases = {
        {"~", "/home/ann", "/home/ann"},
        {"~/", "/home/ann", "/home/ann"},
        {"~/runs", "/home/ann", "/home/ann/runs"},
        {"~/runs", "/home/ann/", "/home/ann/runs"},
        {"~/runs", "/", "/runs"},
        {"~/~", "/home/ann", "/home/ann/~"},
        {"~ann/runs", "/home/ann", "~ann/runs"},
        {"~~", "/home/ann", "~~"},
        {"runs~/x", "/home/ann", "runs~/x"},
        {" ~/runs", "/home/ann", " ~/runs"},
        {"", "/home/ann", ""},
        {"~/runs", "", "~/runs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_home_folder(c.written, c.home), c.expanded) << c.written << " | " << c.home;
    }
}

// A data folder deleted during the run (a clean-up script, a deletion in the
// file manager): the run so far is written again where it was, the page says
// so, and the run goes on in that file.
TEST_F(DataFile, AFolderDeletedDuringTheRunGetsTheWholeRunAgain) {
    run_trial(150, 100);
    run_trial(120, 90);
    ASSERT_EQ(files().size(), 1u);
    const fs::path file = files()[0];
    fs::remove_all(folder_);
    run_trial(130, 80);
    ASSERT_EQ(files().size(), 1u) << "the run's file was not made again";
    EXPECT_EQ(files()[0], file);
    const std::string text = text_of(file);
    for (int row = 1; row <= 3; ++row) {
        EXPECT_NE(text.find("\n" + std::to_string(row) + "," + view().cell(row, 1) + "," +
                            view().cell(row, 2) + ","),
                  std::string::npos)
            << "row " << row << " is missing\n"
            << text;
    }
    EXPECT_NE(text.find("# participant:"), std::string::npos) << text;
    EXPECT_EQ(label("data_file_label"),
              "The data file " + file.string() +
                  " was deleted during the run; the run so far was written to it again.");
    // Deleted again, the close question finds it before it names it.
    fs::remove_all(folder_);
    DialogWatch watch;
    watch.start();
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    EXPECT_FALSE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_NE(watch.last_secondary_text.find("kept in the data file " + file.string()), std::string::npos)
        << watch.last_secondary_text;
    EXPECT_NE(text_of(file).find("\n3,"), std::string::npos) << "the file named holds no run";
}

// The user's own state folder, where a run goes when its data folder takes no file.
class StateHome {
  public:
    explicit StateHome(const std::string& path) {
        if (const char* state = std::getenv("XDG_STATE_HOME")) before_ = state;
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() {
        if (before_) {
            ::setenv("XDG_STATE_HOME", before_->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

  private:
    std::optional<std::string> before_;
};

// A data folder that takes no file: the run goes to the user's own state
// folder instead, and the page says where and why.
class DataFileElsewhere : public DataFile {
  protected:
    std::string data_folder() const override { return test_home() + "/a-file/runs"; }
    void prepare_settings() override {
        std::ofstream(test_home() + "/a-file") << "not a folder";
        DataFile::prepare_settings();
    }
    StateHome state_{test_home() + "/state " +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(DataFileElsewhere, TheRunGoesToTheUsersStateFolderAndThePageSaysWhere) {
    run_trial(150, 100);
    const fs::path unsaved = fs::path(std::getenv("XDG_STATE_HOME")) / "velantis" / "unsaved";
    ASSERT_TRUE(fs::is_directory(unsaved)) << unsaved;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(unsaved)) found.push_back(entry.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(text_of(found[0]).find("\n1," + view().cell(1, 1) + ","), std::string::npos)
        << text_of(found[0]);
    const std::string said = label("data_file_label");
    EXPECT_NE(said.find(test_home() + "/a-file"), std::string::npos) << said;
    EXPECT_NE(said.find("The run is saved to " + found[0].string() + " instead."), std::string::npos) << said;
}

// A folder that cannot be written, nor the user's state folder: the run goes
// on in the table, and the page says plainly, once, that it is not being
// saved and why.
class DataFileUnwritable : public DataFile {
  protected:
    std::string data_folder() const override { return test_home() + "/a-file/runs"; }
    void prepare_settings() override {
        std::ofstream(test_home() + "/a-file") << "not a folder";
        DataFile::prepare_settings();
    }
    StateHome state_{test_home() + "/a-file"};
};

TEST_F(DataFileUnwritable, TheRunGoesOnAndThePageSaysItIsNotSaved) {
    run_trial(150, 100);
    run_trial(120, 90);
    EXPECT_EQ(recorded(), 2);
    EXPECT_EQ(view().cell(2, 0), "2");
    const std::string said = label("data_file_label");
    EXPECT_EQ(said.rfind("This run is not being saved to a file. ", 0), 0u) << said;
    EXPECT_NE(said.find(test_home() + "/a-file"), std::string::npos) << said;
    EXPECT_NE(said.find("copy them before you close"), std::string::npos) << said;
}

// Without a clipboard manager the copied rows go with the program: while no
// file holds the run, a close keeps the window until they are pasted, and
// says so again when they were copied earlier.
TEST_F(DataFileUnwritable, TheCloseSaysTheCopyGoesWithTheProgram) {
    run_trial(150, 100);
    DialogWatch watch;
    watch.start();
    watch.respond_with = dialog_answer::kCopyFirst;
    EXPECT_FALSE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 2);  // the question, then where the data are
    EXPECT_EQ(watch.last_text,
              "The data are on the clipboard. Paste them where you keep them, then close Velantis again.");
    watch.respond_with = Gtk::RESPONSE_CANCEL;
    EXPECT_FALSE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 3);
    EXPECT_EQ(watch.last_text, "The copied trials leave the clipboard when Velantis closes.");
    watch.respond_with = dialog_answer::kCloseAnyway;
    EXPECT_TRUE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 4);
}

}  // namespace
}  // namespace velantis::testing
