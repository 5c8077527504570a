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

// The lab's file of a program under /usr is the first velantis/velantis.ini
// among the configuration folders (most important first, /etc/xdg when none
// is named), else the file beside the program; a portable copy's lab file is
// the one beside it when its own file is elsewhere.
TEST_F(SettingsLocationTest, TheLabsFileComesFromTheConfigurationFoldersOrBesideTheProgram) {
    const std::string first = root_ + "/first";
    const std::string second = root_ + "/second/";
    for (const std::string& folder : {first, second}) {
        fs::create_directories(folder + "/velantis");
        std::ofstream(folder + "/velantis/velantis.ini") << "[Velantis]\n";
    }
    fs::create_directories(root_ + "/empty/velantis");
    fs::create_directories(root_ + "/folder_named_so/velantis/velantis.ini");
    struct Case {
        std::string dirs, expected;
    };
    const std::vector<Case> cases = {
        {first + ":" + second, first + "/velantis/velantis.ini"},
        {root_ + "/empty:" + second, second + "velantis/velantis.ini"},
        {"relative/cfg::" + root_ + "/folder_named_so:" + first, first + "/velantis/velantis.ini"},
        {root_ + "/empty", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lab_settings_in_config_dirs(c.dirs), c.expected) << c.dirs;
    }
    // No folder named: /etc/xdg, the system's own (whatever it holds here).
    const bool system_file = fs::exists("/etc/xdg/velantis/velantis.ini");
    EXPECT_EQ(lab_settings_in_config_dirs(""), system_file ? "/etc/xdg/velantis/velantis.ini" : "");
    // A relative folder is passed over even where it leads to a file.
    const std::string relative = fs::relative(first).string();
    ASSERT_FALSE(relative.starts_with('/'));
    EXPECT_EQ(lab_settings_in_config_dirs(relative + ":" + second), second + "velantis/velantis.ini");
    EXPECT_EQ(lab_settings_in_config_dirs(relative), lab_settings_in_config_dirs(""));

    const std::string home = "/home/ann";
    const std::string own = "/home/ann/.config/velantis/velantis.ini";
    const std::string usr_program = "/usr/lib/velantis-not-installed/velantis";
    EXPECT_EQ(settings_files(usr_program, "", first, home).own, own);
    EXPECT_EQ(settings_files(usr_program, "", first, home).lab, first + "/velantis/velantis.ini");
    EXPECT_EQ(settings_files(usr_program, "", root_ + "/empty", home).lab, "");
    // Without a home the lab's file is read all the same.
    EXPECT_EQ(settings_files(usr_program, "", first, "").lab, first + "/velantis/velantis.ini");
    // A configuration folder that is the user's own too: one file, not two.
    EXPECT_EQ(settings_files(usr_program, first, first, home).own, first + "/velantis/velantis.ini");
    EXPECT_EQ(settings_files(usr_program, first, first, home).lab, "");
    // A lab's file that cannot be looked at, or a link that leads nowhere, is
    // taken, so that the start names it.
    fs::create_directories(root_ + "/linked/velantis");
    fs::create_symlink(root_ + "/unmounted/velantis.ini", root_ + "/linked/velantis/velantis.ini");
    EXPECT_EQ(lab_settings_in_config_dirs(root_ + "/linked:" + first),
              root_ + "/linked/velantis/velantis.ini");

    // A portable copy: one file beside it while it may be written there...
    const std::string beside = program_folder_ + "/velantis.ini";
    std::ofstream(beside) << "[Velantis]\n";
    EXPECT_EQ(settings_files(program_, "", first, home).own, beside);
    EXPECT_EQ(settings_files(program_, "", first, home).lab, "");
    // ...and the file beside it as the lab's under the user's own otherwise.
    ASSERT_EQ(::chmod(beside.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(program_folder_.c_str(), 0555), 0);
    const Outcome outcome = as_unprivileged_user(root_, [&] {
        const SettingsFiles files = settings_files(program_, "", first, home);
        return files.own + "|" + files.lab;
    });
    EXPECT_TRUE(outcome.ran) << outcome.text;
    EXPECT_EQ(outcome.text, own + "|" + beside);
}

}  // namespace
}  // namespace velantis
