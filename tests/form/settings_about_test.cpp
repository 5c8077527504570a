// The settings file read at start-up and written on close, and the About page.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/experiment/scene_pictures.h"
#include "platform/color/color_picker.h"
#include "platform/version_info.h"
#include "tests/form/form_fixture.h"
#include "tests/support/surface_pixel.h"

namespace velantis::testing {
namespace {

// Starts the window on different settings files, closes it through request_close and compares the
// file on disk byte for byte, then checks the About page and the version text. Each fixture
// decides what the window finds at start, by overriding initial_settings or prepare_settings,
// which have to take effect before the window reads its options. read_file gives an empty text for
// a missing file as well as for an empty one, so a test that needs to tell them apart asks the
// file system.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Overrides nothing, so the tests start from what the base fixture prepares, with the default
// options in force.
class FirstStart : public FormTest {};

TEST_F(FirstStart, ClosingWithoutChangesWritesNothing) {
    EXPECT_EQ(view().run().options().trial_count, 30);
    EXPECT_EQ(view().run().options().delay_from_ms, 1000);
    EXPECT_EQ(view().run().options().delay_to_ms, 10000);
    EXPECT_EQ(view().color_picker().get_selected_color(), kWhite);
    EXPECT_TRUE(view().request_close());
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << read_file(settings_path());
}

TEST_F(FirstStart, AnUntickedBoxIsWrittenAsZero) {
    view().widget<Gtk::Notebook>("pages").set_current_page(2);
    click_widget(view().widget<Gtk::CheckButton>("show_fixation_point_check"));
    EXPECT_TRUE(view().request_close());
    // Only the option that differs from its default is written, under its section heading; the
    // trial count and the delays do not appear.
    EXPECT_EQ(read_file(settings_path()), "[Velantis]\nshow_fixation_point=0\n");
}

class EditedFile : public FormTest {
  protected:
    // The section and key differ in letter case from the names the program writes, the number is
    // quoted, the switch is a word and the colour a name. $1F4 is hexadecimal: 256 + 240 + 4 =
    // 500, the delay the test expects. The comment and the sections around the program's own must
    // survive the close.
    std::string initial_settings() const override {
        return "; options of the lab\n[Other]\nkeep=me\n\n[velantis]\nNUMBER_OF_MEASUREMENTS = \"25\"\n"
               "delay_for_stimulus_showup_start=$1F4\ndelay_for_stimulus_showup_end=5000\n"
               "show_instructions=No\nshow_virtual_mouse_buttons=1\nstimulus_color=clRed\n\n[After]\nx=1\n";
    }
};

TEST_F(EditedFile, IsReadAsWrittenAndKeptOnClose) {
    EXPECT_EQ(view().run().options().trial_count, 25);
    // The table has one row for each trial, so it follows the 25 from the file.
    EXPECT_EQ(view().row_count(), 25);
    EXPECT_EQ(view().run().options().delay_from_ms, 500);
    EXPECT_EQ(view().run().options().delay_to_ms, 5000);
    EXPECT_FALSE(view().widget<Gtk::CheckButton>("show_instructions_check").get_active());
    EXPECT_FALSE(view().widget<Gtk::Label>("instructions_label").is_visible());
    EXPECT_TRUE(view().widget<Gtk::CheckButton>("show_virtual_buttons_check").get_active());
    EXPECT_TRUE(view().run().options().show_virtual_buttons);
    EXPECT_TRUE(view().widget<Gtk::Image>("left_button_image").is_visible());
    // Red sits in the lowest byte of a colour value, so clRed is 0x0000FF.
    EXPECT_EQ(view().color_picker().get_selected_color(), 0x0000FFu);
    // The picture already has the colour from the file, although the disc is not shown yet.
    const auto centre = pixel_at(view().disc_picture(), 100, 100);
    EXPECT_EQ(centre.r, 255);
    EXPECT_EQ(centre.b, 0);
    EXPECT_FALSE(view().disc_shown());
    const std::string before = read_file(settings_path());
    EXPECT_TRUE(view().request_close());
    // Every value equals what the file says: nothing is rewritten.
    EXPECT_EQ(read_file(settings_path()), before);
}

class UnreadableFile : public FormTest {
  protected:
    // Puts a directory where the settings file should be, which cannot be read as a file even by
    // root, unlike a file without read permission. The old file goes first, since mkdir fails on a
    // path that exists.
    void prepare_settings() override {
        remove_settings();
        ASSERT_EQ(mkdir(settings_path().c_str(), 0755), 0);
    }
    // The window says at start what it found wrong: the answer is ready first.
    void SetUp() override {
        watch.start();
        FormTest::SetUp();
    }
    // The override replaces the base version, so it calls it itself. rmdir comes last and removes
    // the directory only if it is empty.
    void TearDown() override {
        FormTest::TearDown();
        rmdir(settings_path().c_str());
    }
    DialogWatch watch;
};

TEST_F(UnreadableFile, GivesTheDefaultsAndIsLeftAloneOnClose) {
    EXPECT_EQ(view().run().options().trial_count, 30);
    ASSERT_TRUE(pump_until([this] { return watch.dialogs_seen == 1; }));  // said once, at start
    EXPECT_TRUE(view().request_close());                                  // the window still closes
    // Still one: the close neither repeats the message nor adds another.
    EXPECT_EQ(watch.dialogs_seen, 1);
    EXPECT_NE(watch.last_text.find(settings_path()), std::string::npos) << watch.last_text;
    EXPECT_NE(watch.last_text.find("leaves the file as it is"), std::string::npos) << watch.last_text;
    struct stat info {};
    ASSERT_EQ(stat(settings_path().c_str(), &info), 0);
    // Still a directory, so the close has not put a settings file in its place.
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

class AboutPage : public FormTest {};

TEST_F(AboutPage, ShowsTheVersionTheTextAndTheSettingsPath) {
    auto buffer = view().widget<Gtk::TextView>("about_text").get_buffer();
    // Stops on another count, because the checks below address lines by number.
    ASSERT_EQ(buffer->get_line_count(), 18);
    auto line = [&buffer](int n) {
        auto start = buffer->get_iter_at_line(n - 1);
        auto end = start;
        if (!end.ends_line()) end.forward_to_line_end();
        return buffer->get_text(start, end).raw();
    };
    const std::string version = product_version_from_record(read_version_record());
    EXPECT_EQ(version, "2.0");
    EXPECT_EQ(line(1), "Velantis v. " + version);
    EXPECT_EQ(line(5), " 1) appearance of visual stimulus and the release of the first button;");
    EXPECT_EQ(line(6), " 2) the release of the first button and pressing of the second button.");
    for (int empty : {2, 7, 8, 11, 13, 16}) EXPECT_EQ(line(empty), "") << empty;
    EXPECT_EQ(line(17), "INI file location:");
    EXPECT_EQ(line(18), settings_path());
    EXPECT_FALSE(view().widget<Gtk::TextView>("about_text").get_editable());
    EXPECT_EQ(view().widget<Gtk::TextView>("about_text").get_wrap_mode(), Gtk::WRAP_WORD_CHAR);
    // Typing into it changes nothing.
    view().widget<Gtk::Notebook>("pages").set_current_page(3);
    click_widget(view().widget<Gtk::TextView>("about_text"));
    // Without the focus the keys would go elsewhere and the text would stay unchanged for the
    // wrong reason.
    ASSERT_TRUE(pump_until([this] { return view().widget<Gtk::TextView>("about_text").has_focus(); }));
    type_text("abc");
    EXPECT_EQ(buffer->get_line_count(), 18);
    EXPECT_EQ(line(1), "Velantis v. " + version);
}

TEST(VersionRecord, AMissingProductVersionGivesAnEmptyText) {
    EXPECT_EQ(product_version_from_record("[040904E4]\nFileVersion=2.0.0.0\n"), "");
    EXPECT_EQ(product_version_from_record(""), "");
    EXPECT_EQ(product_version_from_record("[040904E4]\nProductVersion=3.1\n"), "3.1");
}

}  // namespace
}  // namespace velantis::testing
