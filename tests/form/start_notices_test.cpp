// What the start says about a settings file it cannot use, said once and in
// words for a lab assistant, and text pasted into the Options page's edits.
#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/experiment/display_timing.h"
#include "app/experiment/scene_pictures.h"
#include "platform/text/utf8_repair.h"
#include "tests/form/form_fixture.h"
#include "tests/support/surface_pixel.h"

namespace velantis::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened and an empty one both come back as an empty string, so the tests
// check separately whether the file exists or is a folder.
std::string read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A window whose settings file lies in a fresh folder of the test's own
// (its name given by the test, bytes that are no UTF-8 included).
class StartNotices : public FormTest {
  protected:
    // Lays out the files first and only then makes the window, because the settings are read from
    // the paths handed to it. The settings path always ends in velantis.ini inside the named
    // folder; whether anything lies there is up to `lay_out`. Without `lab_text`, `lab_` stays
    // empty and the window gets an empty lab path.
    void open_with(const std::string& folder_name, const std::function<void(const fs::path&)>& lay_out,
                   const std::string& lab_text = {}) {
        char pattern[] = "/tmp/velantis-notices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / folder_name);
        settings_ = root_ / folder_name / "velantis.ini";
        lay_out(settings_);
        if (!lab_text.empty()) {
            lab_ = root_ / "xdg" / "velantis" / "velantis.ini";
            fs::create_directories(lab_.parent_path());
            // The unnamed stream is closed at the end of this statement, so the bytes are in the
            // file before the window is made.
            std::ofstream(lab_, std::ios::binary) << lab_text;
        }
        // Started before the window exists, so that a notice given during its start is counted
        // too.
        watch.start();
        window_ = MainWindow::create(std::make_unique<DisplayTiming>(), 1, settings_.string(), lab_.string());
        view_ = std::make_unique<WindowTestView>(*window_);
        window_->show();
        ASSERT_TRUE(pump_until([this] { return window_->get_mapped(); }));
    }
    // Makes no window here: each test calls `open_with` itself, once it has chosen its files.
    void SetUp() override {}
    // The view was built on the window, so it goes first, and the folder goes after both. The
    // first test also calls this between its cases, so it has to bear a second call: an empty
    // window pointer is passed over, and removing a folder already gone does nothing. Clearing
    // `lab_` keeps one case's lab path out of the next window.
    void TearDown() override {
        view_.reset();
        if (window_) window_->hide();
        window_.reset();
        if (!root_.empty()) fs::remove_all(root_);
        lab_.clear();
    }
    // The About page's last line: the settings file in use.
    std::string about_settings_line() { return about_line_from_end(0); }
    // The About page's line `back` lines before its last.
    std::string about_line_from_end(int back) {
        // Counts from the end, where 0 is the last line: in a text of 10 lines, `back` = 2 gives
        // line index 7.
        auto buffer = view().widget<Gtk::TextView>("about_text").get_buffer();
        auto start = buffer->get_iter_at_line(buffer->get_line_count() - 1 - back);
        auto end = start;
        // From an iterator already at a line's end, forward_to_line_end goes on to the end of the
        // next line, so an empty line would bring its neighbour's text along.
        if (!end.ends_line()) end.forward_to_line_end();
        return buffer->get_text(start, end).raw();
    }
    fs::path root_;
    fs::path settings_;
    fs::path lab_;
    DialogWatch watch;
};

TEST_F(StartNotices, AnUnreadableFileIsNamedOnceAtStartAndLeftAsItIs) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> lay_out;
    };
    const std::vector<Case> cases = {
        {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
        {"a NUL byte in it",
         [](const fs::path& p) {
             // The length is given because a string made from the bare literal would stop at the
             // NUL: 36 bytes of text, then the NUL and the x, make 38.
             std::ofstream(p, std::ios::binary)
                 << std::string("[Velantis]\nnumber_of_measurements=5\n\0x", 38);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_with("lab", c.lay_out);
        // A folder has no bytes to compare and stands as an empty string; the is_directory check
        // after the close covers that case.
        const std::string before = fs::is_regular_file(settings_) ? read_bytes(settings_) : "";
        ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
        EXPECT_NE(watch.last_text.find(settings_.string()), std::string::npos) << watch.last_text;
        EXPECT_NE(watch.last_text.find("default options"), std::string::npos) << watch.last_text;
        EXPECT_NE(watch.last_text.find("leaves the file as it is"), std::string::npos) << watch.last_text;
        // Nothing is taken from the file in part: the second case has a well-formed
        // number_of_measurements=5 before its NUL, and the defaults still hold.
        EXPECT_EQ(view().run().options(), Options{});
        EXPECT_TRUE(view().request_close());
        EXPECT_EQ(watch.dialogs_seen, 1) << "the close said it again: " << watch.last_text;
        EXPECT_EQ(fs::is_regular_file(settings_) ? read_bytes(settings_) : "", before);
        EXPECT_EQ(fs::is_directory(settings_), std::string(c.what) == "a folder in its place");
        TearDown();
        // Both cases share one fixture object. The count goes back to zero because the next case
        // waits for exactly one dialog.
        watch.connection.disconnect();
        watch.dialogs_seen = 0;
    }
}

TEST_F(StartNotices, AnUnknownColourIsNamedOnceAndItsLineKept) {
    const std::string file = "[Velantis]\nstimulus_color=#FF0000x\n";
    open_with("lab", [&file](const fs::path& p) { std::ofstream(p, std::ios::binary) << file; });
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_NE(watch.last_text.find("\"#FF0000x\""), std::string::npos) << watch.last_text;
    EXPECT_NE(watch.last_text.find(settings_.string()), std::string::npos) << watch.last_text;
    // A value that is refused leaves the disc white, though its first seven characters alone would
    // be a valid red.
    EXPECT_EQ(view().run().options().stimulus_color, kWhite);
    EXPECT_TRUE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_EQ(read_bytes(settings_), file);
}

TEST_F(StartNotices, AColourInWebNotationIsReadAndKeptAsWritten) {
    const std::string file = "[Velantis]\nstimulus_color=#ff0000\n";
    open_with("lab", [&file](const fs::path& p) { std::ofstream(p, std::ios::binary) << file; });
    const auto centre = pixel_at(view().disc_picture(), 100, 100);
    EXPECT_EQ(centre.r, 255);
    EXPECT_EQ(centre.g, 0);
    // The page shows the colour in capitals while the file keeps its small letters, so the byte
    // comparison at the end would notice a rewritten line.
    EXPECT_EQ(view().widget<Gtk::Label>("stimulus_color_value").get_text(), "#FF0000");
    EXPECT_TRUE(view().request_close());
    EXPECT_EQ(watch.dialogs_seen, 0) << watch.last_text;
    EXPECT_EQ(read_bytes(settings_), file);
}

// A folder whose name is no UTF-8 (a Latin-1 e acute) and a settings file that
// cannot be read: the About page and the notice show the name with a
// replacement character, and the window closes cleanly.
TEST_F(StartNotices, AFolderNameThatIsNoUtf8IsShownReadably) {
    // In UTF-8 the byte E9 opens a three-byte character, and here the path's slash follows it, so
    // the name is invalid.
    open_with("caf\xE9", [](const fs::path& p) { fs::create_directory(p); });
    const std::string shown = utf8_repaired(settings_.string());
    // Makes sure the repair changed something; with equal strings the checks below would prove
    // nothing about it.
    ASSERT_NE(shown, settings_.string());
    EXPECT_EQ(about_settings_line(), shown);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_NE(watch.last_text.find(shown), std::string::npos) << watch.last_text;
    EXPECT_TRUE(view().request_close());
}

// A lab's file under a user's own that does not exist yet: the window takes
// the lab's options, names the lab's file when it holds a switch that is none
// and on the About page, and a close without changes makes no file.
TEST_F(StartNotices, TheLabsFileGivesTheOptionsAndIsNamedWhereItIsMeant) {
    const std::string lab =
        "[Velantis]\nnumber_of_measurements=12\nshow_fixation_point=sometimes\n"
        "stimulus_color=clRed\n";
    // Lays out no settings file, but its folder exists, so a close that did write one would be
    // caught below.
    open_with(
        "home", [](const fs::path&) {}, lab);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));
    EXPECT_NE(watch.last_text.find("\"sometimes\" of show_fixation_point in the lab's settings file " +
                                   lab_.string()),
              std::string::npos)
        << watch.last_text;
    // The one bad switch does not cost the lab's file its other lines: 12 and clRed are both
    // taken.
    EXPECT_EQ(view().run().options().trial_count, 12);
    EXPECT_EQ(view().run().options().stimulus_color, make_color(255, 0, 0));
    EXPECT_EQ(about_line_from_end(2), settings_.string());
    EXPECT_EQ(about_line_from_end(1), "Lab defaults, for every option the file above does not set:");
    EXPECT_EQ(about_line_from_end(0), lab_.string());
    EXPECT_TRUE(view().request_close());
    EXPECT_FALSE(fs::exists(settings_)) << read_bytes(settings_);
    EXPECT_EQ(read_bytes(lab_), lab);
}

class PastedText : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        view().show_page(Page::Options);
        watch.start();
    }
    // Puts `text` on the clipboard and pastes it with Ctrl+V over the edit's
    // whole text, then confirms with Enter.
    void paste_into(Gtk::Entry& edit, const std::string& text) {
        // Set before the click, so the text is ready when Ctrl+V arrives.
        Gtk::Clipboard::get()->set_text(text);
        click_widget(edit);
        // Keys go to the control with the focus, so the paste waits for it.
        ASSERT_TRUE(pump_until([&edit] { return edit.has_focus(); }));
        // The end -1 means the end of the text. With all of it selected the paste replaces it;
        // otherwise 45 would be added to the 30 already there.
        edit.select_region(0, -1);
        tap_key(GDK_KEY_v, GDK_KEY_Control_L);
        tap_key(GDK_KEY_Return);
    }
    DialogWatch watch;
};

TEST_F(PastedText, IsCheckedLikeTypedTextAndRefusedUnlessItIsAPlainNumber) {
    struct Case {
        const char* edit;
        std::string pasted;
        const char* message;  // nullptr: accepted
        // Names the option a row is about, so one loop can check different fields through
        // `options().*c.value`.
        std::int32_t Options::*value;
        std::int32_t in_force;
    };
    // Dropping the stray characters would give numbers in range, such as 1000, 50 or 56, so these
    // rows show that the text is refused and not tidied up. The accepted row comes last: the rows
    // share one window, and after it trial_count is 45, not the 30 the refused rows expect.
    const std::vector<Case> cases = {
        {"trial_count_edit", "1,000", "Please enter value from 1 to 1000", &Options::trial_count, 30},
        {"trial_count_edit", " 50 ", "Please enter value from 1 to 1000", &Options::trial_count, 30},
        {"trial_count_edit", "5\n6", "Please enter value from 1 to 1000", &Options::trial_count, 30},
        {"trial_count_edit", "\xF0\x9F\x99\x82", "Please enter value from 1 to 1000", &Options::trial_count,
         30},
        {"delay_to_edit", "1,500", "Please enter value from 1 to 1000000", &Options::delay_to_ms, 10000},
        {"delay_from_edit", "2,000", "Please enter value from 1 to 100000", &Options::delay_from_ms, 1000},
        {"trial_count_edit", "45", nullptr, &Options::trial_count, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " <- " + c.pasted);
        auto& edit = view().widget<Gtk::Entry>(c.edit);
        const std::string before = edit.get_text();
        // The count runs on through all rows, so each row compares with the value at its own
        // start.
        const int seen = watch.dialogs_seen;
        paste_into(edit, c.pasted);
        if (c.message != nullptr) {
            ASSERT_TRUE(pump_until([&] { return watch.dialogs_seen == seen + 1; }));
            EXPECT_EQ(watch.last_text, c.message);
            // Waited for separately, since the old text need not be back yet when the dialog is
            // counted.
            ASSERT_TRUE(pump_until([&] { return edit.get_text() == before; }))
                << "put back: " << edit.get_text();
        } else {
            // That no dialog comes cannot be waited for, so the pending input is worked off before
            // the count is compared.
            settle_input();
            EXPECT_EQ(watch.dialogs_seen, seen);
            EXPECT_EQ(edit.get_text(), c.pasted);
        }
        EXPECT_EQ(view().run().options().*c.value, c.in_force);
    }
}

}  // namespace
}  // namespace velantis::testing
