#include "app/settings/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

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
    EXPECT_EQ(get(own), "[Velantis]\nnumber_of_measurements=12\nstimulus_color=16777215\n");

    put(folder_ + "/blocked", "a file where the configuration folder should be");
    const std::string blocked = folder_ + "/blocked/velantis/velantis.ini";
    SettingsFile in_the_way(blocked);
    EXPECT_EQ(in_the_way.load(), Options{});
    EXPECT_TRUE(in_the_way.load_notices().empty());
    EXPECT_EQ(save_error(in_the_way, Options{}), "Cannot make the folder " + folder_ + "/blocked/velantis" +
                                                     " for the settings file " + blocked +
                                                     ": Not a directory.");
    EXPECT_EQ(get(folder_ + "/blocked"), "a file where the configuration folder should be");
}

}  // namespace
}  // namespace velantis
