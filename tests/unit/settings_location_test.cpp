#include "app/settings/settings_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/unprivileged_user.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;

TEST(UserSettingsPath, FollowsTheDesktopsConfigurationFolder) {
    struct Case {
        std::string config_home, home, expected;
    };
    const std::vector<Case> cases = {
        {"/home/ann/cfg", "/home/ann", "/home/ann/cfg/velantis/velantis.ini"},
        {"", "/home/ann", "/home/ann/.config/velantis/velantis.ini"},
        {"relative/cfg", "/home/ann/", "/home/ann/.config/velantis/velantis.ini"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user_settings_path(c.config_home, c.home), c.expected) << c.config_home << " | " << c.home;
    }
}

class SettingsLocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Open to the unprivileged user whom root becomes (unprivileged_user.h).
        std::string pattern = "/tmp/velantis-place-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        program_folder_ = root_ + "/program";
        fs::create_directory(program_folder_);
        program_ = program_folder_ + "/velantis";
        std::ofstream(program_) << "#!/bin/true\n";
    }
    void TearDown() override {
        ::chmod(program_folder_.c_str(), 0755);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The file a session of the program in the test folder would use, asked as a lab's user.
    std::string location_for_user() const {
        const Outcome outcome =
            as_unprivileged_user(root_, [this] { return settings_location(program_, "", "/home/ann"); });
        EXPECT_TRUE(outcome.ran) << outcome.text;
        return outcome.text;
    }

    std::string root_, program_folder_, program_;
};

TEST_F(SettingsLocationTest, BesideTheProgramWhereItCanBeWrittenInTheUsersFolderOtherwise) {
    const std::string beside = program_folder_ + "/velantis.ini";
    const std::string own = "/home/ann/.config/velantis/velantis.ini";

    // A portable copy or a user's own install: the folder takes files.
    ASSERT_EQ(::chmod(program_folder_.c_str(), 0777), 0);
    EXPECT_EQ(location_for_user(), beside);

    // A folder that takes no file: the user's own file...
    ASSERT_EQ(::chmod(program_folder_.c_str(), 0555), 0);
    EXPECT_EQ(location_for_user(), own);
    // ...unless the file beside the program is there and may be written (it is rewritten in place).
    ASSERT_EQ(::chmod(program_folder_.c_str(), 0755), 0);
    std::ofstream(beside) << "[Velantis]\n";
    ASSERT_EQ(::chmod(beside.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(program_folder_.c_str(), 0555), 0);
    EXPECT_EQ(location_for_user(), beside);
    ASSERT_EQ(::chmod(beside.c_str(), 0444), 0);
    EXPECT_EQ(location_for_user(), own);

    // No home and no configuration folder: beside the program all the same.
    EXPECT_EQ(settings_location(program_, "", ""), beside);
}

TEST(SettingsLocation, AProgramUnderUsrNeverWritesBesideItself) {
    // Whatever the folder allows (root may write there): a user's session keeps its own file.
    for (const char* program :
         {"/usr/bin/velantis", "/usr/lib/velantis/velantis", "/usr/local/bin/velantis"}) {
        EXPECT_EQ(settings_location(program, "/home/ann/cfg", "/home/ann"),
                  "/home/ann/cfg/velantis/velantis.ini")
            << program;
    }
}

}  // namespace
}  // namespace velantis
