// Runs are personal data: the folder the program makes for them and the files
// it writes are the user's alone, unless the folder is one a lab shares with
// its group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/data/data_file.h"
#include "platform/text/text_file.h"

namespace velantis {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Under the common umask 022, which leaves everything readable by others.
class PersonalData : public ::testing::Test {
  protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        char pattern[] = "/tmp/velantis-personal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(top_);
        ::umask(old_umask_);
    }
    std::string folder_with_mode(const std::string& name, mode_t mode) const {
        const std::string folder = top_ + "/" + name;
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }
    static DataFileHeader header() {
        DataFileHeader header;
        header.program = "Velantis 2.0";
        return header;
    }

    mode_t old_umask_ = 022;
    std::string top_;
};

TEST(PersonalFileMode, OnlyAFolderSharedWithAGroupOpensFilesToThatGroup) {
    struct Case {
        mode_t folder;
        mode_t file;
    };
    for (const Case& c : {Case{0755, 0600}, Case{0700, 0600}, Case{0750, 0600}, Case{02770, 0660},
                          Case{0775, 0660}, Case{01777, 0600}, Case{0777, 0600}}) {
        EXPECT_EQ(personal_file_mode(c.folder), c.file) << std::oct << c.folder;
    }
}

TEST_F(PersonalData, AFolderThePersonChoseKeepsItsModeAndTheFileIsTheirsAlone) {
    const std::string home_like = folder_with_mode("home", 0755);
    const DataFileWriter writer(home_like, "run.csv", header());
    EXPECT_EQ(mode_of(home_like), 0755u);
    EXPECT_EQ(mode_of(writer.path()), 0600u);
}

TEST_F(PersonalData, AFolderTheProgramMakesIsPrivateAndTheFoldersAboveItAreAsUsual) {
    const std::string made = top_ + "/Documents/Velantis";
    const DataFileWriter writer(made, "run.csv", header());
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_EQ(mode_of(top_ + "/Documents"), 0755u);
    EXPECT_EQ(mode_of(writer.path()), 0600u);
    // Made again by the folder's own call (Open data folder), it stays private.
    const std::string other = top_ + "/elsewhere/runs";
    ASSERT_EQ(make_private_folder(other), 0);
    EXPECT_EQ(mode_of(other), 0700u);
    EXPECT_EQ(make_private_folder(other), 0);
}

TEST_F(PersonalData, AFolderALabSharesWithItsGroupLetsTheGroupRead) {
    const std::string shared = folder_with_mode("shared", 02770);
    const DataFileWriter writer(shared, "run.csv", header());
    EXPECT_EQ(mode_of(writer.path()), 0640u);  // 0660 less the umask 022
    EXPECT_EQ(mode_of(shared), 02770u);
}

}  // namespace
}  // namespace velantis
