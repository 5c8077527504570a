#include "app/settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/settings/settings_rules.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velantis-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    static void put(const std::string& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    static std::string get(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string save_error(const SettingsFile& settings, Options in_force) {
        try {
            settings.save(in_force);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }
    std::string folder_;
};

// Two windows open on one settings file: each close writes what its session
// changed onto the file as the other left it, and nothing of what it did not.
TEST_F(SettingsFileTest, TwoSessionsOnOneFileKeepEachOthersChanges) {
    const std::string path = folder_ + "/velantis.ini";
    put(path, "; the lab's file\n[Velantis]\nnumber_of_measurements=20\nstimulus_color=16777215\n");
    SettingsFile first(path);
    SettingsFile second(path);
    Options first_options = first.load();
    Options second_options = second.load();
    ASSERT_EQ(first_options.trial_count, 20);

    first_options.trial_count = 50;
    first_options.stimulus_color = make_color(255, 0, 0);
    first.save(first_options);
    second_options.show_instructions = false;
    second.save(second_options);
    EXPECT_EQ(
        get(path),
        "; the lab's file\n[Velantis]\nnumber_of_measurements=50\nstimulus_color=255\nshow_instructions=0\n");

    // The next session starts with both sessions' options.
    SettingsFile next(path);
    const Options loaded = next.load();
    EXPECT_EQ(loaded.trial_count, 50);
    EXPECT_FALSE(loaded.show_instructions);
    EXPECT_EQ(loaded.stimulus_color, make_color(255, 0, 0));
}

// Sessions that close at the same moment (a logout ends them all) take
// turns: every session's change is in the file afterwards.
TEST_F(SettingsFileTest, SessionsClosingAtOnceKeepEveryChange) {
    const std::string path = folder_ + "/velantis.ini";
    put(path, "[Velantis]\nstimulus_color=16777215\n");
    const std::vector<std::function<void(Options&)>> changes = {
        [](Options& o) { o.trial_count = 7; },
        [](Options& o) { o.delay_from_ms = 111; },
        [](Options& o) { o.delay_to_ms = 222; },
        [](Options& o) { o.show_instructions = false; },
        [](Options& o) { o.show_fixation_point = false; },
        [](Options& o) { o.auto_view_data_table = false; },
        [](Options& o) { o.show_virtual_buttons = true; },
        [](Options& o) { o.stimulus_color = make_color(255, 0, 0); },
        [](Options& o) { o.data_folder = "/lab/study"; },
    };
    for (int round = 0; round < 5; ++round) {
        put(path, "[Velantis]\nstimulus_color=16777215\n");
        // Every session reads the file, then all close together when the pipe is closed.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (const auto& change : changes) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                SettingsFile session(path);
                Options options = session.load();
                change(options);
                char byte;
                while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
                }
                try {
                    session.save(options);
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a session's save failed";
        }
        Options expected;
        for (const auto& change : changes) change(expected);
        SettingsFile after(path);
        EXPECT_EQ(after.load(), expected) << "round " << round << ":\n" << get(path);
    }
}

// A lab's file sets every option a user has not changed, at every start: a
// close without changes writes nothing, a change writes that option alone
// into the user's own file, and when the lab changes its file afterwards,
// every other option follows it while the user's own stays.
TEST_F(SettingsFileTest, ALabsChangeReachesEveryOptionTheUserDidNotChange) {
    const std::string lab = folder_ + "/etc/xdg/velantis/velantis.ini";
    fs::create_directories(folder_ + "/etc/xdg/velantis");
    const std::string lab_before =
        "; set up for the lab\n[Velantis]\nnumber_of_measurements=12\ndelay_for_stimulus_showup_start=800\n"
        "delay_for_stimulus_showup_end=4000\nshow_instructions=1\nshow_fixation_point=1\n"
        "auto_view_data_table=1\nshow_virtual_mouse_buttons=0\nstimulus_color=clRed\ndata_folder=/srv/a\n";
    const std::string lab_after =
        "[Velantis]\nnumber_of_measurements=20\ndelay_for_stimulus_showup_start=900\n"
        "delay_for_stimulus_showup_end=5000\nshow_instructions=0\nshow_fixation_point=0\n"
        "auto_view_data_table=0\nshow_virtual_mouse_buttons=1\nstimulus_color=clLime\ndata_folder=/srv/b\n";
    // Each option as a user sets it, away from the lab's first value.
    const std::vector<std::pair<const char*, std::function<void(Options&)>>> user_changes = {
        {"number_of_measurements", [](Options& o) { o.trial_count = 7; }},
        {"delay_for_stimulus_showup_start", [](Options& o) { o.delay_from_ms = 300; }},
        {"delay_for_stimulus_showup_end", [](Options& o) { o.delay_to_ms = 700; }},
        {"show_instructions", [](Options& o) { o.show_instructions = false; }},
        {"show_fixation_point", [](Options& o) { o.show_fixation_point = false; }},
        {"auto_view_data_table", [](Options& o) { o.auto_view_data_table = false; }},
        {"show_virtual_mouse_buttons", [](Options& o) { o.show_virtual_buttons = true; }},
        {"stimulus_color", [](Options& o) { o.stimulus_color = make_color(0, 0, 255); }},
        {"data_folder", [](Options& o) { o.data_folder = "/home/ann/runs"; }},
    };
    for (const auto& [key, change] : user_changes) {
        SCOPED_TRACE(key);
        put(lab, lab_before);
        const std::string own = folder_ + "/home/.config/velantis/velantis.ini";
        fs::remove_all(folder_ + "/home");

        SettingsFile unchanged(own, lab);
        Options options = unchanged.load();
        EXPECT_EQ(options.trial_count, 12);
        EXPECT_EQ(options.stimulus_color, make_color(255, 0, 0));
        unchanged.save(options);
        EXPECT_FALSE(fs::exists(own)) << "a session that changed nothing wrote the user's file";

        SettingsFile changed(own, lab);
        options = changed.load();
        change(options);
        changed.save(options);
        EXPECT_EQ(get(lab), lab_before) << "the lab's file was written";
        const std::string own_text = get(own);
        EXPECT_EQ(own_text.rfind("[Velantis]\n" + std::string(key) + "=", 0), 0u) << own_text;
        EXPECT_EQ(std::count(own_text.begin(), own_text.end(), '\n'), 2) << own_text;
        EXPECT_EQ(fs::status(folder_ + "/home/.config/velantis").permissions() & fs::perms::all,
                  fs::perms::owner_all);

        // The lab changes every option, and then back: the user's option
        // keeps the user's value, every other one is the lab's of the day.
        for (const std::string& lab_text : {lab_after, lab_before}) {
            put(lab, lab_text);
            Options expected = load_options(IniDocument::parse(lab_text));
            change(expected);
            SettingsFile next(own, lab);
            EXPECT_EQ(next.load(), expected) << lab_text;
        }
    }
}

// A lab's file that cannot be read is named once; the user's own options
// still hold, and the defaults stand for the rest.
TEST_F(SettingsFileTest, ALabsFileThatCannotBeReadIsNamedAndTheUsersOwnStillHolds) {
    const std::string lab = folder_ + "/lab-folder-in-the-files-place";
    fs::create_directories(lab);
    const std::string own = folder_ + "/velantis.ini";
    put(own, "[Velantis]\nnumber_of_measurements=12\n");
    SettingsFile session(own, lab);
    Options expected;
    expected.trial_count = 12;
    EXPECT_EQ(session.load(), expected);
    ASSERT_EQ(session.load_notices().size(), 1u);
    const std::string& notice = session.load_notices().front();
    EXPECT_EQ(notice.rfind("The lab's settings file " + lab + " cannot be read (", 0), 0u) << notice;
    EXPECT_NE(notice.find("your own settings file " + own + " does not set."), std::string::npos) << notice;
}

// The lab's file the package installs: every option it sets is the
// program's default, none is named as wrong, and a user's session under it
// writes nothing until something changes.
TEST_F(SettingsFileTest, ThePackagesExampleIsReadAsTheDefaults) {
    const std::string example = std::string(VELANTIS_SOURCE_DIR) + "/packaging/velantis.ini";
    ASSERT_TRUE(fs::is_regular_file(example)) << example;
    const IniDocument document = IniDocument::parse(get(example));
    for (const char* key : kKeys) {
        // Every key is there, set or commented out, for the lab to edit.
        EXPECT_NE(get(example).find(std::string(key) + "="), std::string::npos) << key;
    }
    EXPECT_FALSE(unreadable_color_text(document));
    EXPECT_TRUE(unreadable_switches(document).empty());
    const std::string own = folder_ + "/home/.config/velantis/velantis.ini";
    SettingsFile session(own, example);
    Options options = session.load();
    EXPECT_EQ(options, Options{});
    EXPECT_TRUE(session.load_notices().empty());
    session.save(options);
    EXPECT_FALSE(fs::exists(own));
}

// A file written by hand on another system: a byte-order mark, CRLF line
// ends and switches as words. It is read as meant, a switch that is none is
// named once at the start, and a save keeps the mark, the line ends and every
// line it does not change.
TEST_F(SettingsFileTest, AFileWrittenByHandIsReadAsMeantAndKeptAsWritten) {
    const std::string path = folder_ + "/velantis.ini";
    const std::string text =
        "\xEF\xBB\xBF; from the lab\r\n[Velantis]\r\nshow_instructions=False\r\n"
        "show_fixation_point=yes\r\nshow_virtual_mouse_buttons=maybe\r\n";
    put(path, text);
    SettingsFile file(path);
    Options options = file.load();
    EXPECT_FALSE(options.show_instructions);
    EXPECT_TRUE(options.show_fixation_point);
    EXPECT_EQ(options.show_virtual_buttons, Options{}.show_virtual_buttons);
    ASSERT_EQ(file.load_notices().size(), 1u);
    const std::string& notice = file.load_notices().front();
    EXPECT_NE(notice.find("\"maybe\" of show_virtual_mouse_buttons"), std::string::npos) << notice;
    EXPECT_NE(notice.find("1 or 0, true or false, yes or no, on or off"), std::string::npos) << notice;

    options.trial_count = 12;
    file.save(options);
    EXPECT_EQ(get(path), text + "number_of_measurements=12\r\n");
}

// The user's own settings folder is made at the first close; where a file
// stands in its way, the session starts with the defaults and the close says
// where it tried to write and why.
TEST_F(SettingsFileTest, TheSettingsFolderIsMadeAtTheCloseOrTheCloseSaysWhyNot) {
    const std::string own = folder_ + "/home/.config/velantis/velantis.ini";
    SettingsFile fresh(own);
    Options options = fresh.load();
    EXPECT_TRUE(fresh.load_notices().empty());
    options.trial_count = 12;
    fresh.save(options);
    EXPECT_EQ(get(own), "[Velantis]\nnumber_of_measurements=12\n");

    put(folder_ + "/blocked", "a file where the configuration folder should be");
    const std::string blocked = folder_ + "/blocked/velantis/velantis.ini";
    SettingsFile in_the_way(blocked);
    EXPECT_EQ(in_the_way.load(), Options{});
    EXPECT_TRUE(in_the_way.load_notices().empty());
    EXPECT_EQ(save_error(in_the_way, options), "Cannot make the folder " + folder_ + "/blocked/velantis" +
                                                   " for the settings file " + blocked +
                                                   ": Not a directory.");
    EXPECT_EQ(get(folder_ + "/blocked"), "a file where the configuration folder should be");
}

// Copies a user or a lab keeps beside the settings file, by whatever name,
// stay through a session's start and close, beside a settings file that is a
// link to a lab's shared folder and beside the file it leads to; the close
// leaves nothing of its own there.
TEST_F(SettingsFileTest, FilesBesideTheSettingsFileStayThroughTheStartAndTheClose) {
    const std::string lab = folder_ + "/lab";
    const std::string home = folder_ + "/home";
    fs::create_directories(lab);
    fs::create_directories(home);
    put(lab + "/velantis.ini", "[Velantis]\nnumber_of_measurements=20\nstimulus_color=16777215\n");
    fs::create_symlink(lab + "/velantis.ini", home + "/velantis.ini");
    const std::set<std::string> copies = {"velantis.ini.backup", "velantis.ini.201224", "velantis.ini.labA01",
                                          "velantis.ini.bak",    ".velantis.ini.swp",   "velantis.ini~"};
    const timespec yesterday[2] = {{std::time(nullptr) - 86400, 0}, {std::time(nullptr) - 86400, 0}};
    for (const std::string& folder : {lab, home}) {
        for (const std::string& name : copies) {
            put(folder + "/" + name, "; a copy\n");
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), yesterday, 0), 0) << name;
        }
    }

    SettingsFile session(home + "/velantis.ini");
    Options options = session.load();
    EXPECT_EQ(options.trial_count, 20);
    options.trial_count = 30;
    session.save(options);

    std::set<std::string> expected = copies;
    expected.insert("velantis.ini");
    for (const std::string& folder : {lab, home}) {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, expected) << folder;
        for (const std::string& name : copies) EXPECT_EQ(get(folder + "/" + name), "; a copy\n") << name;
    }
    EXPECT_TRUE(fs::is_symlink(home + "/velantis.ini"));
    EXPECT_EQ(get(lab + "/velantis.ini"), "[Velantis]\nnumber_of_measurements=30\nstimulus_color=16777215\n");
}

}  // namespace
}  // namespace velantis
